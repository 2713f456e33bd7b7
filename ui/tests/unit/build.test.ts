import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import { PAGE_ICONS, encodePng, renderMark } from '../../scripts/icons';
import { DIST_FILES, checkDist } from '../../scripts/check-dist';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** Reads an 8-bit RGBA PNG without interlacing whose rows all use filter 0. */
function readPng(bytes: Buffer): { width: number; height: number; rgba: Buffer } {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let offset = 8;
  let width = 0;
  let height = 0;
  const idat: Buffer[] = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('ascii', offset + 4, offset + 8);
    const data = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.deepEqual([...data.subarray(8)], [8, 6, 0, 0, 0], 'RGBA, 8 bits, no interlace');
    } else if (type === 'IDAT') idat.push(data);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 4 + 1);
    assert.equal(raw[row], 0, 'filter type of row');
    raw.copy(rgba, y * width * 4, row + 1, row + 1 + width * 4);
  }
  return { width, height, rgba };
}

test('the committed icons are the mark drawn by our own source at their sizes', () => {
  for (const { file, size } of PAGE_ICONS) {
    const png = readPng(readFileSync(join(UI, 'public', file)));
    assert.equal(png.width, size, file);
    assert.equal(png.height, size, file);
    assert.ok(Buffer.from(renderMark(size)).equals(png.rgba), `${file} differs from scripts/icons.ts: run npm run icons`);
  }
  assert.deepEqual(
    PAGE_ICONS.map(({ file, size }) => [file, size]),
    [['mark.png', 128], ['favicon-32.png', 32], ['apple-touch.png', 256]],
  );
});

test('the mark: transparent corners, amber outline, dark tile, white bib, dark digit', () => {
  const size = 128;
  const { rgba } = readPng(encodePng(size, size, renderMark(size)));
  const at = (x: number, y: number) => [...rgba.subarray((y * size + x) * 4, (y * size + x) * 4 + 4)];
  assert.equal(at(0, 0)[3], 0, 'corner');
  assert.deepEqual(at(64, 4), [0xe2, 0xa0, 0x4a, 255], 'outline');
  assert.deepEqual(at(64, 20), [0x16, 0x18, 0x1d, 255], 'tile');
  assert.deepEqual(at(36, 70), [0xf6, 0xf4, 0xef, 255], 'bib');
  assert.deepEqual(at(64, 70), [0x16, 0x18, 0x1d, 255], 'digit');
});

test('the build emits exactly the six files the shell embeds, without inline script', () => {
  assert.deepEqual(checkDist(join(UI, 'dist')), []);
  assert.equal(DIST_FILES.length, 6);
  const html = readFileSync(join(UI, 'dist', 'index.html'), 'utf8');
  for (const part of [
    '<html lang="en">',
    '<meta charset="UTF-8" />',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
    '<link rel="icon" type="image/png" sizes="32x32" href="/favicon-32.png" />',
    'href="/apple-touch.png"',
    '<title>Corvanta</title>',
    '<div id="root"></div>',
  ]) {
    assert.ok(html.includes(part), part);
  }
});

test('checkDist reports missing, unexpected and inline content', () => {
  assert.match(checkDist(join(UI, 'no-such-folder')).join(), /cannot read/);
  const dist = mkdtempSync(join(tmpdir(), 'corvanta-dist-'));
  try {
    mkdirSync(join(dist, 'assets'));
    for (const file of DIST_FILES) writeFileSync(join(dist, file), '');
    writeFileSync(join(dist, 'assets', 'index-chunk.js'), '');
    rmSync(join(dist, 'favicon-32.png'));
    writeFileSync(
      join(dist, 'index.html'),
      '<script type="module" src="/assets/index.js"></script><link rel="stylesheet" href="/assets/index.css">' +
        '<script>window.x = 1</script>',
    );
    assert.deepEqual(checkDist(dist), [
      'missing favicon-32.png',
      'unexpected assets/index-chunk.js',
      'inline or foreign script: <script>',
    ]);
  } finally {
    rmSync(dist, { recursive: true, force: true });
  }
});
