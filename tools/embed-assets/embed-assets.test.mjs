import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { brotliDecompressSync } from 'node:zlib';

import { compress, cspHash, generate } from './embed-assets.mjs';

function pageFolder() {
  const folder = mkdtempSync(join(tmpdir(), 'embed-'));
  mkdirSync(join(folder, 'assets'));
  writeFileSync(join(folder, 'index.html'), '<!doctype html><script src="/assets/index-Ab12.js"></script>');
  writeFileSync(join(folder, 'assets', 'index-Ab12.js'), 'console.log("hola");\n');
  writeFileSync(join(folder, 'assets', 'index-Cd34.css'), 'body{margin:0}\n');
  return folder;
}

test('streams use a 22-bit window and decompress to the file', () => {
  const bytes = Buffer.from('x'.repeat(5000));
  const stream = compress(bytes);
  // The stream header's WBITS: the first bit set, then three bits n give 17 + n.
  assert.equal(stream[0] & 1, 1);
  assert.equal(17 + ((stream[0] >> 1) & 7), 22);
  assert.deepEqual(brotliDecompressSync(stream), bytes);
});

test('keys keep the build names with their sizes, and each script has its CSP hash', () => {
  const source = generate(pageFolder(), 'PAGE');
  // Each entry with the size its stream decompresses to.
  assert.match(source, /\{"\/assets\/index-Ab12\.js", ASSET_0, 21\}/);
  assert.match(source, /\{"\/assets\/index-Cd34\.css", ASSET_1, 15\}/);
  assert.match(source, /\{"\/index\.html", ASSET_2, 60\}/);
  const digest = createHash('sha256').update('console.log("hola");\n').digest('base64');
  assert.ok(source.includes(`"'sha256-${digest}'", // /assets/index-Ab12.js`));
  assert.equal(cspHash(Buffer.from('a')).length, 53);
  assert.match(source, /const app::EmbeddedAssets PAGE\{FILES, SCRIPT_HASHES\};/);
});

test('a folder without index.html is refused', () => {
  const folder = mkdtempSync(join(tmpdir(), 'embed-'));
  writeFileSync(join(folder, 'a.js'), '1');
  assert.throws(() => generate(folder), /has no index\.html/);
});
