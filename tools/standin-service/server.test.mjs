// Run with: node --test tools/standin-service/
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test, { after } from 'node:test';
import { generateKeyPair, secretKeyFile } from './minisign.mjs';
import { StandinService } from './server.mjs';
import { runTool } from '../windows-sim/sim.mjs';

const roots = [];
after(() => roots.forEach((root) => fs.rmSync(root, { recursive: true, force: true })));
const tmp = (name) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `halvoro-${name}-`));
  roots.push(dir);
  return dir;
};

async function startService(t, extra = {}) {
  const service = await new StandinService({
    port: '0', 'ip-port': '0', state: tmp('service'), 'server-endpoint': '203.0.113.10:51820',
    'home-ip': '198.51.100.23', 'vpn-ip': '203.0.113.10', ...extra,
  }).start();
  t.after(() => service.stop());
  const base = `http://127.0.0.1:${service.port}`;
  const call = (method, p, { cookie, body, signal } = {}) =>
    fetch(base + p, { method, body, signal, headers: { ...(cookie !== undefined && { Cookie: cookie }), ...(body && { 'Content-Type': 'application/json' }) } });
  const control = async (change) => assert.equal((await call('POST', '/__control', { body: JSON.stringify(change) })).status, 200);
  const log = () => fs.readFileSync(path.join(service.stateDir, 'requests.jsonl'), 'utf8').trim().split('\n').map(JSON.parse);
  return { service, base, call, control, log, ip: `http://127.0.0.1:${service.ipPort}` };
}

// The session cookie text as the client builds it: each Set-Cookie's name=value, joined.
const cookieText = (res) => res.headers.getSetCookie().map((c) => c.split(';')[0].trim()).join('; ');
const signIn = (s, username = 'ana', password = 'ana-demo') =>
  s.call('POST', '/api/auth', { body: JSON.stringify({ password, username }) });

test('sign-in sets several cookies that carry the session until sign-out', async (t) => {
  const s = await startService(t);
  const res = await signIn(s);
  assert.equal(res.status, 200);
  assert.deepEqual(await res.json(), { id: '2', username: 'ana', role: 'USER' });
  const setCookies = res.headers.getSetCookie();
  assert.equal(setCookies.length, 2);
  assert.match(setCookies[0], /^session=[\w-]+; Path=\/; Max-Age=\d+; HttpOnly; SameSite=Lax$/);
  const cookie = cookieText(res);

  const me = await s.call('GET', '/api/me', { cookie });
  assert.deepEqual([me.status, await me.json()], [200, { id: '2', username: 'ana', role: 'USER' }]);
  assert.equal((await s.call('DELETE', '/api/auth', { cookie })).status, 200);
  assert.equal((await s.call('GET', '/api/me', { cookie })).status, 401);

  const wrong = await signIn(s, 'ana', 'nope');
  assert.deepEqual([wrong.status, await wrong.json()], [401, { error: 'Usuario o contraseña incorrectos' }]);
  assert.equal((await signIn(s, ' ana ')).status, 401, 'user names are not trimmed');
  assert.equal(s.log().find((e) => e.path === '/api/auth').body, '{"password":"***","username":"ana"}');
});

test('a configuration is created on request and downloaded with real keys', async (t) => {
  const s = await startService(t);
  const cookie = cookieText(await signIn(s));
  assert.equal((await s.call('GET', '/api/config/2/download', { cookie })).status, 404);
  assert.equal((await s.call('GET', '/api/config/2/download', { cookie: '' })).status, 401);
  assert.equal((await s.call('POST', '/api/config/1', { cookie })).status, 403, "another user's configuration");
  assert.equal((await s.call('POST', '/api/config/2', { cookie })).status, 201);
  assert.equal((await s.call('POST', '/api/config/2', { cookie })).status, 200, 'creating again keeps it');

  const res = await s.call('GET', '/api/config/2/download', { cookie });
  assert.equal(res.status, 200);
  const text = await res.text();
  const value = (key) => new RegExp(`^${key} = (.+)$`, 'm').exec(text)?.[1];
  assert.match(text, /^\[Interface\]\n[\s\S]*\n\[Peer\]\n/);
  assert.deepEqual(['Address', 'DNS', 'MTU', 'Endpoint', 'AllowedIPs', 'PersistentKeepalive'].map(value),
    ['10.66.0.2/32', '10.66.0.1', '1420', '203.0.113.10:51820', '0.0.0.0/0, ::/0', '25']);
  const privateKey = Buffer.from(value('PrivateKey'), 'base64');
  assert.equal(privateKey.length, 32);
  // WireGuard needs a usable x25519 key: its public half must derive.
  const pkcs8 = Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), privateKey]);
  crypto.createPublicKey(crypto.createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' }));
  assert.equal(Buffer.from(value('PublicKey'), 'base64').length, 32);
});

test('guest access opens a session of its own', async (t) => {
  const s = await startService(t);
  const res = await s.call('POST', '/api/guest');
  const guest = await res.json();
  assert.equal(guest.role, 'GUEST');
  const me = await s.call('GET', '/api/me', { cookie: cookieText(res) });
  assert.deepEqual(await me.json(), guest);
});

test('faults switched at run time', async (t) => {
  const s = await startService(t);
  const cases = [
    { name: 'refused with a status', fault: { 'POST /api/auth': { status: 500 } }, expect: [500, '{"error":"Error interno del servidor"}', 0] },
    { name: 'refused with an own body', fault: { 'POST /api/auth': { status: 409, body: 'plain' } }, expect: [409, 'plain', 0] },
    { name: 'a body that is not JSON', fault: { 'POST /api/auth': { notJson: true } }, expect: [200, /^<html>/, 2] },
    { name: 'no Set-Cookie', fault: { 'POST /api/auth': { noCookie: true } }, expect: [200, '{"id":"2","username":"ana","role":"USER"}', 0] },
  ];
  for (const { name, fault, expect } of cases) {
    await s.control({ clear: true, fault });
    const res = await signIn(s);
    const [status, body, cookies] = expect;
    assert.equal(res.status, status, name);
    const text = await res.text();
    if (body instanceof RegExp) assert.match(text, body, name);
    else assert.equal(text, body, name);
    assert.equal(res.headers.getSetCookie().length, cookies, name);
  }

  await s.control({ clear: true, fault: { 'GET /api/config/{id}/download': { status: 401, times: 1 } } });
  const cookie = cookieText(await signIn(s));
  assert.equal((await s.call('GET', '/api/config/2/download', { cookie })).status, 401, 'faults match any user id');
  assert.equal((await s.call('GET', '/api/config/2/download', { cookie })).status, 404, 'a counted fault wears off');

  await s.control({ fault: { 'GET /api/me': { silent: true } } });
  const abort = new AbortController();
  const pending = s.call('GET', '/api/me', { cookie, signal: abort.signal });
  let answered = false;
  pending.then(() => (answered = true), () => {});
  while (!s.log().some((e) => e.silent)) await new Promise((r) => setTimeout(r, 10));
  assert.equal(answered, false, 'a silent answer never comes');
  abort.abort();
  await assert.rejects(pending);

  await s.control({ clear: true, expireSessions: true });
  assert.equal((await s.call('GET', '/api/me', { cookie })).status, 401, 'expired sessions are refused');
});

test('the update manifest offers a signed installer on request', async (t) => {
  const dir = tmp('keys');
  const pair = generateKeyPair();
  fs.writeFileSync(path.join(dir, 'update.key'), secretKeyFile(pair));
  const s = await startService(t, { 'update-key': path.join(dir, 'update.key') });
  assert.equal((await s.call('GET', '/downloads/latest.json')).status, 204);

  await s.control({ update: { version: '0.7.0' } });
  const manifest = await (await s.call('GET', '/downloads/latest.json')).json();
  assert.equal(manifest.version, '0.7.0');
  const { url, signature } = manifest.platforms['windows-x86_64'];
  const installer = Buffer.from(await (await fetch(url)).arrayBuffer());
  const [, line, trusted, global] = signature.split('\n');
  const raw = Buffer.from(line, 'base64');
  assert.equal(raw.subarray(0, 2).toString(), 'ED');
  assert.ok(raw.subarray(2, 10).equals(pair.keyId), 'signed with the given key');
  const key = crypto.createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: pair.publicKey.toString('base64url') }, format: 'jwk' });
  const digest = crypto.createHash('blake2b512').update(installer).digest();
  assert.ok(crypto.verify(null, digest, key, raw.subarray(10)), 'file signature');
  const comment = Buffer.from(trusted.replace('trusted comment: ', ''));
  assert.ok(crypto.verify(null, Buffer.concat([raw.subarray(10), comment]), key, Buffer.from(global, 'base64')), 'global signature');

  await s.control({ update: null });
  assert.equal((await s.call('GET', '/downloads/latest.json')).status, 204);
});

test('the installer records its run and withdraws the offer; with /R it starts the program again once that has ended', async (t) => {
  const dir = tmp('installer');
  fs.writeFileSync(path.join(dir, 'update.key'), secretKeyFile(generateKeyPair()));
  const s = await startService(t, { 'update-key': path.join(dir, 'update.key') });
  const fetchInstaller = async () => {
    await s.control({ update: { version: '0.7.0' } });
    const { url } = (await (await s.call('GET', '/downloads/latest.json')).json()).platforms['windows-x86_64'];
    const file = path.join(dir, 'Halvoro_0.7.0_x64-setup.exe');
    fs.writeFileSync(file, Buffer.from(await (await fetch(url)).arrayBuffer()), { mode: 0o755 });
    return file;
  };
  const log = path.join(dir, 'installer.log');
  const env = { ...process.env, HALVORO_INSTALLER_LOG: log };
  const lines = () => fs.readFileSync(log, 'utf8').trim().split('\n').map((line) => line.replace(/^\S+ /, ''));

  // Without /R: nothing comes back.
  const plain = spawnSync(await fetchInstaller(), ['/P', '/UPDATE'], { env, encoding: 'utf8' });
  assert.equal(plain.status, 0, plain.stderr);
  assert.deepEqual(lines(), ['Halvoro 0.7.0 installer /P /UPDATE']);
  assert.equal((await s.call('GET', '/downloads/latest.json')).status, 204, 'the installed release is offered no more');

  const noProgram = spawnSync(await fetchInstaller(), ['/P', '/R'], { env, encoding: 'utf8' });
  assert.equal(noProgram.status, 1);
  assert.deepEqual(lines().slice(1), ['Halvoro 0.7.0 installer /P /R',
    'Halvoro 0.7.0 gave up: no program to start again (HALVORO_INSTALLER_PROGRAM)']);

  // The installed program is node under a name of its own; it starts the installer and then
  // ends, as the updater does, staying a while, so a restart that does not wait comes too early.
  fs.rmSync(log);
  const program = path.join(dir, 'halvoro');
  try {
    fs.linkSync(process.execPath, program);
  } catch {
    fs.copyFileSync(process.execPath, program);
  }
  env.HALVORO_INSTALLER_PROGRAM = program;
  const installer = await fetchInstaller();
  const marker = path.join(dir, 'restarted.json');
  const again = `require('fs').writeFileSync(${JSON.stringify(marker)}, JSON.stringify({ pid: process.pid, args: process.argv.slice(1), at: Date.now() }))`;
  const starter = spawnSync(program, ['-e', `
    const child = require('child_process').spawn(process.argv[1], process.argv.slice(2), { stdio: 'ignore' });
    child.unref();
    setTimeout(() => process.stdout.write(process.pid + ' ' + Date.now()), 700);`,
  installer, '/P', '/R', '/UPDATE', '/ARGS', '-e', again, 'with blank'], { env, encoding: 'utf8' });
  assert.equal(starter.status, 0, starter.stderr);
  for (let i = 0; !fs.existsSync(marker) || !fs.readFileSync(marker, 'utf8'); i++) {
    assert.ok(i < 300, 'the program comes back within 30 s');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const restarted = JSON.parse(fs.readFileSync(marker, 'utf8'));
  assert.deepEqual(restarted.args, ['with blank'], 'the arguments after /ARGS, as given');
  const [starterPid, starterEnd] = starter.stdout.split(' ').map(Number);
  assert.notEqual(restarted.pid, starterPid);
  assert.ok(restarted.at >= starterEnd, `started again ${restarted.at - starterEnd} ms after its starter ended`);
  assert.deepEqual(lines(), [`Halvoro 0.7.0 installer /P /R /UPDATE /ARGS -e ${again} with blank`,
    `Halvoro 0.7.0 restarted ${restarted.pid} -e ${again} with blank`]);
  assert.equal((await s.call('GET', '/downloads/latest.json')).status, 204);
});

test('the public IP and location change while the simulated tunnel carries traffic', async (t) => {
  const machine = tmp('machine');
  const s = await startService(t, { machine });
  const where = async () => [await (await fetch(s.ip + '/')).text(), (await (await fetch(s.ip + '/json/')).json()).country_code];
  assert.deepEqual(await where(), ['198.51.100.23', 'ES']);

  const conf = path.join(machine, 'quillon.conf');
  fs.writeFileSync(conf, '[Interface]\nPrivateKey = 4GgaQCy68nzNsaBvvMBpNqfaCKsMLdQ4I6eFK1YF9XE=\n[Peer]\nPublicKey = x\nEndpoint = 203.0.113.10:51820\n');
  await runTool('wireguard.exe', ['/installtunnelservice', conf], machine);
  await runTool('sc.exe', ['query', 'WireGuardTunnel$quillon'], machine);
  await runTool('sc.exe', ['query', 'WireGuardTunnel$quillon'], machine);
  assert.deepEqual(await where(), ['203.0.113.10', 'NL']);
  const geo = await fetch(s.ip + '/json/');
  assert.equal(geo.headers.get('access-control-allow-origin'), '*', 'the page asks from its own origin');
});
