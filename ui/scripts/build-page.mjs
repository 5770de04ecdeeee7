#!/usr/bin/env node
// Builds the page with one build tree's settings into that tree's page folder. The CMake build
// runs it (native/cmake/EmbeddedPage.cmake) whenever a setting or a source of the page changed.
//
//   node scripts/build-page.mjs <page_settings.json> <output folder>

import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { pageDefines, readBuildSettings } from '../build-settings.js';

const [settingsFile, outDir] = process.argv.slice(2);
if (!settingsFile || !outDir) {
  console.error('usage: build-page.mjs <page_settings.json> <output folder>');
  process.exit(2);
}
const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
try {
  await build({
    root: ui,
    configFile: join(ui, 'vite.config.js'),
    define: pageDefines(readBuildSettings(settingsFile)),
    build: { outDir: resolve(outDir), emptyOutDir: true },
  });
} catch (error) {
  console.error(error.message);
  process.exit(1);
}
