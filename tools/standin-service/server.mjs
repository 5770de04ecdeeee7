#!/usr/bin/env node
// Stand-in for Halvoro's service, for development and tests: the service API with cookie
// sessions, per-user WireGuard configurations, the update manifest and installer, a
// public-IP echo and an ipapi-style geolocation answer, with faults switchable at run time.
// Everything listens on 127.0.0.1 only. See README.md for the options and interfaces.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { readSecretKey, sign, generateKeyPair } from './minisign.mjs';
import { tunnelCarriesTraffic } from '../windows-sim/machine.mjs';

const SEED_USERS = [
  { id: '1', username: 'admin', password: 'admin-demo', role: 'ADMIN' },
  { id: '2', username: 'ana', password: 'ana-demo', role: 'USER' },
];
const SESSION_MAX_AGE = 30 * 24 * 3600;

const LOCATIONS = {
  home: { city: 'Madrid', region: 'Madrid', region_code: 'MD', country_code: 'ES', country_code_iso3: 'ESP',
    country_name: 'Spain', latitude: 40.4168, longitude: -3.7038, timezone: 'Europe/Madrid', utc_offset: '+0100',
    asn: 'AS3352', org: 'Telefonica de Espana SAU' },
  vpn: { city: 'Amsterdam', region: 'North Holland', region_code: 'NH', country_code: 'NL', country_code_iso3: 'NLD',
    country_name: 'Netherlands', latitude: 52.3676, longitude: 4.9041, timezone: 'Europe/Amsterdam', utc_offset: '+0100',
    asn: 'AS64500', org: 'Halvoro VPN' },
};

const DEFAULT_ERRORS = {
  400: 'Solicitud no válida',
  401: 'Sesión no válida',
  403: 'Sin permiso',
  404: 'No encontrado',
  409: 'Conflicto',
  429: 'Demasiadas solicitudes',
  500: 'Error interno del servidor',
  503: 'Servicio no disponible',
};
const NOT_JSON_BODY = '<html><body><h1>502 Bad Gateway</h1></body></html>\n';

export function parseOptions(argv) {
  const { values } = parseArgs({
    args: argv,
    options: {
      port: { type: 'string', default: '47801' },
      'ip-port': { type: 'string', default: '47802' },
      'geo-port': { type: 'string' },
      state: { type: 'string' },
      machine: { type: 'string' },
      'update-key': { type: 'string' },
      'update-dir': { type: 'string' },
      'offer-update': { type: 'string' },
      'public-base': { type: 'string' },
      'server-endpoint': { type: 'string', default: '203.0.113.10:51820' },
      'home-ip': { type: 'string', default: '198.51.100.23' },
      'vpn-ip': { type: 'string', default: '203.0.113.10' },
      quiet: { type: 'boolean', default: false },
    },
  });
  return values;
}

const readJson = (file, fallback) => {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    if (error.code === 'ENOENT') return fallback;
    throw new Error(`${file}: ${error.message}`);
  }
};
const writeJson = (file, value) => {
  fs.writeFileSync(`${file}.tmp`, JSON.stringify(value, null, 2) + '\n');
  fs.renameSync(`${file}.tmp`, file);
};

function x25519Pair() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('x25519');
  const raw = (key) => Buffer.from(key.export({ format: 'jwk' })[key.type === 'private' ? 'd' : 'x'], 'base64url').toString('base64');
  return { privateKey: raw(privateKey), publicKey: raw(publicKey) };
}

function parseCookies(header) {
  const cookies = {};
  for (const piece of String(header ?? '').split(';')) {
    const eq = piece.indexOf('=');
    if (eq > 0) cookies[piece.slice(0, eq).trim()] = piece.slice(eq + 1).trim();
  }
  return cookies;
}

const safeEqual = (a, b) => {
  const ha = crypto.createHash('sha256').update(String(a)).digest();
  const hb = crypto.createHash('sha256').update(String(b)).digest();
  return crypto.timingSafeEqual(ha, hb);
};

function json(status, value, headers = {}) {
  return { status, headers: { 'Content-Type': 'application/json; charset=utf-8', ...headers }, body: JSON.stringify(value) };
}
const errorReply = (status, text = DEFAULT_ERRORS[status] ?? `HTTP ${status}`) => json(status, { error: text });
const userInfo = (u) => ({ id: u.id, username: u.username, role: u.role });

// The key a fault is filed under: "METHOD /path" with the user id written as {id}.
export function routeKey(method, pathname) {
  return `${method} ${pathname.replace(/^\/api\/config\/[^/]+/, '/api/config/{id}')}`;
}

const shellQuote = (text) => `'${text.replace(/'/g, "'\\''")}'`;

// The stand-in installer: a shell script that records each run in $HALVORO_INSTALLER_LOG and
// installs nothing. The release then counts as installed, so the offer is withdrawn (the
// program that comes back is still the old build, which would be offered it again). With
// "/R", as a real installer, it starts the program it installs ($HALVORO_INSTALLER_PROGRAM)
// again with the arguments after "/ARGS" once no process runs it any more (at most 30 s),
// recording the new process.
export function installerScript(version, offerFile) {
  return `#!/bin/sh
# Halvoro ${version} stand-in installer: records that it ran, installs nothing.
log="\${HALVORO_INSTALLER_LOG:-/dev/null}"
stamp() { date -u +%Y-%m-%dT%H:%M:%SZ; }
echo "$(stamp) Halvoro ${version} installer $*" >> "$log"
rm -f ${shellQuote(offerFile)}
case " $* " in *" /R "*) ;; *) exit 0 ;; esac
gave_up() { echo "$(stamp) Halvoro ${version} gave up: $*" >> "$log"; exit 1; }
program=$(readlink -f "\${HALVORO_INSTALLER_PROGRAM:-}")
[ -n "\${HALVORO_INSTALLER_PROGRAM:-}" ] && [ -x "$program" ] || gave_up "no program to start again (HALVORO_INSTALLER_PROGRAM)"
while [ $# -gt 0 ] && [ "$1" != /ARGS ]; do shift; done
[ $# -gt 0 ] && shift
# An ended process that waits to be reaped has no program any more.
running() {
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$program" ] && return 0
  done
  return 1
}
tries=0
while running; do
  tries=$((tries + 1))
  [ $tries -le 300 ] || gave_up "$program did not end"
  sleep 0.1
done
echo "$(stamp) Halvoro ${version} restarted $$ $*" >> "$log"
exec "$program" "$@"
`;
}

export class StandinService {
  constructor(options) {
    this.options = options;
    this.stateDir = path.resolve(options.state ?? fs.mkdtempSync('/tmp/halvoro-service-'));
    fs.mkdirSync(this.stateDir, { recursive: true });
    this.files = {
      state: path.join(this.stateDir, 'service-state.json'),
      faults: path.join(this.stateDir, 'faults.json'),
      update: path.join(this.stateDir, 'update-offer.json'),
      log: path.join(this.stateDir, 'requests.jsonl'),
    };
    this.data = readJson(this.files.state, null) ?? {
      serverKeys: x25519Pair(),
      users: SEED_USERS.map((u) => ({ ...u })),
      sessions: {},
      configs: {},
      nextHost: 2,
    };
    this.save();
    this.updateKey = options['update-key'] ? readSecretKey(options['update-key']) : null;
    this.silent = new Set();
    this.servers = [];
    if (options['offer-update'] && !fs.existsSync(this.files.update)) this.setUpdate({ version: options['offer-update'] });
    this.release = null;
  }

  save() {
    writeJson(this.files.state, this.data);
  }

  log(entry) {
    fs.appendFileSync(this.files.log, JSON.stringify(entry) + '\n');
  }

  faults() {
    return readJson(this.files.faults, {});
  }

  // The fault for this request, consuming one of its `times` when it has a count.
  takeFault(method, pathname) {
    const faults = this.faults();
    const key = [`${method} ${pathname}`, routeKey(method, pathname)].find((k) => faults[k]);
    if (!key) return null;
    const fault = faults[key];
    if (fault.times !== undefined) {
      if (fault.times <= 1) delete faults[key];
      else faults[key] = { ...fault, times: fault.times - 1 };
      writeJson(this.files.faults, faults);
    }
    return { key, ...fault };
  }

  // ---- sessions and users --------------------------------------------------------------

  startSession(user) {
    const token = crypto.randomBytes(24).toString('base64url');
    this.data.sessions[token] = { userId: user.id, created: Date.now() };
    this.save();
    return [
      `session=${token}; Path=/; Max-Age=${SESSION_MAX_AGE}; HttpOnly; SameSite=Lax`,
      `csrf=${crypto.randomBytes(12).toString('hex')}; Path=/; SameSite=Lax`,
    ];
  }

  sessionUser(req) {
    const token = parseCookies(req.headers.cookie).session;
    const session = token && this.data.sessions[token];
    return session ? this.data.users.find((u) => u.id === session.userId) ?? null : null;
  }

  config(user) {
    const keys = this.data.configs[user.id];
    return [
      '[Interface]',
      `PrivateKey = ${keys.privateKey}`,
      `Address = ${keys.address}/32`,
      'DNS = 10.66.0.1',
      'MTU = 1420',
      '',
      '[Peer]',
      `PublicKey = ${this.data.serverKeys.publicKey}`,
      `Endpoint = ${this.options['server-endpoint']}`,
      'AllowedIPs = 0.0.0.0/0, ::/0',
      'PersistentKeepalive = 25',
      '',
    ].join('\n');
  }

  // ---- update --------------------------------------------------------------------------

  setUpdate(offer) {
    if (offer === null) {
      fs.rmSync(this.files.update, { force: true });
      this.release = null;
      return;
    }
    if (!offer.version) throw new Error('an update offer needs a version');
    if (!this.updateKey) throw new Error('no --update-key: nothing to sign the installer with');
    writeJson(this.files.update, offer);
    this.release = null;
  }

  // The offered release, built once per offer: installer bytes and manifest.
  currentRelease() {
    const offer = readJson(this.files.update, null);
    if (!offer) return null;
    if (this.release && JSON.stringify(this.release.offer) === JSON.stringify(offer)) return this.release;
    const file = `Halvoro_${offer.version}_x64-setup.exe`;
    const installer = Buffer.from(installerScript(offer.version, this.files.update));
    let signature;
    if (offer.tamper === 'garbage') signature = 'this is not a minisign signature';
    else {
      const key = offer.tamper === 'other-key' ? generateKeyPair() : this.updateKey;
      const signed = offer.tamper === 'bad-signature' ? Buffer.concat([installer, Buffer.from('#\n')]) : installer;
      signature = sign(key, signed, { fileName: file, prehashed: offer.prehashed !== false });
    }
    const url = `${this.publicBase}/downloads/${file}`;
    const manifest = { version: offer.version, notes: offer.notes ?? `Halvoro ${offer.version}`, pub_date: new Date().toISOString().replace(/\.\d+Z$/, 'Z') };
    if (offer.platform === 'top-level') Object.assign(manifest, { url, signature });
    else manifest.platforms = { [offer.platform ?? 'windows-x86_64']: { url, signature } };
    this.release = { offer, file, installer, manifest };
    return this.release;
  }

  downloads(pathname) {
    const dir = this.options['update-dir'];
    const name = decodeURIComponent(pathname.slice('/downloads/'.length));
    if (dir && /^[\w.-]+$/.test(name) && fs.existsSync(path.join(dir, name))) {
      const body = fs.readFileSync(path.join(dir, name));
      const type = name.endsWith('.json') ? 'application/json' : 'application/octet-stream';
      return { status: 200, headers: { 'Content-Type': type }, body };
    }
    const release = this.currentRelease();
    if (name === 'latest.json') return release ? json(200, release.manifest) : { status: 204, headers: {}, body: '' };
    if (release && name === release.file)
      return { status: 200, headers: { 'Content-Type': 'application/octet-stream' }, body: release.installer };
    return errorReply(404);
  }

  // ---- API -----------------------------------------------------------------------------

  api(req, pathname, body) {
    const method = req.method;
    if (pathname === '/api/auth' && method === 'POST') {
      let creds;
      try {
        creds = JSON.parse(body);
      } catch {
        return errorReply(400);
      }
      const user = this.data.users.find((u) => u.password && u.username === creds?.username);
      if (!user || typeof creds.password !== 'string' || !safeEqual(user.password, creds.password))
        return errorReply(401, 'Usuario o contraseña incorrectos');
      return json(200, userInfo(user), { 'Set-Cookie': this.startSession(user) });
    }
    if (pathname === '/api/auth' && method === 'DELETE') {
      const token = parseCookies(req.headers.cookie).session;
      if (token && this.data.sessions[token]) {
        delete this.data.sessions[token];
        this.save();
      }
      return json(200, { ok: true }, { 'Set-Cookie': ['session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax', 'csrf=; Path=/; Max-Age=0'] });
    }
    if (pathname === '/api/me' && method === 'GET') {
      const user = this.sessionUser(req);
      return user ? json(200, userInfo(user)) : errorReply(401, 'No has iniciado sesión');
    }
    if (pathname === '/api/guest' && method === 'POST') {
      const tag = crypto.randomBytes(4).toString('hex');
      const guest = { id: `guest-${tag}`, username: `invitado-${tag.slice(0, 4)}`, role: 'GUEST', expires: Date.now() + SESSION_MAX_AGE * 1000 };
      this.data.users.push(guest);
      return json(200, userInfo(guest), { 'Set-Cookie': this.startSession(guest) });
    }
    const m = /^\/api\/config\/([^/]+)(\/download)?$/.exec(pathname);
    if (m && ((m[2] && method === 'GET') || (!m[2] && method === 'POST'))) {
      const user = this.sessionUser(req);
      if (!user) return errorReply(401, 'No has iniciado sesión');
      const id = decodeURIComponent(m[1]);
      const owner = this.data.users.find((u) => u.id === id);
      if (!owner) return errorReply(404, 'Usuario no encontrado');
      if (owner.id !== user.id && user.role !== 'ADMIN') return errorReply(403);
      if (m[2]) {
        if (!this.data.configs[id]) return errorReply(404, 'No hay configuración para este usuario');
        return { status: 200, headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: this.config(owner) };
      }
      if (this.data.configs[id]) return json(200, { created: false });
      const host = this.data.nextHost++;
      this.data.configs[id] = { ...x25519Pair(), address: `10.66.${host >> 8}.${host & 255}` };
      this.save();
      return json(201, { created: true });
    }
    if (pathname.startsWith('/downloads/') && method === 'GET') return this.downloads(pathname);
    return errorReply(404);
  }

  // ---- public IP and location ----------------------------------------------------------

  viaTunnel() {
    const machine = this.options.machine;
    try {
      return Boolean(machine && tunnelCarriesTraffic(machine));
    } catch {
      return false;
    }
  }

  echo(req, pathname) {
    const up = this.viaTunnel();
    const ip = up ? this.options['vpn-ip'] : this.options['home-ip'];
    const cors = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
    if (req.method === 'OPTIONS') return { status: 204, headers: { ...cors, 'Access-Control-Allow-Methods': 'GET' }, body: '' };
    if (req.method !== 'GET') return errorReply(405, 'Método no permitido');
    if (pathname === '/') return { status: 200, headers: { 'Content-Type': 'text/plain', ...cors }, body: ip };
    if (pathname === '/json/' || pathname === '/json') {
      const where = LOCATIONS[up ? 'vpn' : 'home'];
      return json(200, { ip, network: `${ip.split('.').slice(0, 3).join('.')}.0/24`, version: 'IPv4', ...where, in_eu: true }, cors);
    }
    return errorReply(404);
  }

  control(req, body) {
    if (req.method === 'POST') {
      let change;
      try {
        change = JSON.parse(body || '{}');
      } catch {
        return errorReply(400, 'El cuerpo no es JSON');
      }
      try {
        if (change.clear) {
          writeJson(this.files.faults, {});
          this.setUpdate(null);
        }
        if (change.faults) writeJson(this.files.faults, change.faults);
        if (change.fault) {
          const faults = this.faults();
          for (const [key, spec] of Object.entries(change.fault)) {
            if (spec === null) delete faults[key];
            else faults[key] = spec;
          }
          writeJson(this.files.faults, faults);
        }
        if ('update' in change) this.setUpdate(change.update);
        if (change.expireSessions) {
          this.data.sessions = {};
          this.save();
        }
      } catch (error) {
        return errorReply(400, error.message);
      }
    } else if (req.method !== 'GET') return errorReply(405, 'Método no permitido');
    return json(200, { faults: this.faults(), update: readJson(this.files.update, null), sessions: Object.keys(this.data.sessions).length });
  }

  // ---- HTTP ----------------------------------------------------------------------------

  async handle(port, req, res) {
    const started = Date.now();
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = Buffer.concat(chunks).toString('utf8');
    if (port === 'api' && url.pathname === '/__control') return this.send(res, this.control(req, body));

    const entry = { time: new Date(started).toISOString(), port, method: req.method, path: url.pathname + url.search,
      cookie: req.headers.cookie ?? null, body: redact(body) };
    const fault = this.takeFault(req.method, url.pathname);
    if (fault) entry.fault = fault.key;
    if (fault?.silent) {
      this.log({ ...entry, status: null, silent: true });
      this.silent.add(res.socket);
      res.socket.once('close', () => this.silent.delete(res.socket));
      return;
    }
    if (fault?.drop) {
      this.log({ ...entry, status: null, dropped: true });
      res.socket.destroy();
      return;
    }
    if (fault?.delayMs) await new Promise((resolve) => setTimeout(resolve, fault.delayMs));

    let reply;
    if (fault?.status) {
      const b = fault.body;
      reply = b === undefined ? errorReply(fault.status)
        : typeof b === 'string' ? { status: fault.status, headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: b }
        : json(fault.status, b);
    } else {
      try {
        reply = port === 'api' ? this.api(req, url.pathname, body) : this.echo(req, url.pathname);
      } catch (error) {
        reply = errorReply(500, String(error.message));
      }
    }
    if (fault?.notJson) reply = { ...reply, headers: { ...reply.headers, 'Content-Type': 'text/html' }, body: NOT_JSON_BODY };
    if (fault?.noCookie) {
      const { 'Set-Cookie': _dropped, ...headers } = reply.headers;
      reply = { ...reply, headers };
    }
    this.log({ ...entry, status: reply.status, setCookie: [].concat(reply.headers['Set-Cookie'] ?? []).length, ms: Date.now() - started });
    this.send(res, reply);
  }

  send(res, { status, headers, body }) {
    res.writeHead(status, headers);
    res.end(status === 204 ? undefined : body);
  }

  listen(port, kind) {
    return new Promise((resolve, reject) => {
      const server = http.createServer((req, res) => {
        this.handle(kind, req, res).catch((error) => {
          if (!res.headersSent) this.send(res, errorReply(500, error.message));
        });
      });
      server.on('error', reject);
      server.listen(Number(port), '127.0.0.1', () => {
        this.servers.push(server);
        resolve(server.address().port);
      });
    });
  }

  async start() {
    this.port = await this.listen(this.options.port, 'api');
    this.ipPort = await this.listen(this.options['ip-port'], 'ip');
    if (this.options['geo-port']) this.geoPort = await this.listen(this.options['geo-port'], 'ip');
    this.publicBase = this.options['public-base'] ?? `http://127.0.0.1:${this.port}`;
    return this;
  }

  async stop() {
    for (const socket of this.silent) socket.destroy();
    await Promise.all(this.servers.map((s) => new Promise((resolve) => {
      s.close(resolve);
      s.closeAllConnections();
    })));
  }
}

function redact(body) {
  try {
    const value = JSON.parse(body);
    if (value && typeof value === 'object' && 'password' in value) return JSON.stringify({ ...value, password: '***' });
  } catch {}
  return body;
}

async function main() {
  let options;
  try {
    options = parseOptions(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`standin-service: ${error.message}\n`);
    process.exit(2);
  }
  let service;
  try {
    service = await new StandinService(options).start();
  } catch (error) {
    process.stderr.write(`standin-service: ${error.message}\n`);
    process.exit(1);
  }
  const say = (line) => process.stdout.write(line + '\n');
  say(`HALVORO_SERVICE_URL=http://127.0.0.1:${service.port}`);
  say(`HALVORO_IP_URL=http://127.0.0.1:${service.ipPort}`);
  if (service.geoPort) say(`HALVORO_GEO_URL=http://127.0.0.1:${service.geoPort}`);
  say(`HALVORO_SERVICE_STATE=${service.stateDir}`);
  if (!options.quiet) {
    for (const u of service.data.users.filter((u) => u.password)) say(`user: ${u.username} / ${u.password} (${u.role})`);
  }
  const stop = () => service.stop().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === new URL(import.meta.url).pathname) main();
