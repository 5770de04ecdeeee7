#!/usr/bin/env node
// The page's start in headless Chromium, from the navigation to the page's call that shows its
// window (the bridge call "shell.window.show", which the page makes once its first screen is
// chosen), against each of two servers in turn; a fresh browser context (no cache) for every
// run. Prints min / median / max of each and the median of the run-by-run ratios A / B.
//
//   node bench/browser-host-start.mjs URL_A URL_B [RUNS]      (started by bench/browser-host)
import { createRequire } from 'node:module';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

const ROOT = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
// The end-to-end tests' copy of playwright-core, and Debian's Chromium, as they use them.
const { chromium } = createRequire(path.join(ROOT, 'e2e', 'package.json'))('playwright-core');
const CHROMIUM = '/usr/bin/chromium';
const WARM_UP = 1;
const TIMEOUT_MS = 60_000;

async function startTime(browser, url) {
  const context = await browser.newContext({ viewport: { width: 960, height: 720 } });
  const page = await context.newPage();
  let offered = '';
  const shown = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${url}: no window-show call`)), TIMEOUT_MS);
    page.on('request', (request) => {
      if (request.isNavigationRequest()) {
        // As sent: the network stack adds Accept-Encoding after the page's own headers.
        request.allHeaders().then((headers) => { offered = headers['accept-encoding'] ?? ''; }, () => {});
      }
      if (request.method() === 'POST' && request.url().endsWith('/__bridge') &&
          (request.postData() ?? '').includes('"shell.window.show"')) {
        clearTimeout(timer);
        resolve(performance.now());
      }
    });
  });
  const begin = performance.now();
  page.goto(url).catch(() => {}); // the figure ends at the call, not at the load
  const end = await shown;
  await context.close();
  return { ms: end - begin, offered };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const row = (name, values) =>
  `${name.padEnd(22)} ${[Math.min(...values), median(values), Math.max(...values)]
    .map((v) => v.toFixed(0).padStart(7)).join(' ')}`;

const [urlA, urlB, runsText] = process.argv.slice(2);
if (!urlA || !urlB) {
  console.error('usage: browser-host-start.mjs URL_A URL_B [RUNS]');
  process.exit(2);
}
const runs = Number(runsText ?? 9);
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const a = [];
  const b = [];
  let offered = '';
  for (let i = 0; i < WARM_UP + runs; i++) {
    const first = await startTime(browser, urlA);
    const second = await startTime(browser, urlB);
    offered = first.offered;
    if (i >= WARM_UP) {
      a.push(first.ms);
      b.push(second.ms);
    }
  }
  console.log(`page start to the window-show call, ${runs} runs each, ms; Chromium offered "${offered}"`);
  console.log(`${''.padEnd(22)} ${['min', 'median', 'max'].map((h) => h.padStart(7)).join(' ')}`);
  console.log(row('host', a));
  console.log(row('static server', b));
  const ratios = a.map((value, i) => value / b[i]);
  console.log(`host / static: median of the run-by-run ratios ${median(ratios).toFixed(2)}x ` +
    `(min ${Math.min(...ratios).toFixed(2)}x, max ${Math.max(...ratios).toFixed(2)}x)`);
} finally {
  await browser.close();
}
