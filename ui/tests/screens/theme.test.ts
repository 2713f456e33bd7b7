// The dark theme in Chromium: design values, type, the general rules for
// buttons and fields, the fixed colours of the screens, the workspace's sizes,
// the stacking of marquee and dialogs, and the single columns below 900 pixels.
// Everything is read as computed style; nothing is sampled from pixels.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { Locator, Page } from 'playwright-core';
import type { CrashReport } from '../../src/backend/types';
import { aFolder, aPhoto, anEvent, openWorkspace, within } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

const AMBER = 'rgb(226, 160, 74)';
const AMBER_INK = 'rgb(42, 28, 8)';
const MUTED = 'rgb(154, 161, 173)';
const TEXT = 'rgb(244, 245, 247)';
const SINK = 'rgb(16, 18, 22)';
const SIDE = 'rgb(18, 20, 26)';
const BUTTON = 'rgb(34, 38, 46)';
const TRACK = 'rgb(42, 47, 56)';
const LINE = 'rgba(255, 255, 255, 0.08)';

/** The computed values of `props` on the first element of `locator`. */
async function style(locator: Locator, ...props: string[]): Promise<Record<string, string>> {
  return locator.first().evaluate((el, names) => {
    const computed = getComputedStyle(el);
    return Object.fromEntries(names.map((name) => [name, computed.getPropertyValue(name)]));
  }, props);
}

async function one(locator: Locator, prop: string): Promise<string> {
  return (await style(locator, prop))[prop];
}

/** How many tracks a computed grid-template-columns value has. */
async function columns(locator: Locator): Promise<number> {
  return (await one(locator, 'grid-template-columns')).trim().split(/\s+/).length;
}

/** A root value as the page resolves it, through the property that uses it. */
function resolve(page: Page, name: string, prop: 'color' | 'width' | 'z-index'): Promise<string> {
  return page.evaluate(
    ([variable, property]) => {
      const probe = document.createElement('div');
      probe.style.setProperty(property, `var(${variable})`);
      probe.style.position = 'relative';
      document.body.append(probe);
      const value = getComputedStyle(probe).getPropertyValue(property);
      probe.remove();
      return value;
    },
    [name, prop] as const,
  );
}

const EVENTS = [
  anEvent({ photoCount: 10, unsortedCount: 4, watchPath: '/media/card', recent: ['42'] }),
  anEvent({ id: 'e2', name: 'Regional Open', photoCount: 4, unsortedCount: 0 }),
];

function aReport(fields: Partial<CrashReport> = {}): CrashReport {
  return {
    appVersion: '0.2.3',
    os: 'windows',
    arch: 'x86_64',
    message: 'Cannot read the catalog',
    stack: '',
    breadcrumbs: [],
    machineId: 'm',
    note: '',
    occurredAt: '2026-08-01T11:00:00Z',
    ...fields,
  };
}

test('design values on the root, the type and the page background', async () => {
  const app = await harness.open({ answers: { list_events: EVENTS } });
  await within(app, async () => {
    const { page } = app;
    await page.locator('.event-card').first().waitFor();
    const colours: Array<[string, string]> = [
      ['--bg', 'rgb(12, 13, 16)'],
      ['--raise', 'rgb(22, 24, 29)'],
      ['--sink', SINK],
      ['--line', LINE],
      ['--text', TEXT],
      ['--muted', MUTED],
      ['--amber', AMBER],
      ['--amber-ink', AMBER_INK],
      ['--amber-soft', 'rgba(226, 160, 74, 0.16)'],
      ['--sage', 'rgb(143, 191, 138)'],
      ['--clay', 'rgb(224, 138, 114)'],
    ];
    for (const [name, expected] of colours) assert.equal(await resolve(page, name, 'color'), expected, name);
    assert.equal(await resolve(page, '--radius', 'width'), '16px');
    assert.equal(await resolve(page, '--radius-sm', 'width'), '10px');

    const root = await style(page.locator('html'), 'color-scheme', 'font-family', 'font-variant-numeric', 'color');
    assert.equal(root['color-scheme'], 'dark');
    assert.match(root['font-family'], /^"Segoe UI Variable", "Segoe UI", system-ui, sans-serif$/);
    assert.equal(root['font-variant-numeric'], 'tabular-nums');
    assert.equal(root.color, TEXT);

    const body = await style(page.locator('body'), 'background-image', 'background-color', 'margin-top', 'height');
    assert.match(body['background-image'], /^radial-gradient\(900px 420px at 0(px|%) -10%, rgba\(226, 160, 74, 0\.09\)/);
    assert.match(body['background-image'], /, rgba\(0, 0, 0, 0\) 60%\)/);
    assert.equal(body['background-color'], 'rgb(12, 13, 16)');
    assert.equal(body['margin-top'], '0px');
    assert.equal(body.height, '840px');

    const heading = await style(page.locator('.home h1'), 'font-size', 'font-weight', 'letter-spacing');
    assert.deepEqual(heading, { 'font-size': '32px', 'font-weight': '650', 'letter-spacing': '-0.96px' });
    assert.equal(await one(page.locator('.event-panel h2'), 'font-weight'), '650');

    const bar = await style(page.locator('.topbar'), 'background-color', 'backdrop-filter', 'border-bottom-color');
    assert.deepEqual(bar, { 'background-color': 'rgba(16, 18, 22, 0.92)', 'backdrop-filter': 'blur(12px)', 'border-bottom-color': LINE });
    assert.equal(await one(page.locator('.wordmark-tail'), 'color'), AMBER);
    assert.equal(await one(page.locator('.eyebrow'), 'text-transform'), 'uppercase');
    app.expectNoErrors();
  });
});

test('buttons, fields, keyboard focus, disabled state, hover shades, pills and meters', async () => {
  const app = await harness.open({ answers: { list_events: EVENTS } });
  await within(app, async () => {
    const { page } = app;
    await page.locator('.event-card').first().waitFor();

    const browse = page.getByRole('button', { name: 'Browse' });
    assert.deepEqual(
      await style(browse, 'padding', 'background-color', 'border-top', 'border-radius', 'cursor', 'font-family'),
      {
        padding: '8px 12px',
        'background-color': BUTTON,
        'border-top': `1px solid ${LINE}`,
        'border-radius': '10px',
        cursor: 'pointer',
        'font-family': await one(page.locator('html'), 'font-family'),
      },
    );
    await browse.hover();
    assert.equal(await one(browse, 'background-color'), 'rgb(42, 47, 56)');

    const create = page.getByRole('button', { name: 'Create event' });
    assert.deepEqual(await style(create, 'background-color', 'color', 'font-weight', 'opacity', 'cursor', 'border-top-color'), {
      'background-color': AMBER,
      color: AMBER_INK,
      'font-weight': '650',
      opacity: '0.55',
      cursor: 'default',
      'border-top-color': 'rgba(0, 0, 0, 0)',
    });
    await create.hover();
    assert.equal(await one(create, 'background-color'), AMBER, 'a disabled button keeps its colour under the pointer');

    const name = page.locator('#event-name');
    assert.deepEqual(await style(name, 'background-color', 'padding', 'border-radius', 'border-top', 'color'), {
      'background-color': SINK,
      padding: '8px 10px',
      'border-radius': '10px',
      'border-top': `1px solid ${LINE}`,
      color: TEXT,
    });
    const formWidth = await page.locator('.create-form').evaluate((el) => el.clientWidth);
    const fieldWidth = await name.evaluate((el) => el.getBoundingClientRect().width);
    assert.ok(Math.abs(fieldWidth - formWidth) < 1, `fields take the full width: ${fieldWidth} of ${formWidth}`);

    await name.fill('Summer Classic');
    await page.locator('#event-folder').fill('/home/me/Events');
    assert.deepEqual(await style(create, 'opacity', 'cursor'), { opacity: '1', cursor: 'pointer' });
    await create.hover();
    assert.equal(await one(create, 'background-color'), 'rgb(239, 177, 94)');

    // Keyboard focus: from the folder field, Tab reaches "Browse".
    await page.locator('#event-folder').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Browse');
    assert.deepEqual(await style(browse, 'outline-style', 'outline-width', 'outline-color', 'outline-offset'), {
      'outline-style': 'solid',
      'outline-width': '2px',
      'outline-color': AMBER,
      'outline-offset': '2px',
    });
    assert.equal(await one(name, 'outline-style'), 'none', 'only the focused element is outlined');

    // Hover of event cards and attention rows.
    for (const row of [page.locator('.event-card').first(), page.locator('.attention-row').first()]) {
      const before = await style(row, 'background-color', 'border-top-color');
      await row.hover();
      assert.deepEqual(await style(row, 'background-color', 'border-top-color'), {
        'background-color': 'rgb(28, 32, 40)',
        'border-top-color': 'rgba(226, 160, 74, 0.55)',
      });
      assert.notEqual(before['background-color'], 'rgb(28, 32, 40)');
    }

    const pill = (cls: string) => page.locator(`.event-card .${cls}`);
    assert.deepEqual(await style(pill('pill.watch'), 'color', 'background-color'), {
      color: 'rgb(143, 191, 138)',
      'background-color': 'rgba(143, 191, 138, 0.14)',
    });
    assert.deepEqual(await style(pill('pill.warn'), 'color', 'background-color'), {
      color: AMBER,
      'background-color': 'rgba(226, 160, 74, 0.16)',
    });
    assert.deepEqual(await style(page.locator('.event-card .pill:not(.warn):not(.watch)'), 'color', 'background-color', 'font-size', 'padding', 'border-radius'), {
      color: MUTED,
      'background-color': BUTTON,
      'font-size': '12px',
      padding: '3px 8px',
      'border-radius': '999px',
    });
    assert.equal(await one(page.locator('.stat.warn strong'), 'color'), AMBER);
    assert.equal(await one(page.locator('.meter').first(), 'background-color'), TRACK);
    assert.equal(await one(page.locator('.meter > span').first(), 'background-color'), AMBER);
    app.expectNoErrors();
  });
});

test('the Dashboard error banner and the crash dialog above everything, with its error colours', async () => {
  const app = await harness.open({
    answers: { list_events: () => fail('The events index could not be read.'), pending_crash: aReport() },
  });
  await within(app, async () => {
    const { page } = app;
    const banner = page.locator('.home > .banner.error');
    await banner.waitFor();
    assert.deepEqual(await style(banner, 'background-color', 'color', 'margin', 'padding', 'border-radius'), {
      'background-color': 'rgb(58, 34, 28)',
      color: 'rgb(240, 194, 180)',
      margin: '0px',
      padding: '8px 10px',
      'border-radius': '10px',
    });
    const backdrop = page.locator('.modal-backdrop.crash-backdrop');
    await backdrop.waitFor();
    assert.deepEqual(await style(backdrop, 'z-index', 'position', 'background-color', 'padding', 'display', 'align-items', 'justify-content'), {
      'z-index': '20',
      position: 'fixed',
      'background-color': 'rgba(0, 0, 0, 0.62)',
      padding: '24px',
      display: 'flex',
      'align-items': 'center',
      'justify-content': 'center',
    });
    assert.deepEqual(await style(backdrop.locator('.modal'), 'background-color', 'border-radius'), {
      'background-color': 'rgb(22, 24, 29)',
      'border-radius': '16px',
    });
    const note = await style(page.locator('.crash-note'), 'min-height', 'resize');
    assert.deepEqual(note, { 'min-height': '72px', resize: 'vertical' });
  });
});

test('workspace sizes and colours: sidebar, toolbar, banner, progress, chips, cards, marquee and preview over it', async () => {
  const photos = [
    aPhoto('a.jpg', { folders: ['42'], suggestions: [{ number: '42', score: 0.9 }], blurry: true }),
    aPhoto('b.jpg', { folders: ['42'] }),
    aPhoto('c.jpg', { folders: ['42'] }),
  ];
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 3 }),
    folders: [aFolder('Unsorted'), aFolder('Rejected'), aFolder('42', 3)],
    photos: { '42': photos },
    answers: {
      undo_last: () => fail('Nothing to undo.'),
      sort_progress: { running: false, total: 3, done: 3, filed: 3, leftUnsorted: 0, message: '3 filed. 0 unsorted.', error: null, paused: false },
    },
  });
  await within(app, async () => {
    const { page } = app;
    await page.locator('.folder-name', { hasText: '42' }).click();
    const cards = page.locator('.grid-scroll article.card');
    await cards.first().waitFor();

    assert.match(await one(page.locator('.workspace'), 'grid-template-columns'), /^272px \d+(\.\d+)?px$/);
    const sidebar = await style(page.locator('.sidebar'), 'background-color', 'padding', 'border-right-color');
    assert.deepEqual(sidebar, { 'background-color': SIDE, padding: '12px', 'border-right-color': LINE });

    const active = page.locator('.folder.active');
    assert.equal(await active.locator('.folder-name').textContent(), '42 3');
    assert.deepEqual(await style(active, 'background-color', 'border-radius'), { 'background-color': BUTTON, 'border-radius': '10px' });
    const name = page.locator('.folder:not(.active) .folder-name').first();
    assert.deepEqual(await style(name, 'background-color', 'border-top-style', 'color', 'padding'), {
      'background-color': 'rgba(0, 0, 0, 0)',
      'border-top-style': 'none',
      color: MUTED,
      padding: '8px',
    });
    await name.hover();
    assert.deepEqual(await style(name, 'background-color', 'color'), { 'background-color': 'rgba(0, 0, 0, 0)', color: TEXT });

    assert.equal(await one(page.locator('.move-form input'), 'width'), '90px');
    assert.equal(await one(page.locator('.size-slider input[type="range"]'), 'width'), '120px');
    assert.equal(await one(page.locator('.selection-count'), 'color'), MUTED);

    assert.equal(await one(page.locator('.progress-track'), 'background-color'), TRACK);
    assert.equal(await one(page.locator('.progress-track'), 'height'), '8px');
    assert.equal(await one(page.locator('.progress-bar'), 'background-color'), AMBER);

    const chip = page.locator('.filter-chip').first();
    assert.deepEqual(await style(chip, 'color', 'font-size', 'padding', 'border-radius'), {
      color: MUTED,
      'font-size': '13px',
      padding: '4px 10px',
      'border-radius': '999px',
    });
    await chip.click();
    assert.deepEqual(await style(page.locator('.filter-chip.on'), 'background-color', 'color'), {
      'background-color': AMBER,
      color: AMBER_INK,
    });
    await chip.click();

    await page.getByRole('button', { name: 'Undo' }).click();
    const banner = page.locator('.stage > .banner');
    await banner.waitFor();
    assert.deepEqual(await style(banner, 'background-color', 'margin', 'padding', 'border-radius'), {
      'background-color': 'rgb(36, 28, 18)',
      margin: '8px 12px 0px',
      padding: '8px 10px',
      'border-radius': '10px',
    });

    // Cards: a selected card is drawn in amber.
    await cards.nth(1).click();
    const selected = page.locator('.grid-scroll article.card.selected');
    assert.deepEqual(await style(selected, 'border-top-color', 'box-shadow', 'border-radius', 'user-select'), {
      'border-top-color': AMBER,
      'box-shadow': `${AMBER} 0px 0px 0px 1px`,
      'border-radius': '12px',
      'user-select': 'none',
    });
    assert.deepEqual(await style(cards.first(), 'border-top-color', 'background-color'), { 'border-top-color': LINE, 'background-color': SINK });
    assert.deepEqual(await style(cards.first().locator('.suggestions button'), 'color', 'background-color', 'padding'), {
      color: AMBER,
      'background-color': 'rgba(226, 160, 74, 0.16)',
      padding: '2px 6px',
    });

    // The marquee, drawn over the page at level 5.
    const grid = await page.locator('.grid-scroll').boundingBox();
    assert.ok(grid);
    await page.mouse.move(grid.x + 40, grid.y + grid.height - 40);
    await page.mouse.down();
    await page.mouse.move(grid.x + 140, grid.y + grid.height - 120);
    const marquee = page.locator('.marquee');
    await marquee.waitFor();
    assert.deepEqual(await style(marquee, 'z-index', 'position', 'border-top', 'background-color', 'border-radius'), {
      'z-index': '5',
      position: 'fixed',
      'border-top': `1px solid ${AMBER}`,
      'background-color': 'rgba(226, 160, 74, 0.15)',
      'border-radius': '4px',
    });
    await page.mouse.up();

    // The preview dialog at level 6; a crash report arriving meanwhile goes above it.
    await cards.first().dblclick();
    const preview = page.locator('.preview');
    await preview.waitFor();
    assert.equal(await one(page.locator('.modal-backdrop').first(), 'z-index'), '6');
    assert.equal(await columns(preview), 2);
    const [frameBox, sideBox] = [await preview.locator('.preview-frame').boundingBox(), await preview.locator('.preview-side').boundingBox()];
    assert.ok(frameBox && sideBox && frameBox.x < sideBox.x, 'the photo beside the side column');
    const box = await preview.boundingBox();
    assert.ok(box && box.width <= 1100 && box.height <= 720);
    assert.equal(await one(preview.locator('.preview-side'), 'background-color'), SIDE);

    app.bridge.answer('pending_crash', aReport());
    await app.tick(4000);
    await page.locator('.crash-backdrop').waitFor();
    const levels = await page
      .locator('.modal-backdrop')
      .evaluateAll((els) => els.map((el) => [el.className, getComputedStyle(el).zIndex]));
    assert.deepEqual(levels, [
      ['modal-backdrop', '6'],
      ['modal-backdrop crash-backdrop', '20'],
    ]);
    const topmost = await page.evaluate(() => document.elementFromPoint(10, 10)?.closest('.modal-backdrop')?.className);
    assert.equal(topmost, 'modal-backdrop crash-backdrop');
  });
});

/** Reads the single-column rules at one width and back again at another. */
async function resize(app: AppPage, width: number) {
  await app.page.setViewportSize({ width, height: 840 });
  await app.settle();
}

test('below 900 pixels the Dashboard split, the workspace and the preview are single columns; at 900 they are not', async () => {
  const dash = await harness.open({ answers: { list_events: EVENTS }, viewport: { width: 900, height: 840 } });
  await within(dash, async () => {
    const { page } = dash;
    await page.locator('.event-card').first().waitFor();
    assert.equal(await columns(page.locator('.dash-split')), 2);
    assert.equal(await one(page.locator('.home'), 'padding'), '28px 32px 48px');
    await resize(dash, 899);
    assert.equal(await columns(page.locator('.dash-split')), 1);
    assert.equal(await one(page.locator('.home'), 'padding'), '20px 16px 36px');
    assert.equal(await one(page.locator('.home h1'), 'font-size'), '28px');
  });

  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 2 }),
    folders: [aFolder('Unsorted'), aFolder('42', 2)],
    photos: { '42': [aPhoto('a.jpg', { folders: ['42'] }), aPhoto('b.jpg', { folders: ['42'] })] },
    options: { viewport: { width: 899, height: 840 } },
  });
  await within(app, async () => {
    const { page } = app;
    const finish = page.locator('.finish h2');
    await finish.waitFor();
    assert.equal(await one(finish, 'font-size'), '28px');
    assert.equal(await columns(page.locator('.workspace')), 1);
    const [side, stage] = [await page.locator('.sidebar').boundingBox(), await page.locator('.stage').boundingBox()];
    assert.ok(side && stage && side.y < stage.y && side.x === stage.x, 'the sidebar above the stage');
    assert.ok(stage.height > side.height, 'the stage keeps most of the height');

    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('.grid-scroll article.card').first().dblclick();
    const preview = page.locator('.preview');
    await preview.waitFor();
    assert.equal(await columns(preview), 1);
    const [frame, info] = [await preview.locator('.preview-frame').boundingBox(), await preview.locator('.preview-side').boundingBox()];
    assert.ok(frame && info && frame.y < info.y && frame.x === info.x, 'the photo above the side column');
    const box = await preview.boundingBox();
    assert.ok(box && box.height <= 840 - 48, 'never taller than the window');

    await resize(app, 1280);
    assert.equal(await columns(preview), 2);
    assert.match(await one(page.locator('.workspace'), 'grid-template-columns'), /^272px /);
  });
});

test('the browser preview note is amber on the banner colour', async () => {
  const app = await harness.open({ shell: false });
  await within(app, async () => {
    const { page } = app;
    await page.fill('#event-name', 'Spring Cup');
    await page.getByRole('button', { name: 'Create event' }).click();
    const note = page.locator('.preview-note');
    await note.waitFor();
    assert.deepEqual(await style(note, 'color', 'background-color'), { color: AMBER, 'background-color': 'rgb(36, 28, 18)' });
  });
});
