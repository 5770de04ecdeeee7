// Turns the first image of icon.ico into the program's default window icon: 32 x 32 straight RGBA,
// top row first, written as a C++ source file. Runs on the build host of both builds.
// Usage: node icon-rgba.mjs <icon.ico> <out.cpp>
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

export const ICON_SIZE = 32;
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const BYTES_PER_PIXEL = 4;

export class IconError extends Error {}

function need(condition, text) {
  if (!condition) throw new IconError(text);
}

// The bytes of the first image in an .ico file.
export function firstIcoImage(ico) {
  need(ico.length >= 22 && ico.readUInt16LE(0) === 0 && ico.readUInt16LE(2) === 1,
    'not an .ico file (bad header)');
  need(ico.readUInt16LE(4) >= 1, 'the .ico file holds no image');
  const size = ico.readUInt32LE(6 + 8);
  const offset = ico.readUInt32LE(6 + 12);
  need(offset + size <= ico.length, 'the first image of the .ico file runs past its end');
  return ico.subarray(offset, offset + size);
}

function paeth(left, up, upLeft) {
  const p = left + up - upLeft;
  const pa = Math.abs(p - left);
  const pb = Math.abs(p - up);
  const pc = Math.abs(p - upLeft);
  if (pa <= pb && pa <= pc) return left;
  return pb <= pc ? up : upLeft;
}

// Straight RGBA of a non-interlaced 8-bit RGBA PNG (colour type 6), top row first.
export function decodePngRgba(png) {
  need(png.length >= 8 && png.subarray(0, 8).equals(PNG_SIGNATURE),
    'the first image of the .ico file is not stored as PNG');
  let header = null;
  const idat = [];
  let offset = 8;
  let ended = false;
  while (!ended) {
    need(offset + 12 <= png.length, 'the PNG ends before its IEND chunk');
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    need(offset + 12 + length <= png.length, `the PNG's ${type} chunk runs past its end`);
    const data = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      header = {
        width: data.readUInt32BE(0),
        height: data.readUInt32BE(4),
        bitDepth: data[8],
        colourType: data[9],
        interlace: data[12],
      };
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      ended = true;
    }
    offset += 12 + length;
  }
  need(header !== null, 'the PNG has no IHDR chunk');
  need(header.colourType === 6 && header.bitDepth === 8,
    `the PNG is colour type ${header.colourType} at ${header.bitDepth} bits; ` +
      'only 8-bit RGBA (colour type 6) is supported');
  need(header.interlace === 0, 'the PNG is interlaced; only non-interlaced images are supported');

  let raw;
  try {
    raw = zlib.inflateSync(Buffer.concat(idat));
  } catch (error) {
    throw new IconError(`the PNG's image data does not inflate: ${error.message}`);
  }
  const { width, height } = header;
  const stride = width * BYTES_PER_PIXEL;
  need(raw.length === height * (stride + 1),
    `the PNG's image data holds ${raw.length} bytes, expected ${height * (stride + 1)}`);

  const pixels = new Uint8Array(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = y * stride;
    for (let x = 0; x < stride; x++) {
      const left = x >= BYTES_PER_PIXEL ? pixels[row + x - BYTES_PER_PIXEL] : 0;
      const up = y > 0 ? pixels[row - stride + x] : 0;
      const upLeft = y > 0 && x >= BYTES_PER_PIXEL ? pixels[row - stride + x - BYTES_PER_PIXEL] : 0;
      let predictor;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = left; break;
        case 2: predictor = up; break;
        case 3: predictor = (left + up) >> 1; break;
        case 4: predictor = paeth(left, up, upLeft); break;
        default: throw new IconError(`the PNG's row ${y} has unknown filter type ${filter}`);
      }
      pixels[row + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, pixels };
}

// The default window icon: 4,096 bytes of straight RGBA from the first image of the .ico.
export function defaultIconRgba(ico) {
  const { width, height, pixels } = decodePngRgba(firstIcoImage(ico));
  need(width === ICON_SIZE && height === ICON_SIZE,
    `the first image of the .ico file is ${width} x ${height}; it must be ${ICON_SIZE} x ${ICON_SIZE}`);
  return pixels;
}

export function cppSource(rgba) {
  const lines = [];
  for (let i = 0; i < rgba.length; i += 16) {
    const bytes = Array.from(rgba.subarray(i, i + 16), (b) => `0x${b.toString(16).padStart(2, '0')}`);
    lines.push(`    ${bytes.join(', ')},`);
  }
  return [
    '// Generated at build time from native/icons/icon.ico by tools/icon-rgba; do not edit.',
    'namespace halvoro {',
    `extern const unsigned char DEFAULT_WINDOW_ICON_RGBA[${rgba.length}];`,
    `const unsigned char DEFAULT_WINDOW_ICON_RGBA[${rgba.length}] = {`,
    ...lines,
    '};',
    '} // namespace halvoro',
    '',
  ].join('\n');
}

function main([icoPath, outPath]) {
  if (!icoPath || !outPath) {
    console.error('usage: node icon-rgba.mjs <icon.ico> <out.cpp>');
    return 1;
  }
  try {
    const source = cppSource(defaultIconRgba(fs.readFileSync(icoPath)));
    fs.mkdirSync(path.dirname(outPath), { recursive: true });
    fs.writeFileSync(outPath, source);
    return 0;
  } catch (error) {
    if (!(error instanceof IconError) && !error.code) throw error;
    console.error(`icon-rgba: ${icoPath}: ${error.message}`);
    return 1;
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
