// The simulated machine's state: one JSON file per concern in the state folder, written
// atomically (temporary file + rename) so that readers without the lock never see half a
// file. Writers take a lock folder, since the client runs several tools at once (a status
// poll while a connect is installing).
import fs from 'node:fs';
import path from 'node:path';

export const MACHINE_FILE = 'machine.json';
export const SWITCHES_FILE = 'switches.json';
export const LOG_FILE = 'invocations.jsonl';
export const INSTALL_FILE = 'install.json';
export const LOCK_DIR = 'machine.lock';

export const RELAY_ENDPOINT = '127.0.0.1:58062';
// WireGuard re-keys every two minutes while traffic flows.
const REKEY_SECONDS = 120;
const INITIATION_BYTES = 148;
const INITIATION_EVERY_MS = 5000;

export const DEFAULT_SWITCHES = {
  udpBlocked: false, // only the relay's loopback endpoint gets a handshake
  noGateway: false, // the gateway script prints nothing
  gateway: '192.168.1.1',
  serviceStops: false, // an installed tunnel service stops right after starting
  installNoService: false, // the install exits 0 but no service appears
  runningAfterQueries: 1, // sc queries answered START_PENDING before RUNNING
  fail: {}, // "tool[ word]" -> exit code or {code, stdout, stderr, after}
};

// Tests pin the clock with HALVORO_SIM_NOW (milliseconds since the epoch).
export function nowMs() {
  const pinned = process.env.HALVORO_SIM_NOW;
  return pinned ? Number(pinned) : Date.now();
}

export function emptyMachine() {
  return { services: {}, interfaces: [], routes: [], firewallRules: [], registry: {}, relay: null };
}

function readJson(file, fallback) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    if (error.code === 'ENOENT') return fallback;
    throw new Error(`${file}: ${error.message}`);
  }
}

export function writeJsonAtomic(file, value) {
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify(value, null, 2) + '\n');
  fs.renameSync(tmp, file);
}

export function readMachine(dir) {
  return { ...emptyMachine(), ...readJson(path.join(dir, MACHINE_FILE), {}) };
}

export function readSwitches(dir) {
  return { ...DEFAULT_SWITCHES, ...readJson(path.join(dir, SWITCHES_FILE), {}) };
}

export function readInstall(dir) {
  return readJson(path.join(dir, INSTALL_FILE), null);
}

const sleeper = new Int32Array(new SharedArrayBuffer(4));
const LOCK_STALE_MS = 10000;

// Runs fn(machine) under the lock and stores what it leaves in `machine`.
export function withMachine(dir, fn) {
  const lock = path.join(dir, LOCK_DIR);
  const deadline = Date.now() + LOCK_STALE_MS * 2;
  for (;;) {
    try {
      fs.mkdirSync(lock);
      break;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
      try {
        // A holder that was killed mid-write leaves its lock behind.
        if (Date.now() - fs.statSync(lock).mtimeMs > LOCK_STALE_MS) fs.rmdirSync(lock);
      } catch {}
      if (Date.now() > deadline) throw new Error(`state lock ${lock} is held`);
      Atomics.wait(sleeper, 0, 0, 5);
    }
  }
  try {
    const machine = readMachine(dir);
    const result = fn(machine);
    writeJsonAtomic(path.join(dir, MACHINE_FILE), machine);
    return result;
  } finally {
    fs.rmdirSync(lock);
  }
}

export function appendLog(dir, entry) {
  fs.appendFileSync(path.join(dir, LOG_FILE), JSON.stringify(entry) + '\n');
}

export function processAlive(pid) {
  if (!pid) return false;
  try {
    process.kill(pid, 0);
  } catch (error) {
    return error.code === 'EPERM';
  }
  // A reused pid belongs to some other program.
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('sim.mjs');
  } catch {
    return true;
  }
}

export function relayRunning(machine) {
  return Boolean(machine.relay && processAlive(machine.relay.pid));
}

// The WireGuard configuration text as WireGuard reads it: sections of key = value lines.
export function parseConfig(text) {
  const sections = [];
  let current = null;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.replace(/#.*/, '').trim();
    if (!line) continue;
    const header = /^\[(\w+)\]$/.exec(line);
    if (header) {
      current = { name: header[1].toLowerCase(), values: {} };
      sections.push(current);
      continue;
    }
    const eq = line.indexOf('=');
    if (!current || eq < 0) throw new Error(`Line unrecognized: '${raw.trim()}'`);
    const key = line.slice(0, eq).trim().toLowerCase();
    const value = line.slice(eq + 1).trim();
    current.values[key] = current.values[key] ? `${current.values[key]}, ${value}` : value;
  }
  const iface = sections.find((s) => s.name === 'interface');
  if (!iface || !iface.values.privatekey) throw new Error('An interface must have a private key');
  return { interface: iface.values, peers: sections.filter((s) => s.name === 'peer').map((s) => s.values) };
}

// Whether datagrams to this endpoint get an answer on this machine.
export function endpointReachable(endpoint, machine, switches) {
  if (!endpoint) return false;
  if (endpoint === RELAY_ENDPOINT) return relayRunning(machine);
  return !switches.udpBlocked;
}

function tunnelServices(machine) {
  return Object.entries(machine.services).filter(([name]) => name.startsWith('WireGuardTunnel$'));
}

// The first peer's counters as `wg show` reports them, for a RUNNING service.
export function peerStats(service, machine, switches, now = nowMs()) {
  const peer = service.peers[0];
  if (!peer) return null;
  const reachable = endpointReachable(peer.endpoint, machine, switches);
  let since = service.runningSince ?? now;
  if (peer.endpoint === RELAY_ENDPOINT && machine.relay) since = Math.max(since, machine.relay.startedAt);
  const elapsed = Math.max(0, now - since);
  if (!reachable) {
    // Only handshake initiations go out, and nothing comes back.
    return { handshake: 0, rx: 0, tx: INITIATION_BYTES * (1 + Math.floor(elapsed / INITIATION_EVERY_MS)) };
  }
  const sinceSeconds = Math.floor(since / 1000);
  const upSeconds = Math.floor(elapsed / 1000);
  return {
    handshake: sinceSeconds + Math.floor(upSeconds / REKEY_SECONDS) * REKEY_SECONDS,
    rx: 92 + Math.floor(elapsed * 1.9),
    tx: INITIATION_BYTES + Math.floor(elapsed * 0.7),
  };
}

// True while a tunnel service runs and its first peer gets answers: then the machine's
// traffic leaves through the VPN server, which the stand-in service's IP echo reflects.
export function tunnelCarriesTraffic(dir, now = nowMs()) {
  const machine = readMachine(dir);
  const switches = readSwitches(dir);
  return tunnelServices(machine).some(([, service]) => {
    if (service.state !== 'RUNNING') return false;
    const stats = peerStats(service, machine, switches, now);
    return Boolean(stats && stats.handshake);
  });
}
