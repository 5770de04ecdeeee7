// How a tree gets its embedded page: the deployment values set with -D<NAME>=... reach it (a
// tree configured with its own values embeds a page naming them and none of the defaults,
// builds nothing again when configured again with the same values, and builds the page again
// when a value changes), and a tree that cannot build the page fails at configure time unless
// it asks for the stand-in.
//
//   node embedded_page_test.mjs <cmake> <ninja> <work folder>

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';

const [cmake, ninja, work] = process.argv.slice(2);
const source = join(dirname(fileURLToPath(import.meta.url)), 'page-tree');

function cmakeRun(...args) {
  const result = spawnSync(cmake, args, { encoding: 'utf8' });
  return { ok: result.status === 0, output: `${result.stdout}${result.stderr}` };
}
function configure(tree, settings) {
  // The page goes inside the tree, not into the repository's dist/.
  return cmakeRun('-S', source, '-B', tree, '-G', 'Ninja', `-DCMAKE_MAKE_PROGRAM=${ninja}`,
    `-DHALVORO_PAGE_OUTPUT_DIR=${join(tree, 'page')}`, ...Object.entries(settings).map(([name, value]) => `-D${name}=${value}`));
}
function build(tree) {
  const result = cmakeRun('--build', tree, '--target', 'halvoro_page_assets');
  assert.ok(result.ok, `the build failed:\n${result.output}`);
  return result.output;
}
function fresh(name) {
  const tree = join(work, name);
  rmSync(tree, { recursive: true, force: true });
  return tree;
}

// Every file of the generated source, decoded as the program decodes it, keyed by its path.
function embeddedFiles(tree) {
  const text = readFileSync(join(tree, 'embedded_assets.cpp'), 'utf8');
  const streams = new Map();
  for (const [, index, bytes] of text.matchAll(/const unsigned char ASSET_(\d+)\[\] = \{([^}]*)\};/g)) {
    streams.set(index, Buffer.from(bytes.split(',').filter((b) => b.trim() !== '').map(Number)));
  }
  const files = new Map();
  for (const [, key, index] of text.matchAll(/\{"([^"]+)", ASSET_(\d+), \d+\}/g)) {
    files.set(key, brotliDecompressSync(streams.get(index)).toString('utf8'));
  }
  assert.ok(files.has('/index.html'), `no /index.html among ${[...files.keys()]}`);
  return files;
}
const embeddedPage = (tree) => [...embeddedFiles(tree).values()].join('\n');

const DEPLOYED = {
  SUPPORT_EMAIL: 'ayuda@vpn.example.org',
  DOWNLOAD_SITE: 'https://descargas.example.org',
  GEOLOCATION_HOST: 'geo.example.org',
};
const DEFAULTS = ['soporte@halvoro.example', 'https://halvoro.example', 'ipapi.example'];

test('the deployment values reach the embedded page, and a changed one builds it again', () => {
  const tree = fresh('settings');
  const configured = configure(tree, DEPLOYED);
  assert.ok(configured.ok, configured.output);
  build(tree);
  let page = embeddedPage(tree);
  for (const value of Object.values(DEPLOYED)) {
    assert.ok(page.includes(value), `the embedded page does not name ${value}`);
  }
  for (const value of DEFAULTS) {
    assert.ok(!page.includes(value), `the embedded page names the default ${value}`);
  }

  assert.ok(configure(tree, DEPLOYED).ok);
  assert.match(build(tree), /no work to do/, 'a build after configuring with the same values did work');

  assert.ok(configure(tree, { SUPPORT_EMAIL: 'otra@vpn.example.org' }).ok);
  build(tree);
  page = embeddedPage(tree);
  assert.ok(page.includes('otra@vpn.example.org'), 'a changed SUPPORT_EMAIL did not reach the embedded page');
  assert.ok(!page.includes(DEPLOYED.SUPPORT_EMAIL), 'the embedded page still names the former SUPPORT_EMAIL');
});

test('a tree that cannot build the page fails at configure time unless it asks for the stand-in', () => {
  // A checkout whose ui/ has no npm packages.
  const repo = join(work, 'no-npm-packages');
  rmSync(repo, { recursive: true, force: true });
  mkdirSync(join(repo, 'ui'), { recursive: true });

  const refused = configure(fresh('refused'), { HALVORO_REPO_DIR: repo });
  assert.ok(!refused.ok, `configured without the page's npm packages:\n${refused.output}`);
  assert.match(refused.output.replace(/\s+/g, ' '), /The page cannot be built: ui\/node_modules has no Vite\. .*`npm ci` in ui\//);

  const tree = fresh('standin');
  const asked = configure(tree, { HALVORO_REPO_DIR: repo, HALVORO_STANDIN_PAGE: 'ON' });
  assert.ok(asked.ok, asked.output);
  build(tree);
  assert.deepEqual([...embeddedFiles(tree).keys()], ['/index.html']);
  assert.match(embeddedFiles(tree).get('/index.html'), /HALVORO_STANDIN_PAGE/);
});
