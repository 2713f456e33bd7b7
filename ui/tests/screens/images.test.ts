// The rule by which every thumbnail and number crop is fetched, on the
// component page: asked at mounting and on each change of ids, late answers
// dropped, failures shown as the component's fallback only.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import { makeJpeg } from './reviewFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness({ components: true });
});
after(() => harness.stop());

const thumb = (photoId: string, large = false) => ({ request: { kind: 'thumbnail', eventId: 'e1', photoId, large } });
const crop = (photoId: string, index: number) => ({ request: { kind: 'crop', eventId: 'e1', photoId, index } });

async function probe(app: AppPage) {
  const output = app.page.locator('output.image-probe');
  return { state: await output.getAttribute('data-state'), src: await output.textContent() };
}

test('thumbnails and crops are asked with their ids and shown as JPEG addresses', async () => {
  const app = await harness.mount('ImageProbe', thumb('p1'), {
    answers: { thumbnail: (args) => `T-${args.photoId}-${args.large}`, number_crop: (args) => `C-${args.index}` },
  });
  try {
    await app.settle();
    assert.deepEqual(await probe(app), { state: 'loaded', src: 'data:image/jpeg;base64,T-p1-false' });
    await app.mount('ImageProbe', thumb('p1', true));
    assert.deepEqual(await probe(app), { state: 'loaded', src: 'data:image/jpeg;base64,T-p1-true' });
    await app.mount('ImageProbe', crop('p1', 2));
    assert.deepEqual(await probe(app), { state: 'loaded', src: 'data:image/jpeg;base64,C-2' });
    assert.deepEqual(app.bridge.callsOf('thumbnail'), [
      { eventId: 'e1', photoId: 'p1', large: false },
      { eventId: 'e1', photoId: 'p1', large: true },
    ]);
    assert.deepEqual(app.bridge.callsOf('number_crop'), [{ eventId: 'e1', photoId: 'p1', index: 2 }]);

    // Drawing again with the same ids asks for nothing more.
    await app.mount('ImageProbe', crop('p1', 2));
    assert.equal(app.bridge.count('number_crop'), 1);
    app.expectNoErrors();
  } finally {
    await app.close();
  }
});

test('an answer for ids the component no longer shows is dropped', async () => {
  const app = await harness.mount('ImageProbe', { request: null }, { answers: { thumbnail: (args) => `NEW-${args.photoId}` } });
  try {
    const late = app.bridge.hold('thumbnail');
    await app.mount('ImageProbe', thumb('p1'));
    await late.called;
    assert.deepEqual(await probe(app), { state: 'pending', src: '' });

    await app.mount('ImageProbe', thumb('p2'));
    assert.deepEqual(await probe(app), { state: 'loaded', src: 'data:image/jpeg;base64,NEW-p2' });
    late.resolve('OLD-p1');
    await app.settle();
    assert.deepEqual(await probe(app), { state: 'loaded', src: 'data:image/jpeg;base64,NEW-p2' });

    // Unmounted while asking, then shown again: the fresh answer wins over the late one.
    const gone = app.bridge.hold('thumbnail');
    await app.mount('ImageProbe', thumb('p3'));
    await gone.called;
    await app.unmount();
    await app.mount('ImageProbe', thumb('p3'));
    assert.deepEqual(await probe(app), { state: 'loaded', src: 'data:image/jpeg;base64,NEW-p3' });
    gone.reject('Photo not found');
    await app.settle();
    assert.deepEqual(await probe(app), { state: 'loaded', src: 'data:image/jpeg;base64,NEW-p3' });
    assert.equal(app.bridge.count('thumbnail'), 4);
    app.expectNoErrors();
  } finally {
    await app.close();
  }
});

test('a failed image shows the fallback, is caught, and the next ids load again', async () => {
  const app = await harness.mount('ImageProbe', crop('p1', 0), {
    answers: {
      number_crop: (args) => {
        if (args.index === 0) throw 'That crop is missing.';
        return 'OK';
      },
    },
  });
  try {
    await app.settle();
    assert.deepEqual(await probe(app), { state: 'failed', src: '' });
    await app.mount('ImageProbe', crop('p1', 1));
    assert.deepEqual(await probe(app), { state: 'loaded', src: 'data:image/jpeg;base64,OK' });
    // The failure is caught: an unhandled rejection would show among the page's errors.
    app.expectNoErrors();
  } finally {
    await app.close();
  }
});

test("the review's large photo, ReviewImage: the large thumbnail named by the file, \"Opening photo…\" until it loads, the file type when it cannot be shown", async () => {
  const photo = (id: string) => ({ eventId: 'e1', photo: { id, fileName: `${id}.jpg` } });
  const jpeg = await makeJpeg(harness);
  const app = await harness.mount('ReviewImage', { eventId: 'e1', photo: { id: 'none', fileName: 'x' } }, {
    answers: {
      thumbnail: (args) => {
        if (args.photoId === 'gone') throw 'Photo not found';
        return jpeg;
      },
    },
  });
  try {
    const held = app.bridge.hold('thumbnail');
    await app.mount('ReviewImage', photo('p1'));
    await held.called;
    assert.equal(await app.page.locator('p.review-opening').textContent(), 'Opening photo…');
    held.resolve(jpeg);
    await app.settle();
    const img = app.page.locator('img');
    assert.equal(await img.getAttribute('alt'), 'p1.jpg');
    assert.equal(await img.getAttribute('src'), `data:image/jpeg;base64,${jpeg}`);
    await app.mount('ReviewImage', photo('gone'));
    await app.settle();
    assert.equal(await app.page.locator('.thumb.missing').textContent(), 'jpg');
    assert.deepEqual(app.bridge.callsOf('thumbnail').slice(1), [
      { eventId: 'e1', photoId: 'p1', large: true },
      { eventId: 'e1', photoId: 'gone', large: true },
    ]);
    app.expectNoErrors();
  } finally {
    await app.close();
  }
});
