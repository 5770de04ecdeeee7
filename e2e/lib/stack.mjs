// One whole system in a temporary folder: the stand-in service, the simulated Windows machine,
// a private Secret Service and the demo build of the app (the browser host or the GTK window).
// The demo build names fixed loopback ports for the service, so only one stack runs at a
// time on a machine; startStack fails at once, naming the holder, while another process's
// stack runs or anything else holds one of those ports.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { FIXED_PORTS, describeProcess, takenPorts } from './ports.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD_DIR = path.join(ROOT, 'build/demo/src/app');
export const SERVICE_URL = 'http://127.0.0.1:47801';
export const IP_URL = 'http://127.0.0.1:47802';
export const USERS = [
  { username: 'admin', password: 'admin-demo', role: 'ADMIN' },
  { username: 'ana', password: 'ana-demo', role: 'USER' },
];
const EXECUTABLES = { host: 'halvoro-browser-host', window: 'halvoro' };
const LOCK_DIR = path.join(os.tmpdir(), 'halvoro-stack.lock');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls fn until it gives a truthy value; fails after timeoutMs with the last value or error.
export async function waitFor(fn, { timeoutMs = 10_000, intervalMs = 200, what = 'a condition' } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= end) {
      const detail = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${detail})`);
    }
    await sleep(intervalMs);
  }
}

export function missingBuild() {
  for (const name of Object.values(EXECUTABLES)) {
    if (!fs.existsSync(path.join(BUILD_DIR, name))) return `build/demo has no ${name}: run scripts/demo --build`;
  }
  return null;
}

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

// Whether a process that is not our child runs: one that has ended but waits for a parent
// that does not reap it counts as ended.
export function processRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// Waiting would only run into the scenario's time-out: a demo holds its stack until Ctrl-C.
function takeLock() {
  for (;;) {
    try {
      fs.mkdirSync(LOCK_DIR);
      fs.writeFileSync(path.join(LOCK_DIR, 'pid'), String(process.pid));
      fs.writeFileSync(path.join(LOCK_DIR, 'runner'), String(process.ppid));
      return;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
    const owner = Number(fs.readFileSync(path.join(LOCK_DIR, 'pid'), { encoding: 'utf8', flag: 'a+' }));
    if (!owner || !pidAlive(owner)) {
      fs.rmSync(LOCK_DIR, { recursive: true, force: true });
      continue;
    }
    let runner = 0;
    try {
      runner = Number(fs.readFileSync(path.join(LOCK_DIR, 'runner'), 'utf8'));
    } catch {
      // an older stack's lock
    }
    const hint = runner === process.ppid
      ? 'a test file of the same run: run the scenario files one at a time (node --test --test-concurrency=1)'
      : 'stop it first';
    throw new Error(`another Halvoro stack runs: ${describeProcess(owner)} holds ${LOCK_DIR} and the ports ` +
      `${FIXED_PORTS.join(' and ')}; ${hint}`);
  }
}

function releaseLock() {
  try {
    if (Number(fs.readFileSync(path.join(LOCK_DIR, 'pid'), 'utf8')) === process.pid) {
      fs.rmSync(LOCK_DIR, { recursive: true, force: true });
    }
  } catch {
    // already gone
  }
}

// Starts a program and waits for a line of its standard output that matches; its output is
// kept in a log file of the stack.
function startProcess(command, args, { env, log, ready, timeoutMs = 20_000, group = false }) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: group });
  const out = fs.createWriteStream(log);
  let buffered = '';
  let exited = null;
  const lines = [];
  child.halvoroGroup = group;
  const promise = new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new Error(`${path.basename(command)} gave no ready line within ${timeoutMs} ms (log: ${log})`));
    }, timeoutMs);
    child.stdout.on('data', (chunk) => {
      out.write(chunk);
      buffered += chunk;
      let newline;
      while ((newline = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, newline);
        buffered = buffered.slice(newline + 1);
        lines.push(line);
        const match = ready.exec(line);
        if (match) {
          clearTimeout(timer);
          resolve(match);
        }
      }
    });
    child.stderr.on('data', (chunk) => {
      out.write(chunk);
      lines.push(...String(chunk).split('\n').filter(Boolean));
    });
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('exit', (code, signal) => {
      exited = { code, signal };
      clearTimeout(timer);
      reject(new Error(`${path.basename(command)} ended (${signal ?? code}) before it was ready: ${lines.slice(-5).join(' | ')}`));
    });
  });
  return { child, ready: promise, lines, exited: () => exited };
}

// A program started in a process group of its own is stopped with the tools it is running,
// so that none of them writes into the stack's folder after it is gone.
async function stopProcess(child, timeoutMs = 5_000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  const signal = (name) => {
    try {
      if (child.halvoroGroup) process.kill(-child.pid, name);
      else child.kill(name);
    } catch {
      // already ended
    }
  };
  signal('SIGTERM');
  const timer = setTimeout(() => signal('SIGKILL'), timeoutMs);
  await gone;
  clearTimeout(timer);
  if (child.halvoroGroup) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // the group has ended
    }
  }
}

async function stopRestarted(pid, group, timeoutMs = 5_000) {
  const signal = (target, name) => {
    try {
      process.kill(target, name);
    } catch {
      // already ended
    }
  };
  if (processRunning(pid)) {
    signal(pid, 'SIGTERM');
    const end = Date.now() + timeoutMs;
    while (processRunning(pid) && Date.now() < end) await sleep(50);
    signal(pid, 'SIGKILL');
  }
  if (group) signal(-group, 'SIGKILL');
}

function startSecretService(dir) {
  const out = path.join(dir, 'secret-service.env');
  execFileSync('bash', ['-c', `source "$1" && start_secret_service && printf '%s\\n' \
      "$DBUS_SESSION_BUS_ADDRESS" "$HALVORO_SECRET_BUS_PID" "$HALVORO_SECRET_KEYRING_PID" "$HALVORO_SECRET_HOME" >"$2"`,
  'secret-service', path.join(ROOT, 'scripts/lib/secret-service.sh'), out], { stdio: ['ignore', 'ignore', 'inherit'] });
  const [address, busPid, keyringPid, home] = fs.readFileSync(out, 'utf8').split('\n');
  return { address, pids: [Number(keyringPid), Number(busPid)], home };
}

function stopSecretService(secrets) {
  for (const pid of secrets.pids) {
    try {
      if (pid) process.kill(pid, 'SIGTERM');
    } catch {
      // already ended
    }
  }
  fs.rmSync(secrets.home, { recursive: true, force: true });
}

function readJsonLines(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

async function post(url, body, headers = {}) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, text, json: () => JSON.parse(text) };
}

// options:
//   desktop        'host' (default) or 'window' (needs DISPLAY)
//   secretService  true (default): a private one for this stack; false: use the environment's
//   switches       the simulated machine's switches at start ({udpBlocked: true}, ...)
//   serviceArgs    more options for the stand-in service
//   control        a body for the service's /__control before the app starts (an update offer
//                  must be there before the page's one check)
//   log            where the stack says what it does (default: nothing)
export async function startStack(options = {}) {
  const { desktop = 'host', secretService = true, switches = {}, serviceArgs = [], control = null,
    log = () => {} } = options;
  const broken = missingBuild();
  if (broken) throw new Error(broken);
  takeLock();
  const taken = await takenPorts().catch((error) => `the fixed ports could not be checked: ${error.message}`);
  if (taken) {
    releaseLock();
    throw new Error(taken);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'halvoro-stack-'));
  const paths = {
    dir,
    app: path.join(dir, 'app'),
    system: path.join(dir, 'System32'),
    machine: path.join(dir, 'machine'),
    service: path.join(dir, 'service'),
    appData: path.join(dir, 'appdata'),
    temp: path.join(dir, 'temp'),
    logs: path.join(dir, 'logs'),
  };
  paths.installerLog = path.join(paths.logs, 'installer.log');
  for (const folder of [paths.app, paths.machine, paths.service, paths.appData, paths.temp, paths.logs]) {
    fs.mkdirSync(folder, { recursive: true });
  }
  const stack = { paths, desktop, secrets: null, service: null, app: null, appRuns: 0 };
  try {
    // The program finds its tools in resources/bin beside its own executable: a copy of its own.
    for (const name of Object.values(EXECUTABLES)) {
      fs.copyFileSync(path.join(BUILD_DIR, name), path.join(paths.app, name));
      fs.chmodSync(path.join(paths.app, name), 0o755);
    }
    execFileSync(path.join(ROOT, 'tools/windows-sim/install.sh'),
      [paths.system, path.join(paths.app, 'resources/bin'), paths.machine], { stdio: 'inherit' });
    setSwitches(paths.machine, switches);
    if (secretService) stack.secrets = startSecretService(dir);

    stack.serviceArgs = serviceArgs;
    Object.assign(stack, api(stack));
    await stack.startService();
    if (control) await stack.control(control);
    log(`stand-in service on ${SERVICE_URL}, public IP and location on ${IP_URL}`);
    await stack.startApp();
    return stack;
  } catch (error) {
    await stopStack(stack);
    throw error;
  }
}

function setSwitches(machineDir, switches) {
  const file = path.join(machineDir, 'switches.json');
  let current = {};
  try {
    current = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    // none yet
  }
  for (const [key, value] of Object.entries(switches)) {
    if (value === undefined || value === null) delete current[key];
    else current[key] = value;
  }
  fs.writeFileSync(file, JSON.stringify(current, null, 2) + '\n');
}

function appEnv(stack) {
  const env = { ...process.env };
  env.HALVORO_SYSTEM_DIR = stack.paths.system;
  env.APPDATA = stack.paths.appData;
  env.TMPDIR = stack.paths.temp;
  // The stand-in installer the updater starts records its arguments here and, given "/R",
  // starts this program again once it has ended.
  env.HALVORO_INSTALLER_LOG = stack.paths.installerLog;
  env.HALVORO_INSTALLER_PROGRAM = path.join(stack.paths.app, EXECUTABLES[stack.desktop]);
  if (stack.secrets) env.DBUS_SESSION_BUS_ADDRESS = stack.secrets.address;
  if (stack.desktop === 'host') delete env.DISPLAY;
  return env;
}

function setAddress(stack, url) {
  const parsed = new URL(url);
  stack.url = url;
  stack.origin = parsed.origin;
  stack.token = new URLSearchParams(parsed.hash.slice(1)).get('token');
}

function api(stack) {
  const { paths } = stack;
  // The stand-in installer's lines of one kind, after its time stamp and version.
  const installerLog = (kind) => {
    if (!fs.existsSync(paths.installerLog)) return [];
    return fs.readFileSync(paths.installerLog, 'utf8').split('\n').flatMap((line) => {
      const at = line.indexOf(`${kind} `);
      return at < 0 ? [] : [{ args: line.slice(at + kind.length + 1).split(' ').filter(Boolean) }];
    });
  };
  return {
    // The service keeps its users and sessions in its state folder across a restart.
    async startService() {
      if (stack.stopped) throw new Error('the stack has been stopped');
      stack.serviceRuns = (stack.serviceRuns ?? 0) + 1;
      const service = startProcess(process.execPath, [path.join(ROOT, 'tools/standin-service/server.mjs'),
        '--state', paths.service, '--machine', paths.machine,
        '--update-key', path.join(ROOT, 'build/demo-keys/update.key'), ...stack.serviceArgs],
      { env: process.env, log: path.join(paths.logs, `service-${stack.serviceRuns}.log`),
        ready: /^HALVORO_SERVICE_URL=(\S+)/ });
      stack.service = service;
      await service.ready;
    },
    async stopService() {
      if (stack.service) await stopProcess(stack.service.child);
      stack.service = null;
    },
    // The app, started again in the same machine, service and keyring (a restart).
    async startApp() {
      // A scenario abandoned at its time-out must not start a program into a removed folder.
      if (stack.stopped) throw new Error('the stack has been stopped');
      stack.appRuns += 1;
      const log = path.join(paths.logs, `app-${stack.appRuns}.log`);
      const exe = path.join(paths.app, EXECUTABLES[stack.desktop]);
      if (stack.desktop === 'host') {
        const app = startProcess(exe, ['--port', '0'],
          { env: appEnv(stack), log, ready: /^HALVORO_URL=(\S+)/, group: true });
        stack.app = app;
        const [, url] = await app.ready;
        setAddress(stack, url);
      } else {
        const child = spawn(exe, [], { env: appEnv(stack), detached: true,
          stdio: ['ignore', fs.openSync(log, 'w'), fs.openSync(log, 'a')] });
        child.halvoroGroup = true;
        stack.app = { child, exited: () => (child.exitCode ?? child.signalCode) };
      }
    },
    async stopApp() {
      if (stack.app) await stopProcess(stack.app.child);
      stack.app = null;
    },
    async restartApp() {
      await stack.stopApp();
      await stack.startApp();
    },
    // The program started once more while the app runs, in the same folders; its exit status.
    async startAppAgain({ timeoutMs = 20_000 } = {}) {
      if (stack.stopped) throw new Error('the stack has been stopped');
      const log = path.join(paths.logs, 'app-again.log');
      const exe = path.join(paths.app, EXECUTABLES[stack.desktop]);
      const child = spawn(exe, stack.desktop === 'host' ? ['--port', '0'] : [], { env: appEnv(stack),
        stdio: ['ignore', fs.openSync(log, 'w'), fs.openSync(log, 'a')] });
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          child.kill('SIGKILL');
          reject(new Error(`the second start did not end within ${timeoutMs} ms`));
        }, timeoutMs);
        child.once('exit', (code, signal) => {
          clearTimeout(timer);
          resolve(code ?? signal);
        });
      });
    },
    // One call through the bridge, as the page makes it; origin defaults to the page's own.
    async bridge(cmd, args = {}, { origin = stack.origin, token = stack.token } = {}) {
      const headers = { 'X-Halvoro-Token': token };
      if (origin !== null) headers.Origin = origin;
      const reply = await post(`${stack.origin}/__bridge`, { id: 1, cmd, args }, headers);
      if (reply.status !== 200) throw new Error(`bridge answered ${reply.status}: ${reply.text}`);
      return reply.json();
    },
    async window() {
      const response = await fetch(`${stack.origin}/__dev/window?token=${encodeURIComponent(stack.token)}`);
      return response.json();
    },
    async tray(body) {
      return post(`${stack.origin}/__dev/tray`, body, { 'X-Halvoro-Token': stack.token });
    },
    // The window's close button.
    async closeWindow() {
      return (await post(`${stack.origin}/__dev/close`, {}, { 'X-Halvoro-Token': stack.token })).json();
    },
    async control(body) {
      return (await post(`${SERVICE_URL}/__control`, body)).json();
    },
    switches(values) {
      setSwitches(paths.machine, values);
    },
    machine() {
      const file = path.join(paths.machine, 'machine.json');
      return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
    },
    invocations() {
      return readJsonLines(path.join(paths.machine, 'invocations.jsonl'));
    },
    requests() {
      return readJsonLines(path.join(paths.service, 'requests.jsonl'));
    },
    // The arguments of each start of the stand-in installer, one list per start.
    installerRuns() {
      return installerLog(' installer').map(({ args }) => args);
    },
    // Each program the stand-in installer started again ("/R"): its pid and arguments.
    restarts() {
      return installerLog(' restarted').map(({ args: [pid, ...args] }) => ({ pid: Number(pid), args }));
    },
    // Waits for the installer to start the program again; for the browser host also for its
    // address, which then is the stack's. The restarted program ends with the stack.
    async restartedApp({ timeoutMs = 40_000 } = {}) {
      const [restart] = await waitFor(() => stack.restarts().length && stack.restarts(),
        { timeoutMs, what: 'the installer to start the program again' });
      if (stack.desktop === 'host') {
        // It writes to the output the installer had from the first program.
        const [, url] = await waitFor(() => stack.app.lines.map((line) => /^HALVORO_URL=(\S+)/.exec(line))
          .filter(Boolean)[1], { timeoutMs: 20_000, what: 'the restarted browser host\'s address' });
        setAddress(stack, url);
      }
      return restart;
    },
    settingsFile() {
      const file = path.join(paths.appData, 'Halvoro', 'settings.json');
      return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
    },
    stop: () => stopStack(stack),
  };
}

export async function stopStack(stack) {
  stack.stopped = true;
  try {
    if (stack.app) await stopProcess(stack.app.child);
    // A program the stand-in installer started again, with the tools it runs (the group of the
    // first program, which it is in).
    for (const { pid } of stack.restarts?.() ?? []) await stopRestarted(pid, stack.app?.child.pid);
    stack.app = null;
    // A relay client the app left running belongs to this stack's machine.
    try {
      const relay = JSON.parse(fs.readFileSync(path.join(stack.paths.machine, 'machine.json'), 'utf8')).relay;
      if (relay?.pid && pidAlive(relay.pid)) process.kill(relay.pid, 'SIGTERM');
    } catch {
      // no machine state
    }
    if (stack.service) await stopProcess(stack.service.child);
    stack.service = null;
    if (stack.secrets) stopSecretService(stack.secrets);
    stack.secrets = null;
  } finally {
    if (!process.env.HALVORO_KEEP_STACK) fs.rmSync(stack.paths.dir, { recursive: true, force: true });
    releaseLock();
  }
}
