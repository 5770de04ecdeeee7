// Run with: node --test tools/icon-rgba/
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import zlib from 'node:zlib';
import { cppSource, defaultIconRgba, IconError } from './icon-rgba.mjs';

const ICON_ICO = new URL('../../native/icons/icon.ico', import.meta.url);

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  return Buffer.concat([head, data, Buffer.alloc(4)]); // the decoder does not read CRCs
}

function png({ width, height, bitDepth = 8, colourType = 6, rows }) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = bitDepth;
  ihdr[9] = colourType;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function ico(image) {
  const header = Buffer.alloc(22);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(1, 4);
  header.writeUInt32LE(image.length, 6 + 8);
  header.writeUInt32LE(22, 6 + 12);
  return Buffer.concat([header, image]);
}

// Encodes rows with the given PNG filter per row, so decoding must undo each one exactly.
function filteredRows(pixels, stride, filterOf) {
  const height = pixels.length / stride;
  const out = [];
  for (let y = 0; y < height; y++) {
    const filter = filterOf(y);
    out.push(filter);
    for (let x = 0; x < stride; x++) {
      const at = (dx, dy) => (x - dx >= 0 && y - dy >= 0 ? pixels[(y - dy) * stride + x - dx] : 0);
      const left = at(4, 0);
      const up = at(0, 1);
      const upLeft = at(4, 1);
      const p = left + up - upLeft;
      const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
      const paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      const predictor = [0, left, up, (left + up) >> 1, paeth][filter];
      out.push((pixels[y * stride + x] - predictor) & 0xff);
    }
  }
  return Buffer.from(out);
}

test('the committed icon decodes to 32 x 32 RGBA with transparent corners and a teal shield', () => {
  const rgba = defaultIconRgba(fs.readFileSync(ICON_ICO));
  assert.equal(rgba.length, 4096);
  const pixel = (x, y) => Array.from(rgba.subarray((y * 32 + x) * 4, (y * 32 + x) * 4 + 4));
  assert.equal(pixel(0, 0)[3], 0, `top-left corner ${pixel(0, 0)}`);
  assert.equal(pixel(31, 31)[3], 0, `bottom-right corner ${pixel(31, 31)}`);
  const [r, g, b, a] = pixel(7, 8); // inside the shield, clear of the check mark
  assert.ok(a === 255 && g > 150 && b > 130 && r < 60, `shield pixel ${[r, g, b, a]}`);
});

test('every PNG row filter is undone exactly', () => {
  // Evenly spaced levels make Paeth's ties between neighbours come up often.
  const levels = [0, 40, 80, 120];
  let seed = 7;
  const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 30;
  const pixels = Buffer.from(Array.from({ length: 32 * 32 * 4 }, () => levels[next()]));
  const rows = filteredRows(pixels, 32 * 4, (y) => y % 5);
  assert.deepEqual(Buffer.from(defaultIconRgba(ico(png({ width: 32, height: 32, rows })))), pixels);
});

test('images other than a 32 x 32 8-bit RGBA PNG are refused with a clear error', async (t) => {
  const rows = (count, stride) => Buffer.alloc(count * (stride + 1));
  const cases = [
    {
      name: 'RGB without alpha',
      image: png({ width: 32, height: 32, colourType: 2, rows: rows(32, 96) }),
      text: /colour type 2 at 8 bits/,
    },
    {
      name: '16-bit RGBA',
      image: png({ width: 32, height: 32, bitDepth: 16, rows: rows(32, 256) }),
      text: /colour type 6 at 16 bits/,
    },
    {
      name: 'first image not 32 x 32',
      image: png({ width: 16, height: 16, rows: rows(16, 64) }),
      text: /is 16 x 16; it must be 32 x 32/,
    },
    { name: 'BMP-stored image', image: Buffer.alloc(40), text: /not stored as PNG/ },
    {
      name: 'image data one row short',
      image: png({ width: 32, height: 32, rows: rows(31, 128) }),
      text: /holds 3999 bytes, expected 4128/,
    },
  ];
  for (const { name, image, text } of cases) {
    await t.test(name, () => {
      assert.throws(() => defaultIconRgba(ico(image)), (error) => {
        assert.ok(error instanceof IconError, `not an IconError: ${error}`);
        assert.match(error.message, text);
        return true;
      });
    });
  }
});

test('the generated source defines the 4,096-byte array in namespace halvoro', () => {
  const source = cppSource(new Uint8Array(4096).fill(0xab));
  assert.match(source, /namespace halvoro \{\nextern const unsigned char DEFAULT_WINDOW_ICON_RGBA\[4096\];/);
  assert.equal(source.match(/0xab/g).length, 4096);
});
