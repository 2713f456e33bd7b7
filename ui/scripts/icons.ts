// Draws the Corvanta brand mark and writes it as PNG files.
//
// The mark is a dark rounded square with an amber outline around a white
// competitor bib that bears the digit 1. It is described here as a handful of
// shapes on a 128-unit square and rasterised with 8x8 supersampling, so the
// same source gives every size the page and the desktop shell need.
//
//   npx tsx scripts/icons.ts                 writes public/mark.png (128),
//                                            public/favicon-32.png (32) and
//                                            public/apple-touch.png (256)
//   npx tsx scripts/icons.ts 48 out/48.png   writes one extra size
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

type Rgb = readonly [number, number, number];
type Inside = (x: number, y: number) => boolean;

const TILE: Rgb = [0x16, 0x18, 0x1d];
const AMBER: Rgb = [0xe2, 0xa0, 0x4a];
const BIB: Rgb = [0xf6, 0xf4, 0xef];
const INK: Rgb = [0x16, 0x18, 0x1d];

function roundedRect(x0: number, y0: number, x1: number, y1: number, r: number): Inside {
  return (x, y) => {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const cx = Math.min(Math.max(x, x0 + r), x1 - r);
    const cy = Math.min(Math.max(y, y0 + r), y1 - r);
    const dx = x - cx;
    const dy = y - cy;
    return dx * dx + dy * dy <= r * r;
  };
}

function circle(cx: number, cy: number, r: number): Inside {
  return (x, y) => (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

function polygon(points: ReadonlyArray<readonly [number, number]>): Inside {
  return (x, y) => {
    let inside = false;
    for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
      const [xi, yi] = points[i];
      const [xj, yj] = points[j];
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  };
}

function minus(a: Inside, b: Inside): Inside {
  return (x, y) => a(x, y) && !b(x, y);
}

// Layers from back to front; each paints its colour where its shape holds.
const LAYERS: ReadonlyArray<{ shape: Inside; colour: Rgb }> = [
  { shape: roundedRect(2, 2, 126, 126, 28), colour: AMBER },
  { shape: roundedRect(8, 8, 120, 120, 22), colour: TILE },
  // The bib: a white card with two pin holes near its top corners.
  {
    shape: minus(minus(roundedRect(30, 32, 98, 100, 9), circle(40, 42, 3.2)), circle(88, 42, 3.2)),
    colour: BIB,
  },
  // The digit 1: a stem with a flag to the upper left and a foot.
  {
    shape: polygon([
      [59, 48],
      [70, 48],
      [70, 82],
      [78, 82],
      [78, 90],
      [50, 90],
      [50, 82],
      [59, 82],
      [59, 60],
      [51, 64],
      [48, 57],
    ]),
    colour: INK,
  },
];

/** The mark as straight (not premultiplied) RGBA pixels, row by row. */
export function renderMark(size: number): Uint8Array {
  const samples = 8;
  const out = new Uint8Array(size * size * 4);
  const unit = 128 / size;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      // Accumulate premultiplied colour over the subsamples.
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const x = (px + (sx + 0.5) / samples) * unit;
          const y = (py + (sy + 0.5) / samples) * unit;
          let colour: Rgb | null = null;
          for (const layer of LAYERS) if (layer.shape(x, y)) colour = layer.colour;
          if (colour) {
            r += colour[0];
            g += colour[1];
            b += colour[2];
            a += 1;
          }
        }
      }
      const o = (py * size + px) * 4;
      if (a > 0) {
        out[o] = Math.round(r / a);
        out[o + 1] = Math.round(g / a);
        out[o + 2] = Math.round(b / a);
        out[o + 3] = Math.round((a * 255) / (samples * samples));
      }
    }
  }
  return out;
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An 8-bit RGBA PNG of the given pixels. */
export function encodePng(width: number, height: number, rgba: Uint8Array): Buffer {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type RGBA
  const raw = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0; // filter: none
    Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', new Uint8Array(0)),
  ]);
}

/** The files the page serves, with their pixel sizes. */
export const PAGE_ICONS: ReadonlyArray<{ file: string; size: number }> = [
  { file: 'mark.png', size: 128 },
  { file: 'favicon-32.png', size: 32 },
  { file: 'apple-touch.png', size: 256 },
];

function main(argv: string[]): void {
  if (argv.length === 2) {
    const size = Number(argv[0]);
    if (!Number.isInteger(size) || size < 1 || size > 4096) throw new Error(`bad size ${argv[0]}`);
    mkdirSync(dirname(argv[1]), { recursive: true });
    writeFileSync(argv[1], encodePng(size, size, renderMark(size)));
    return;
  }
  const publicDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');
  mkdirSync(publicDir, { recursive: true });
  for (const { file, size } of PAGE_ICONS) {
    writeFileSync(join(publicDir, file), encodePng(size, size, renderMark(size)));
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main(process.argv.slice(2));
