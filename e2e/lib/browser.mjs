// Debian's Chromium driven by playwright-core, one browser per test file, one context per
// scenario; screenshots go to test-output/e2e/.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ROOT } from './stack.mjs';

export const CHROMIUM = '/usr/bin/chromium';
export const OUTPUT_DIR = path.join(ROOT, 'test-output/e2e');

export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// The app's page in a window of the app's size; the page's console errors are collected.
export async function openApp(browser, stack) {
  const context = await browser.newContext({ viewport: { width: 960, height: 720 }, locale: 'es-ES' });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(stack.url);
  return page;
}

export async function screenshot(page, name) {
  fs.mkdirSync(OUTPUT_DIR, { recursive: true });
  const file = path.join(OUTPUT_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

export async function signIn(page, { username, password }) {
  await page.locator('input[name="username"]').fill(username);
  await page.locator('input[name="password"]').fill(password);
  await page.getByRole('button', { name: 'Entrar de forma segura' }).click();
}

// The value of the dashboard's metric tile with this label.
export function statValue(page, label) {
  return page.locator(`div:has(> span:text-is("${label}")) > span.font-semibold`);
}
