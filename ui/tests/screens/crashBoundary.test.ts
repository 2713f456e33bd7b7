// A rendering failure becomes a crash report offered in the crash dialog.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { Harness } from '../harness/app';

let harness: Harness;
before(async () => {
  harness = await startHarness({ components: true });
});
after(() => harness.stop());

const report = {
  appVersion: '0.2.3',
  os: 'linux',
  arch: 'x86_64',
  message: 'render failed',
  stack: '',
  breadcrumbs: [],
  machineId: '',
  note: '',
  occurredAt: '2026-08-01T12:00:00Z',
};

test('a rendering failure is recorded once and offered; closing the dialog draws the tree anew', async () => {
  const app = await harness.mount('GuardedBomb', {}, { answers: { record_frontend_crash: report, discard_crash: null } });
  try {
    const { page, bridge } = app;
    await page.locator('.bomb').waitFor();
    await page.evaluate(() => {
      (window as { bombArmed?: boolean }).bombArmed = true;
    });
    await app.mount('GuardedBomb');
    await page.locator('#crash-title').waitFor();
    const [{ args }] = await bridge.waitForCalls('record_frontend_crash', 1);
    assert.equal(args.message, 'render failed');
    assert.match(String(args.stack), /^Error: render failed\n[\s\S]*\n[\s\S]*Bomb/);
    await page.evaluate(() => {
      (window as { bombArmed?: boolean }).bombArmed = false;
    });
    await page.getByRole('button', { name: "Don't send" }).click();
    await page.locator('.bomb').waitFor();
    assert.equal(bridge.count('record_frontend_crash'), 1);
  } finally {
    await app.close();
  }
});

test('a rendering failure that cannot be recorded leaves the problem text on screen', async () => {
  const app = await harness.mount('GuardedBomb', {}, { answers: { record_frontend_crash: () => fail('Could not write the crash report.') } });
  try {
    const { page, bridge } = app;
    await page.evaluate(() => {
      (window as { bombArmed?: boolean }).bombArmed = true;
    });
    await app.mount('GuardedBomb');
    await bridge.waitForCalls('record_frontend_crash', 1);
    await app.settle();
    assert.equal(await page.locator('main.boot').textContent(), 'Corvanta ran into a problem…');
    assert.equal(await page.locator('#crash-title').count(), 0);
  } finally {
    await app.close();
  }
});
