// The stack of scripts/demo (which builds the programs and starts the private Secret Service
// first): node e2e/lib/demo.mjs window|browser|smoke [--update]
//   window    the GTK window
//   browser   the browser host, opened in Chromium's app mode when a display is set and
//             Chromium is installed
//   smoke     the browser host without a display: checks that the page is served and that a
//             sign-in through the bridge works, then ends with status 0 or 1
//   --update  the stand-in service offers version 0.7.0 before the page's one check; with
//             smoke, the check goes on through the update and the installer's restart
// The demo ends when the app ends (closing the window with "Mantener en segundo plano" off,
// the tray's "Salir"), when Chromium is closed, or on Ctrl-C. After an installed update it
// follows the program the stand-in installer starts again (in the browser mode Chromium opens
// on its new address).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, SERVICE_URL, USERS, processRunning, sleep, startStack, waitFor } from './stack.mjs';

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
  say('to see the relay route, block UDP before connecting (the connect then takes about 20 s, longer on a busy machine):');
  say(`  node ${sim} --state ${stack.paths.machine} --set udpBlocked=true`);
  say(`  and --unset udpBlocked to undo it; either counts from the next connect`);
  if (offerUpdate) {
    say('the update banner downloads and installs version 0.7.0; the app then ends and the stand-in ' +
      'installer starts it again');
  } else say('to see the update banner, run scripts/demo --update');
  say(`stand-in service: ${SERVICE_URL}/__control switches faults (see tools/standin-service/README.md)`);
  say('the demo ends with the app (the window closed with "Mantener en segundo plano" off, the tray\'s ' +
    '"Salir") or on Ctrl-C');
}

// The browser host's stand-in for the tray icon.
function printTrayHint() {
  say(`the tray's menu: POST to ${stack.origin}/__dev/tray with the header X-Halvoro-Token: ${stack.token}`);
  say('  and the body {"menu": "show"} ("Mostrar ventana"), {"menu": "connect"} ("Conectar VPN"), ' +
    '{"menu": "disconnect"} ("Desconectar VPN") or {"menu": "quit"} ("Salir"), for instance');
  say(`  curl -X POST -H 'X-Halvoro-Token: ${stack.token}' -d '{"menu": "show"}' ${stack.origin}/__dev/tray`);
}

// Opens the page in Chromium's app mode; closing Chromium ends the demo.
function openChromium() {
  const profile = path.join(stack.paths.dir, `chromium-${Date.now()}`);
  fs.mkdirSync(path.join(profile, 'Default'), { recursive: true });
  // The page is Spanish and the browser's language that of the machine: no offer to translate
  // it (no switch turns that off).
  fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify({ translate: { enabled: false } }));
  const child = spawn(CHROMIUM, [`--app=${stack.url}`, `--user-data-dir=${profile}`, '--no-first-run',
    '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--window-size=960,720',
    // Chromium refuses to run as root inside its sandbox (containers, CI machines); --test-type
    // keeps its warning bar about that switch off the page.
    ...(process.getuid?.() === 0 ? ['--no-sandbox', '--test-type'] : [])],
  { stdio: ['ignore', 'ignore', fs.openSync(path.join(stack.paths.logs, 'chromium.log'), 'a')] });
  child.on('exit', (code) => {
    if (chromium !== child) return;
    say(`Chromium ended (${code ?? 'signal'})`);
    stop(0);
  });
  chromium = child;
}

// Whatever ends the app ends the demo, but for an installed update: the stand-in installer
// starts the program again, and the demo follows that one.
function endWithApp() {
  stack.app.child.on('exit', async (code) => {
    say(`the app ended (${code ?? 'signal'})`);
    if (!(await installerStarted())) return stop(0);
    try {
      say('the stand-in installer starts the app again once this one has gone');
      const { pid } = await stack.restartedApp();
      say(`the app runs again (pid ${pid})${mode === 'window' ? ': its window opens' : ` on ${stack.url}`}`);
      if (mode !== 'window') {
        if (chromium) {
          const old = chromium;
          openChromium();
          old.kill('SIGTERM');
        }
        printTrayHint();
      }
      while (processRunning(pid)) await sleep(500);
      say('the app ended');
      await stop(0);
    } catch (error) {
      say(`error: ${error.message}`);
      await stop(1);
    }
  });
}

// An installer downloaded in full is checked and started just before the app ends: its first
// line follows soon after.
async function installerStarted() {
  const downloaded = stack.requests().some((r) => r.method === 'GET' && r.path.endsWith('-setup.exe') && r.status === 200);
  if (!downloaded) return false;
  return waitFor(() => stack.installerRuns().some((args) => args.includes('/R')), { timeoutMs: 5_000 })
    .catch(() => false);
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
  if (offerUpdate) await smokeUpdate(check);
  const failed = checks.filter((ok) => !ok).length;
  say(failed ? `smoke check failed (${failed} of ${checks.length})` : `smoke check passed (${checks.length} checks)`);
  return failed ? 1 : 0;
}

// The update banner's calls, made through the bridge: check, download (its progress goes to no
// page), the page's preparation and the install; the app ends, and the stand-in installer
// starts it again.
async function smokeUpdate(check) {
  const shown = (reply) => JSON.stringify(reply.ok ? reply.value : reply.error);
  const found = await stack.bridge('shell.updater.check');
  check('version 0.7.0 is offered', found.ok && found.value?.version === '0.7.0', shown(found));
  if (!found.ok || !found.value) return;
  const { rid } = found.value;
  const download = await stack.bridge('shell.updater.download', { rid, onEvent: 1 });
  check('it is downloaded and its signature verifies', download.ok, shown(download));
  const prepared = await stack.bridge('cmd_prepare_update');
  check('the page\'s preparation', prepared.ok, shown(prepared));
  if (!download.ok || !prepared.ok) return;
  const ended = new Promise((resolve) => stack.app.child.once('exit', (code, signal) => resolve(code ?? signal)));
  // The program may end before it answers.
  await stack.bridge('shell.updater.install', { rid }).catch(() => {});
  const code = await Promise.race([ended, sleep(15_000).then(() => 'still running after 15 s')]);
  check('the installer starts and the app ends', code === 0, `status ${code}`);
  if (code !== 0) return;
  try {
    const { pid, args } = await stack.restartedApp();
    const page = await fetch(new URL('/', stack.origin));
    check('the installer starts the app again, which serves the page',
      page.ok && (await page.text()).includes('id="root"'), `pid ${pid}, arguments ${args.join(' ')}, HTTP ${page.status}`);
  } catch (error) {
    check('the installer starts the app again, which serves the page', false, error.message);
  }
}

try {
  const desktop = mode === 'window' ? 'window' : 'host';
  const control = offerUpdate ? { update: { version: '0.7.0' } } : null;
  stack = await startStack({ desktop, secretService: false, control, log: say });
  say(`simulated Windows machine in ${stack.paths.machine} (its tool runs: invocations.jsonl)`);
  say(`logs in ${stack.paths.logs} (the app's output: app-1.log); ${stack.paths.dir} goes when the demo ` +
    `ends${process.env.HALVORO_KEEP_STACK ? ', but HALVORO_KEEP_STACK is set: it stays' : ' unless HALVORO_KEEP_STACK=1 is set'}`);
  if (mode === 'smoke') {
    await stop(await smoke());
  } else if (mode === 'window') {
    say('the Halvoro window is starting');
    // GtkStatusIcon shows only where a system tray (XEmbed) host runs.
    say('closed while "Mantener en segundo plano" is on, it hides in the tray icon, which only a tray host ' +
      '(a desktop panel, or Debian\'s trayer) shows; a second start shows it again:');
    say(`  APPDATA=${stack.paths.appData} ${path.join(stack.paths.app, 'halvoro')}`);
    printUsers();
    printHints();
    endWithApp();
  } else {
    printUsers();
    endWithApp();
    if (process.env.DISPLAY && fs.existsSync(CHROMIUM)) {
      openChromium();
      say('the page is open in Chromium; close it or press Ctrl-C to stop');
    } else {
      say(`${process.env.DISPLAY ? 'no Chromium' : 'no display'}: open ${stack.url} in a browser on this machine`);
    }
    printTrayHint();
    printHints();
  }
} catch (error) {
  say(`error: ${error.message}`);
  await stop(1);
}
