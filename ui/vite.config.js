import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { buildSettings, pageDefines, TEST_SETTINGS } from './build-settings.js';

// The document's own rules, kept as written: the build would otherwise
// minify them.
const DOCUMENT_STYLE = `<style>
      * { margin: 0; padding: 0; box-sizing: border-box; }
      html, body, #root { min-height: 100%; background: #061019; overflow: hidden; }
    </style>`;

const keepDocumentStyle = {
  name: 'keep-document-style',
  transformIndexHtml: {
    order: 'post',
    handler: (html) => html.replace(/<style>[\s\S]*?<\/style>/, DOCUMENT_STYLE),
  },
};

// The page is built only with a build tree's settings (scripts/build-page.mjs, run by the CMake
// build); a build without them would leave the names of src/config.js unreplaced.
const requireBuildSettings = {
  name: 'require-build-settings',
  config(config, { command }) {
    const wanted = Object.keys(pageDefines(buildSettings(TEST_SETTINGS)));
    if (command === 'build' && !wanted.every((name) => name in (config.define ?? {}))) {
      throw new Error(
        'the page is built by the CMake build, with its build settings: cmake --build <tree> (scripts/build)',
      );
    }
  },
};

export default defineConfig(({ mode }) => ({
  plugins: [react(), keepDocumentStyle, requireBuildSettings],
  base: '/',
  define: mode === 'test' ? pageDefines(buildSettings(TEST_SETTINGS)) : {},
  build: {
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.js'],
    include: ['src/**/*.test.{js,jsx}', 'build-settings.test.js'],
    // A bound for a hung test, not a speed goal: jsdom renders the whole page many times slower
    // on a loaded machine, and the default 5 s failed tests that were only slow.
    testTimeout: 60_000,
  },
}));
