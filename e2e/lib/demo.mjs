// The stack of scripts/demo (which builds the programs and starts the private Secret Service
// first): node e2e/lib/demo.mjs window|browser|smoke [--update]
//   window    the GTK window
//   browser   the browser host, opened in Chromium's app mode when a display is set and
//             Chromium is installed
//   smoke     the browser host without a display: checks that the page is served and that a
//             sign-in through the bridge works, then ends with status 0 or 1
//   --update  the stand-in service offers version 0.7.0 before the page's one check
// The demo ends when the app ends (closing the window with "Mantener en segundo plano" off,
// the tray's "Salir", an installed update), when Chromium is closed, or on Ctrl-C.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, SERVICE_URL, USERS, startStack } from './stack.mjs';

const CHROMIUM = '/usr/bin/chromium';
const mode = process.argv[2] ?? 'browser';
const offerUpdate = process.argv.slice(3).includes('--update');
if (!['window', 'browser', 'smoke'].includes(mode)) {
  process.stderr.write('usage: demo.mjs window|browser|smoke [--update]\n');
  process.exit(2);
}
const say = (line) => process.stderr.write(`demo: ${line}\n`);

let stack = null;
let chromium = null;
let stopping = false;
async function stop(status) {
  if (stopping) return;
  stopping = true;
  if (chromium && chromium.exitCode === null) chromium.kill('SIGTERM');
  if (stack) await stack.stop();
  process.exit(status);
}
process.on('SIGINT', () => stop(130));
process.on('SIGTERM', () => stop(143));

function printUsers() {
  say('sign in with one of:');
  for (const user of USERS) say(`  ${user.username} / ${user.password}  (${user.role})`);
  say('or choose "Continuar como invitado".');
}

function printHints() {
  const sim = path.relative(process.cwd(), path.join(ROOT, 'tools/windows-sim/sim.mjs')) || 'sim.mjs';
  say('to see the relay route, block UDP before connecting:');
  say(`  node ${sim} --state ${stack.paths.machine} --set udpBlocked=true`);
  if (offerUpdate) say('the update banner downloads and installs version 0.7.0; the app then ends');
  else say('to see the update banner, run scripts/demo --update');
  say(`stand-in service: ${SERVICE_URL}/__control switches faults (see tools/standin-service/README.md)`);
  say('the demo ends with the app (the window closed with "Mantener en segundo plano" off, the tray\'s ' +
    '"Salir", an installed update) or on Ctrl-C');
}

// Whatever ends the app ends the demo.
function endWithApp() {
  stack.app.child.on('exit', (code) => {
    say(`the app ended (${code ?? 'signal'})`);
    stop(0);
  });
}

async function smoke() {
  const checks = [];
  const check = (name, ok, detail) => {
    checks.push(ok);
    say(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? `: ${detail}` : ''}`);
  };
  const page = await fetch(new URL('/', stack.origin));
  const html = await page.text();
  check('the browser host serves the page', page.ok && html.includes('id="root"'), `HTTP ${page.status}`);
  const script = /src="([^"]+\.js)"/.exec(html)?.[1];
  const bundle = script ? await fetch(new URL(script, stack.origin)) : null;
  check('the page script is served', Boolean(bundle?.ok), script ?? 'no script in index.html');
  const { username, password, role } = USERS[1];
  const reply = await stack.bridge('cmd_login', { username, password });
  check(`sign-in as ${username} through the bridge`, reply.ok && reply.value?.username === username &&
    reply.value?.role === role, JSON.stringify(reply.ok ? reply.value : reply.error));
  const user = await stack.bridge('cmd_get_user');
  check('the signed-in user is known', user.ok && user.value?.username === username,
    JSON.stringify(user.ok ? user.value : user.error));
  const failed = checks.filter((ok) => !ok).length;
  say(failed ? `smoke check failed (${failed} of ${checks.length})` : `smoke check passed (${checks.length} checks)`);
  return failed ? 1 : 0;
}

try {
  const desktop = mode === 'window' ? 'window' : 'host';
  const control = offerUpdate ? { update: { version: '0.7.0' } } : null;
  stack = await startStack({ desktop, secretService: false, control, log: say });
  say(`simulated Windows machine in ${stack.paths.machine} (its tool runs: invocations.jsonl)`);
  if (mode === 'smoke') {
    await stop(await smoke());
  } else if (mode === 'window') {
    say('the Halvoro window is starting');
    printUsers();
    printHints();
    endWithApp();
  } else {
    printUsers();
    endWithApp();
    if (process.env.DISPLAY && fs.existsSync(CHROMIUM)) {
      const profile = path.join(stack.paths.dir, 'chromium');
      fs.mkdirSync(profile, { recursive: true });
      chromium = spawn(CHROMIUM, [`--app=${stack.url}`, `--user-data-dir=${profile}`, '--no-first-run',
        '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--disable-features=Translate', '--lang=es', '--window-size=960,720',
        // Chromium refuses to run as root inside its sandbox (containers, CI machines).
        ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
      { stdio: ['ignore', 'ignore', fs.openSync(path.join(stack.paths.logs, 'chromium.log'), 'w')] });
      say('the page is open in Chromium; close it or press Ctrl-C to stop');
      chromium.on('exit', (code) => {
        say(`Chromium ended (${code ?? 'signal'})`);
        stop(0);
      });
    } else {
      say(`${process.env.DISPLAY ? 'no Chromium' : 'no display'}: open ${stack.url} in a browser on this machine`);
    }
    say(`the tray's menu: POST {"menu": "quit"} (or "connect", "disconnect") to ${stack.origin}/__dev/tray ` +
      `with the header X-Halvoro-Token: ${stack.token}`);
    printHints();
  }
} catch (error) {
  say(`error: ${error.message}`);
  await stop(1);
}
