// Run with: node --test tools/windows-sim/
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test, { after } from 'node:test';
import { readMachine, tunnelCarriesTraffic } from './machine.mjs';
import { runTool, setSwitch } from './sim.mjs';

const INSTALL = new URL('./install.sh', import.meta.url).pathname;
const SIM = new URL('./sim.mjs', import.meta.url).pathname;
const SERVICE = 'WireGuardTunnel$quillon';
const PREFIX = 'HalvoroKillSwitch_';
const CONFIG = (endpoint) => `[Interface]
PrivateKey = 4GgaQCy68nzNsaBvvMBpNqfaCKsMLdQ4I6eFK1YF9XE=
Address = 10.66.0.2/32
MTU = 1420

[Peer]
PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=
Endpoint = ${endpoint}
AllowedIPs = 0.0.0.0/0, ::/0
PersistentKeepalive = 25
`;
const KILL_SWITCH = [
  `New-NetFirewallRule -DisplayName '${PREFIX}BlockAll' -Direction Outbound -Action Block -Profile Any | Out-Null`,
  `New-NetFirewallRule -DisplayName '${PREFIX}AllowTunnel' -Direction Outbound -Action Allow -InterfaceAlias 'quillon' -Profile Any | Out-Null`,
  `New-NetFirewallRule -DisplayName '${PREFIX}AllowServer' -Direction Outbound -Action Allow -RemoteAddress '203.0.113.10' -Profile Any | Out-Null`,
  `New-NetFirewallRule -DisplayName '${PREFIX}AllowDHCP' -Direction Outbound -Action Allow -Protocol UDP -RemotePort 67 -Profile Any | Out-Null`,
].join('; ');
const REMOVE_KILL_SWITCH = `Get-NetFirewallRule -DisplayName '${PREFIX}*' -ErrorAction SilentlyContinue | Remove-NetFirewallRule -ErrorAction SilentlyContinue`;
const GATEWAY = "(Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | Select-Object -First 1).NextHop";
const PS = (script) => ['-NonInteractive', '-NoProfile', '-Command', script];
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';

const roots = [];
after(() => roots.forEach((root) => fs.rmSync(root, { recursive: true, force: true })));

function machineDir() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'halvoro-sim-'));
  roots.push(root);
  const dirs = { root, system: path.join(root, 'System32'), bin: path.join(root, 'resources', 'bin'), state: path.join(root, 'state') };
  execFileSync(INSTALL, [dirs.system, dirs.bin, dirs.state]);
  return dirs;
}

function writeConfig(dirs, endpoint) {
  const conf = path.join(dirs.root, 'quillon.conf');
  fs.writeFileSync(conf, CONFIG(endpoint));
  return conf;
}

// The first peer's fields of a dump, as the client splits them.
async function firstPeer(state) {
  const result = await runTool('wg.exe', ['show', 'quillon', 'dump'], state);
  assert.equal(result.code, 0, result.stderr);
  return result.stdout.split('\n')[1].split('\t');
}

test('the installed tools run a tunnel service from install to uninstall', () => {
  const dirs = machineDir();
  const conf = writeConfig(dirs, '203.0.113.10:51820');
  const run = (file, ...args) => spawnSync(file, args, { encoding: 'utf8' });
  const sc = path.join(dirs.system, 'sc.exe');

  assert.equal(run(path.join(dirs.bin, 'wireguard.exe'), '/installtunnelservice', conf).status, 0);
  assert.match(run(sc, 'query', SERVICE).stdout, /STATE\s+:\s+2\s+START_PENDING/);
  assert.match(run(sc, 'query', SERVICE).stdout, /STATE\s+:\s+4\s+RUNNING/);
  const dump = run(path.join(dirs.bin, 'wg.exe'), 'show', 'quillon', 'dump').stdout.split('\n');
  const peer = dump[1].split('\t');
  assert.equal(peer.length, 8, dump[1]);
  assert.deepEqual([peer[0], peer[2], peer[3], peer[7]], ['xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=', '203.0.113.10:51820', '0.0.0.0/0,::/0', '25']);
  assert.ok(Number(peer[4]) > 0, `handshake ${peer[4]}`);

  assert.equal(run(path.join(dirs.bin, 'wireguard.exe'), '/uninstalltunnelservice', 'quillon').status, 0);
  const gone = run(sc, 'query', SERVICE);
  assert.match(gone.stdout, /FAILED 1060/);
  assert.equal(gone.status, 1060 & 0xff); // Linux keeps the low byte of Windows exit codes

  const log = fs.readFileSync(path.join(dirs.state, 'invocations.jsonl'), 'utf8').trim().split('\n').map(JSON.parse);
  assert.deepEqual(log.map((e) => [e.tool, e.args[0], e.exit]), [
    ['wireguard.exe', '/installtunnelservice', 0], ['sc.exe', 'query', 0], ['sc.exe', 'query', 0],
    ['wg.exe', 'show', 0], ['wireguard.exe', '/uninstalltunnelservice', 0], ['sc.exe', 'query', 1060],
  ]);
  assert.ok(log.every((e) => !Number.isNaN(Date.parse(e.time))));
});

test('with UDP blocked only the relay endpoint gets a handshake, and only while the relay runs', async (t) => {
  const dirs = machineDir();
  setSwitch(dirs.state, 'udpBlocked', true);
  const up = async (endpoint) => {
    await runTool('wireguard.exe', ['/uninstalltunnelservice', 'quillon'], dirs.state);
    assert.equal((await runTool('wireguard.exe', ['/installtunnelservice', writeConfig(dirs, endpoint)], dirs.state)).code, 0);
    await runTool('sc.exe', ['query', SERVICE], dirs.state);
    assert.match((await runTool('sc.exe', ['query', SERVICE], dirs.state)).stdout, /RUNNING/);
  };

  await up('203.0.113.10:51820');
  assert.equal((await firstPeer(dirs.state))[4], '0', 'direct endpoint while UDP is blocked');
  await up('127.0.0.1:58062');
  assert.equal((await firstPeer(dirs.state))[4], '0', 'relay endpoint without a relay');
  assert.equal(tunnelCarriesTraffic(dirs.state), false);

  const relay = spawn(path.join(dirs.bin, 'wstunnel.exe'),
    ['client', '-L', 'udp://127.0.0.1:58062:203.0.113.11:58061?timeout_sec=0', '--log-lvl', 'WARN', 'wss://vpn.halvoro.example'], { stdio: 'ignore' });
  t.after(() => relay.kill('SIGKILL'));
  while (readMachine(dirs.state).relay?.pid !== relay.pid) await new Promise((r) => setTimeout(r, 20));
  assert.ok(Number((await firstPeer(dirs.state))[4]) > 0, 'relay endpoint with the relay running');
  assert.equal(tunnelCarriesTraffic(dirs.state), true);

  relay.kill('SIGKILL'); // as the client's terminate does: no chance to clean up
  await new Promise((r) => relay.once('exit', r));
  assert.equal((await firstPeer(dirs.state))[4], '0', 'relay endpoint after the relay was killed');
});

test('byte counters grow while the tunnel runs', async (t) => {
  const dirs = machineDir();
  t.after(() => delete process.env.HALVORO_SIM_NOW);
  process.env.HALVORO_SIM_NOW = String(1_800_000_000_000);
  await runTool('wireguard.exe', ['/installtunnelservice', writeConfig(dirs, '203.0.113.10:51820')], dirs.state);
  await runTool('sc.exe', ['query', SERVICE], dirs.state);
  await runTool('sc.exe', ['query', SERVICE], dirs.state);
  const first = await firstPeer(dirs.state);
  process.env.HALVORO_SIM_NOW = String(1_800_000_010_000);
  const later = await firstPeer(dirs.state);
  assert.equal(first[4], '1800000000');
  assert.ok(Number(later[5]) > Number(first[5]) && Number(later[6]) > Number(first[6]), `${first} then ${later}`);
});

test('a service that stops is reported STOPPED and can be started again', async () => {
  const dirs = machineDir();
  setSwitch(dirs.state, 'serviceStops', true);
  await runTool('wireguard.exe', ['/installtunnelservice', writeConfig(dirs, '203.0.113.10:51820')], dirs.state);
  await runTool('sc.exe', ['query', SERVICE], dirs.state);
  const stopped = (await runTool('sc.exe', ['query', SERVICE], dirs.state)).stdout;
  assert.match(stopped, /1\s+STOPPED/);
  assert.doesNotMatch(stopped, /START_PENDING/);
  assert.match((await runTool('sc.exe', ['start', SERVICE], dirs.state)).stdout, /START_PENDING/);
  assert.match((await runTool('sc.exe', ['failure', SERVICE], dirs.state)).stdout, /QueryServiceConfig2 SUCCESS/);
});

test('the kill-switch scripts create, list and remove rules by display name', async () => {
  const dirs = machineDir();
  const ps = (script) => runTool('powershell.exe', PS(script), dirs.state);
  const rules = () => readMachine(dirs.state).firewallRules.map((r) => r.displayName);
  const all = ['BlockAll', 'AllowTunnel', 'AllowServer', 'AllowDHCP'].map((s) => PREFIX + s);

  assert.equal((await ps(REMOVE_KILL_SWITCH)).code, 0, 'removing nothing succeeds');
  assert.equal((await ps(KILL_SWITCH)).code, 0);
  assert.deepEqual(rules(), all);
  assert.deepEqual(readMachine(dirs.state).firewallRules[3], {
    displayName: `${PREFIX}AllowDHCP`, direction: 'Outbound', action: 'Allow', profile: 'Any', protocol: 'UDP', remotePort: '67' });
  assert.match((await ps(`Get-NetFirewallRule -DisplayName '${PREFIX}*'`)).stdout, /HalvoroKillSwitch_AllowServer/);
  await ps(KILL_SWITCH);
  assert.equal(rules().length, 8, 'rules with one display name may exist twice, as on Windows');
  await ps(REMOVE_KILL_SWITCH);
  assert.deepEqual(rules(), []);

  setSwitch(dirs.state, 'fail', { 'powershell.exe New-NetFirewallRule': { code: 1, after: 2 } });
  const failed = await ps(KILL_SWITCH);
  assert.equal(failed.code, 1);
  assert.match(failed.stderr, /New-NetFirewallRule : Access is denied/);
  assert.deepEqual(rules(), all.slice(0, 2), 'a script that fails midway leaves the rules made before');
});

test('gateway, routes and the Run value', async () => {
  const dirs = machineDir();
  const run = (tool, ...args) => runTool(tool, args, dirs.state);
  assert.equal((await run('powershell.exe', ...PS(GATEWAY))).stdout.trim(), '192.168.1.1');
  setSwitch(dirs.state, 'noGateway', true);
  assert.equal((await run('powershell.exe', ...PS(GATEWAY))).stdout, '');

  assert.equal((await run('route.exe', 'add', '203.0.113.10', 'mask', '255.255.255.255', '192.168.1.1', 'metric', '5')).code, 0);
  assert.deepEqual(readMachine(dirs.state).routes, [{ destination: '203.0.113.10', mask: '255.255.255.255', gateway: '192.168.1.1', metric: 5 }]);
  assert.equal((await run('route.exe', 'delete', '203.0.113.10', 'mask', '255.255.255.255')).code, 0);
  assert.equal((await run('route.exe', 'delete', '203.0.113.10', 'mask', '255.255.255.255')).code, 1, 'no such route');

  const exe = 'C:\\Program Files\\Halvoro\\Halvoro.exe';
  await run('reg.exe', 'add', RUN_KEY, '/v', 'Halvoro', '/t', 'REG_SZ', '/d', exe, '/f');
  assert.deepEqual(Object.values(readMachine(dirs.state).registry)[0], { Halvoro: { type: 'REG_SZ', data: exe } });
  assert.equal((await run('reg.exe', 'delete', RUN_KEY, '/v', 'Halvoro', '/f')).code, 0);
  assert.equal((await run('reg.exe', 'delete', RUN_KEY, '/v', 'Halvoro', '/f')).code, 1, 'deleting a missing value fails');
});

// As the client writes it: UTF-16LE after a byte-order mark, non-ASCII as character references.
const TASK_XML = (command) => `<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Triggers>
    <LogonTrigger>
      <Enabled>true</Enabled>
      <UserId>S-1-5-21-1-2-3-1001</UserId>
    </LogonTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <UserId>S-1-5-21-1-2-3-1001</UserId>
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>HighestAvailable</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>${command}</Command>
    </Exec>
  </Actions>
</Task>
`;

test('schtasks registers a task from its definition, lists it and deletes it', async () => {
  const dirs = machineDir();
  const file = path.join(dirs.root, 'login-task.xml');
  const schtasks = (...args) => spawnSync(path.join(dirs.system, 'schtasks.exe'), args, { encoding: 'utf8' });
  const tasks = () => readMachine(dirs.state).tasks ?? {};
  const utf16 = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
  const NAME = 'Halvoro-S-1-5-21-1-2-3-1001';
  fs.writeFileSync(file, utf16(TASK_XML('"C:\\Program Files\\&#xD1;and&#xFA; &amp; Co\\Halvoro.exe"')));

  const created = schtasks('/Create', '/TN', NAME, '/XML', file, '/F');
  assert.equal(created.status, 0, created.stderr);
  assert.match(created.stdout, /SUCCESS: The scheduled task "Halvoro-S-1-5-21-1-2-3-1001" has successfully been created/);
  assert.deepEqual(tasks()[NAME], {
    command: '"C:\\Program Files\\Ñandú & Co\\Halvoro.exe"', arguments: null,
    userId: 'S-1-5-21-1-2-3-1001', logonType: 'InteractiveToken', runLevel: 'HighestAvailable',
    triggers: [{ type: 'Logon', userId: 'S-1-5-21-1-2-3-1001', enabled: true }],
    // What the file leaves out takes the schema's defaults.
    settings: { multipleInstancesPolicy: 'IgnoreNew', disallowStartIfOnBatteries: false, stopIfGoingOnBatteries: true, executionTimeLimit: 'PT72H', priority: 7 },
  });
  assert.equal(schtasks('/Create', '/TN', NAME.toLowerCase(), '/XML', file).status, 1, 'an existing name needs /F');
  assert.equal(schtasks('/Query', '/TN', NAME.toUpperCase()).status, 0, 'names match without regard to case');
  assert.equal(schtasks('/Query', '/TN', 'Halvoro').status, 1, 'a name is matched whole');

  // The definition as Task Scheduler keeps it: read back as a file, it registers the same task.
  const printed = schtasks('/Query', '/TN', NAME, '/XML');
  assert.equal(printed.status, 0, printed.stderr);
  assert.match(printed.stdout, /<Principals>\r\n {4}<Principal id="Author">\r\n {6}<UserId>S-1-5-21-1-2-3-1001<\/UserId>/);
  assert.match(printed.stdout, /<Priority>7<\/Priority>/);
  fs.writeFileSync(file, utf16(printed.stdout));
  assert.equal(schtasks('/Create', '/TN', 'Copy', '/XML', file).status, 0);
  assert.deepEqual(tasks().Copy, tasks()[NAME]);
  assert.equal(schtasks('/Delete', '/TN', 'Copy', '/F').status, 0);

  assert.equal(schtasks('/Delete', '/TN', NAME, '/F').status, 0);
  const again = schtasks('/Delete', '/TN', NAME, '/F');
  assert.equal(again.status, 1);
  assert.match(again.stderr, /ERROR: The system cannot find the file specified/);
  assert.equal(schtasks('/Query', '/TN', NAME).status, 1);
  assert.match(schtasks('/Query', '/TN', NAME, '/XML').stderr, /cannot find the file/);
  assert.deepEqual(tasks(), {});

  const refusals = [
    { what: 'a UTF-8 file', bytes: Buffer.from(TASK_XML('"C:\\Halvoro.exe"')), error: /The task XML is malformed/ },
    { what: 'no action', bytes: utf16('<Task xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task"></Task>'), error: /malformed/ },
    { what: 'a priority below idle', bytes: utf16(TASK_XML('"C:\\Halvoro.exe"').replace('</Settings>', '<Priority>11</Priority></Settings>')),
      error: /incorrectly formatted or out of range.*\r\n.*Priority:11/s },
  ];
  for (const r of refusals) {
    fs.writeFileSync(file, r.bytes);
    const refused = schtasks('/Create', '/TN', NAME, '/XML', file, '/F');
    assert.equal(refused.status, 1, r.what);
    assert.match(refused.stderr, r.error, r.what);
  }
  fs.rmSync(file);
  assert.match(schtasks('/Create', '/TN', NAME, '/XML', file, '/F').stderr, /cannot find the file/);
  assert.deepEqual(tasks(), {});

  fs.writeFileSync(file, utf16(TASK_XML('"C:\\Halvoro.exe"').replace('</Settings>', '<Priority>4</Priority></Settings>')));
  assert.equal(schtasks('/Create', '/TN', NAME, '/XML', file).status, 0);
  assert.equal(tasks()[NAME].settings.priority, 4);

  setSwitch(dirs.state, 'fail', { 'schtasks.exe /Create': { code: 1, stderr: 'ERROR: Access is denied.\r\n' } });
  assert.deepEqual({ ...(await runTool('schtasks.exe', ['/Create', '/TN', 'Other', '/XML', file, '/F'], dirs.state)) },
    { code: 1, stdout: '', stderr: 'ERROR: Access is denied.\r\n' });
  assert.deepEqual(Object.keys(tasks()), [NAME]);
});

test('switched failures and missing tools', async (t) => {
  const dirs = machineDir();
  setSwitch(dirs.state, 'fail', { 'wireguard.exe /installtunnelservice': 5, 'sc.exe': { code: 2, stdout: 'boom' } });
  const conf = writeConfig(dirs, '203.0.113.10:51820');
  assert.equal((await runTool('wireguard.exe', ['/installtunnelservice', conf], dirs.state)).code, 5);
  assert.equal((await runTool('wireguard.exe', ['/uninstalltunnelservice', 'quillon'], dirs.state)).code, 1, 'only the install fails');
  assert.deepEqual({ ...(await runTool('sc.exe', ['query', SERVICE], dirs.state)) }, { code: 2, stdout: 'boom', stderr: 'sc.exe: simulated failure\r\n' });
  assert.deepEqual(readMachine(dirs.state).services, {});

  fs.writeFileSync(conf, '');
  setSwitch(dirs.state, 'fail', undefined);
  assert.match((await runTool('wireguard.exe', ['/installtunnelservice', conf], dirs.state)).stderr, /Unable to parse configuration/);

  const relay = path.join(dirs.bin, 'wstunnel.exe');
  setSwitch(dirs.state, 'missingRelay', true);
  assert.equal(fs.existsSync(relay), false);
  setSwitch(dirs.state, 'missingRelay', false);
  assert.equal(fs.existsSync(relay), true);
});

test('--set and --unset say what each switch was and is now, and a name no run reads is refused', () => {
  const dirs = machineDir();
  const sim = (...args) => spawnSync(process.execPath, [SIM, '--state', dirs.state, ...args], { encoding: 'utf8' });
  const file = path.join(dirs.state, 'switches.json');
  const cases = [
    [['--set', 'udpBlocked=true'], [`sim: udpBlocked=true (was false) in ${file}`]],
    [['--set', 'gateway="10.0.0.1"', '--set', 'runningAfterQueries=3'],
      [`sim: gateway="10.0.0.1" (was "192.168.1.1") in ${file}`, `sim: runningAfterQueries=3 (was 1) in ${file}`]],
    [['--unset', 'udpBlocked'], [`sim: udpBlocked=false, its default (was true) in ${file}`]],
    [['--set', 'missingRelay=true'], [`sim: missingRelay=true (was false) in ${file}`]],
  ];
  for (const [args, lines] of cases) {
    const run = sim(...args);
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(run.stdout.trimEnd().split('\n'), lines, args.join(' '));
  }
  const before = fs.readFileSync(file, 'utf8');
  const typo = sim('--set', 'udpblocked=true');
  assert.equal(typo.status, 2);
  assert.match(typo.stderr, /^sim: no switch named udpblocked \(the switches: udpBlocked, .*missingWireguard\)$/m);
  assert.equal(fs.readFileSync(file, 'utf8'), before, 'the switches are as they were');
  assert.deepEqual(JSON.parse(before), { gateway: '10.0.0.1', runningAfterQueries: 3, missingRelay: true });
});

test('the relay client outlives the program that started it and holds its port until ended', async (t) => {
  const dirs = machineDir();
  const rule = 'udp://127.0.0.1:58062:203.0.113.11:58061?timeout_sec=0';
  const args = ['client', '-L', rule, '--log-lvl', 'WARN', 'wss://vpn.halvoro.example'];
  // The starter leaves it running and ends, as the program does when its window closes.
  const pid = Number(execFileSync('sh', ['-c', '"$0" "$@" >/dev/null 2>&1 & echo $!', path.join(dirs.bin, 'wstunnel.exe'), ...args]).toString());
  t.after(() => { try { process.kill(pid, 'SIGKILL'); } catch {} });
  for (let i = 0; readMachine(dirs.state).relay?.pid !== pid; i++) {
    assert.ok(i < 500, 'the relay records itself');
    await new Promise((r) => setTimeout(r, 20));
  }
  // Past a few of its checks: it would have gone by now if it followed its starter.
  await new Promise((r) => setTimeout(r, 1500));
  assert.doesNotThrow(() => process.kill(pid, 0), 'still running');
  const second = spawnSync(path.join(dirs.bin, 'wstunnel.exe'), args, { encoding: 'utf8' });
  assert.equal(second.status, 1);
  assert.match(second.stderr, /Address already in use/);

  fs.rmSync(dirs.state, { recursive: true, force: true });
  for (let i = 0; ; i++) {
    try { process.kill(pid, 0); } catch { break; }
    assert.ok(i < 500, 'it ends once its machine is removed');
    await new Promise((r) => setTimeout(r, 20));
  }
});
