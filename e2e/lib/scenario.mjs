// A scenario: a test on a fresh stack with the app's page open in Chromium. On failure, a
// time-out included, the stack's logs, the machine's and the service's records and a
// screenshot are kept in test-output/e2e/failed/<scenario>/, and the stack is stopped.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { OUTPUT_DIR, launchBrowser, openApp } from './browser.mjs';
import { startStack } from './stack.mjs';

// Node's own time-out only abandons a test body and leaves its stack running; the scenario's
// own runs first, and Node's stays as a backstop for starting and stopping the stack.
const STACK_ALLOWANCE = 60_000;
// Once the file's scenarios have ended nothing may keep its process alive: a leftover would
// keep the runner waiting on it.
const EXIT_GRACE = 30_000;

let browser = null;
let running = null;
after(async () => {
  await browser?.close();
  browser = null;
  setTimeout(() => {
    process.stderr.write(`e2e: the test process still had work ${EXIT_GRACE} ms after its last scenario; ended it\n`);
    process.exit(1);
  }, EXIT_GRACE).unref();
});

// Ctrl-C or a runner's stop still ends the stack (its app runs in a process group of its own).
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, async () => {
    await running?.stop().catch(() => {});
    process.exit(128 + (signal === 'SIGINT' ? 2 : 15));
  });
}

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

// options: timeout (ms), page (false: no browser), and startStack's options.
export function scenario(name, options, body) {
  const { timeout = 90_000, page: withPage = true, ...stackOptions } = options;
  test(name, { timeout: timeout + STACK_ALLOWANCE }, async () => {
    const stack = await startStack(stackOptions);
    running = stack;
    let page = null;
    let timer = null;
    try {
      const run = (async () => {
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
      })();
      // A body abandoned at the time-out fails later, once its page and stack are gone.
      run.catch(() => {});
      const timedOut = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error(`the scenario timed out after ${timeout} ms`)), timeout);
      });
      await Promise.race([run, timedOut]);
    } catch (error) {
      const dir = keepEvidence(name, stack);
      if (page) await page.screenshot({ path: path.join(dir, 'screen.png'), timeout: 5_000 }).catch(() => {});
      error.message += `\n(evidence in ${path.relative(process.cwd(), dir)})`;
      throw error;
    } finally {
      clearTimeout(timer);
      if (page) await page.context().close().catch(() => {});
      await stack.stop();
      running = null;
    }
  });
}
