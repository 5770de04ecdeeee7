// A scenario: a test on a fresh stack with the app's page open in Chromium. On failure the
// stack's logs, the machine's and the service's records and a screenshot are kept in
// test-output/e2e/failed/<scenario>/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { OUTPUT_DIR, launchBrowser, openApp } from './browser.mjs';
import { startStack } from './stack.mjs';

// Pieces of the program that have not reached main yet; a scenario that needs one is skipped
// with this reason until it lands.
export const MISSING = {
  api: false,
};

let browser = null;
after(async () => {
  await browser?.close();
  browser = null;
});

function slug(name) {
  return name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 60);
}

function keepEvidence(name, stack) {
  const dir = path.join(OUTPUT_DIR, 'failed', slug(name));
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const copies = [
    [stack.paths.logs, 'logs'],
    [path.join(stack.paths.machine, 'invocations.jsonl'), 'invocations.jsonl'],
    [path.join(stack.paths.machine, 'machine.json'), 'machine.json'],
    [path.join(stack.paths.service, 'requests.jsonl'), 'requests.jsonl'],
  ];
  for (const [from, to] of copies) {
    if (fs.existsSync(from)) fs.cpSync(from, path.join(dir, to), { recursive: true });
  }
  return dir;
}

// options: skip (a reason), timeout (ms), page (false: no browser), and startStack's options.
export function scenario(name, options, body) {
  const { skip = false, timeout = 90_000, page: withPage = true, ...stackOptions } = options;
  test(name, { skip, timeout }, async () => {
    const stack = await startStack(stackOptions);
    let page = null;
    try {
      if (withPage) {
        browser ??= await launchBrowser();
        page = await openApp(browser, stack);
        stack.openPage = async () => {
          await page.context().close();
          page = await openApp(browser, stack);
          return page;
        };
      }
      await body({ stack, page, reopen: () => stack.openPage() });
      if (page) assert.deepEqual(page.errors, [], 'the page threw no uncaught error');
    } catch (error) {
      const dir = keepEvidence(name, stack);
      if (page) await page.screenshot({ path: path.join(dir, 'screen.png') }).catch(() => {});
      error.message += `\n(evidence in ${path.relative(process.cwd(), dir)})`;
      throw error;
    } finally {
      if (page) await page.context().close().catch(() => {});
      await stack.stop();
    }
  });
}
