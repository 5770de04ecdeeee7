import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { buildSettings } from './build-settings.js';

const settings = buildSettings(process.env);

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

export default defineConfig({
  plugins: [react(), keepDocumentStyle],
  base: '/',
  define: {
    __GEOLOCATION_HOST__: JSON.stringify(settings.geolocationHost),
    __SUPPORT_EMAIL__: JSON.stringify(settings.supportEmail),
    __DOWNLOAD_SITE_URL__: JSON.stringify(settings.downloadSiteUrl),
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.js'],
    include: ['src/**/*.test.{js,jsx}'],
  },
});
