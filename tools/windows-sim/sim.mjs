#!/usr/bin/env node
// A simulated Windows machine for running Halvoro on Linux: one program that answers as
// sc, netsh, route, taskkill, reg, schtasks, powershell, wireguard, wg and wstunnel would,
// keeping the machine's state in a folder.
//
//   node sim.mjs <tool> [args...]                 answer as that tool (state: HALVORO_SIM_STATE)
//   node sim.mjs [--state DIR] --set key=value    change a switch (value read as JSON when it parses)
//   node sim.mjs [--state DIR] --unset key        back to the default
//                                                 (each says the switch's value before and after)
//   node sim.mjs [--state DIR] --show             print machine state and switches
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  appendLog,
  DEFAULT_SWITCHES,
  INSTALL_FILE,
  nowMs,
  parseConfig,
  peerStats,
  readInstall,
  readMachine,
  readSwitches,
  relayRunning,
  SWITCHES_FILE,
  withMachine,
  writeJsonAtomic,
} from './machine.mjs';

const CRLF = '\r\n';

class ToolResult {
  constructor(code = 0, stdout = '', stderr = '') {
    Object.assign(this, { code, stdout, stderr });
  }
}
const ok = (stdout = '') => new ToolResult(0, stdout, '');

// ---- switches ------------------------------------------------------------------------

// A configured failure for this tool run: "tool" fails every run, "tool word" the runs that
// carry that word as an argument (for powershell: that cmdlet in the script).
function configuredFailure(switches, tool, words) {
  for (const [key, value] of Object.entries(switches.fail ?? {})) {
    const [name, word] = key.split(/ (.*)/s);
    if (name.toLowerCase() !== tool) continue;
    if (word && !words.some((w) => w.toLowerCase() === word.toLowerCase())) continue;
    const spec = typeof value === 'object' && value !== null ? value : { code: value };
    return { word, code: Number(spec.code ?? 1), stdout: spec.stdout ?? '', after: Number(spec.after ?? 0),
      stderr: spec.stderr ?? (tool === 'powershell.exe' && word ? psError(word, 'Access is denied.') : `${word ?? tool}: simulated failure${CRLF}`) };
  }
  return null;
}

// ---- sc ------------------------------------------------------------------------------

const SC_STATES = { STOPPED: 1, START_PENDING: 2, STOP_PENDING: 3, RUNNING: 4 };

function scStatus(name, state, exitCode = 0) {
  const flags = state === 'RUNNING' ? '(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)' : '(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)';
  return [
    '',
    `SERVICE_NAME: ${name} `,
    '        TYPE               : 10  WIN32_OWN_PROCESS  ',
    `        STATE              : ${SC_STATES[state]}  ${state} `,
    `                                ${flags}`,
    `        WIN32_EXIT_CODE    : ${exitCode}  (0x${exitCode.toString(16)})`,
    '        SERVICE_EXIT_CODE  : 0  (0x0)',
    '        CHECKPOINT         : 0x0',
    '        WAIT_HINT          : 0x0',
    '',
  ].join(CRLF);
}

function scMissing(call) {
  return new ToolResult(1060, `[SC] ${call} FAILED 1060:${CRLF}${CRLF}The specified service does not exist as an installed service.${CRLF}${CRLF}`);
}

// The service moves on at each query, the way a starting service does between polls.
function advanceService(service, switches, now) {
  if (service.state !== 'START_PENDING') return;
  service.queries = (service.queries ?? 0) + 1;
  if (service.queries <= Number(switches.runningAfterQueries)) return;
  if (switches.serviceStops) {
    service.state = 'STOPPED';
    service.exitCode = 1066;
  } else {
    service.state = 'RUNNING';
    service.runningSince = now;
  }
}

function sc(args, ctx) {
  const [verb, name] = args;
  if (!verb || !name) return new ToolResult(1, `DESCRIPTION:${CRLF}        SC is a command line program used for communicating with the${CRLF}        Service Control Manager and services.${CRLF}`);
  return withMachine(ctx.dir, (machine) => {
    const service = machine.services[name];
    switch (verb.toLowerCase()) {
      case 'query':
        if (!service) return scMissing('EnumQueryServicesStatus:OpenService');
        advanceService(service, ctx.switches, ctx.now);
        return ok(scStatus(name, service.state, service.exitCode ?? 0));
      case 'start':
        if (!service) return scMissing('OpenService');
        if (service.state === 'RUNNING' || service.state === 'START_PENDING')
          return new ToolResult(1056, `[SC] StartService FAILED 1056:${CRLF}${CRLF}An instance of the service is already running.${CRLF}${CRLF}`);
        Object.assign(service, { state: 'START_PENDING', queries: 0, exitCode: 0 });
        return ok(scStatus(name, 'START_PENDING'));
      case 'stop':
        if (!service) return scMissing('OpenService');
        if (service.state === 'STOPPED')
          return new ToolResult(1062, `[SC] ControlService FAILED 1062:${CRLF}${CRLF}The service has not been started.${CRLF}${CRLF}`);
        service.state = 'STOPPED';
        delete service.runningSince;
        return ok(scStatus(name, 'STOP_PENDING'));
      case 'delete':
        if (!service) return scMissing('OpenService');
        delete machine.services[name];
        return ok(`[SC] DeleteService SUCCESS${CRLF}`);
      case 'failure':
        if (!service) return scMissing('OpenService');
        return ok(`[SC] QueryServiceConfig2 SUCCESS${CRLF}${CRLF}SERVICE_NAME: ${name}${CRLF}        RESET_PERIOD (in seconds)    : 0${CRLF}        REBOOT_MESSAGE               : ${CRLF}        COMMAND_LINE                 : ${CRLF}`);
      default:
        return new ToolResult(1, `[SC] ${verb}: unknown command${CRLF}`);
    }
  });
}

// ---- WireGuard -----------------------------------------------------------------------

function wireguard(args, ctx) {
  const [verb, arg] = args;
  if (verb === '/installtunnelservice' && arg) {
    let text;
    try {
      text = fs.readFileSync(arg, 'utf8');
    } catch (error) {
      return new ToolResult(1, '', `Error: open ${arg}: The system cannot find the file specified.${CRLF}`);
    }
    let config;
    try {
      config = parseConfig(text);
    } catch (error) {
      return new ToolResult(1, '', `Error: Unable to parse configuration: ${error.message}${CRLF}`);
    }
    const tunnel = path.basename(arg).replace(/\.conf$/i, '');
    const name = `WireGuardTunnel$${tunnel}`;
    return withMachine(ctx.dir, (machine) => {
      if (machine.services[name]) return new ToolResult(1, '', `Error: Tunnel already installed and running${CRLF}`);
      if (ctx.switches.installNoService) return ok();
      machine.services[name] = {
        tunnel,
        conf: arg,
        state: 'START_PENDING',
        queries: 0,
        installedAt: ctx.now,
        address: config.interface.address ?? '',
        privateKey: config.interface.privatekey,
        listenPort: Number(config.interface.listenport ?? 51000 + Math.floor(Math.random() * 1000)),
        peers: config.peers.map((p) => ({
          publicKey: p.publickey ?? '',
          presharedKey: p.presharedkey ?? '(none)',
          endpoint: p.endpoint ?? '',
          allowedIps: (p.allowedips ?? '').split(',').map((s) => s.trim()).filter(Boolean).join(','),
          keepalive: p.persistentkeepalive ?? 'off',
        })),
      };
      if (!machine.interfaces.includes(tunnel)) machine.interfaces.push(tunnel);
      return ok();
    });
  }
  if (verb === '/uninstalltunnelservice' && arg) {
    return withMachine(ctx.dir, (machine) => {
      const name = `WireGuardTunnel$${arg}`;
      if (!machine.services[name]) return new ToolResult(1, '', `Error: Tunnel service does not exist${CRLF}`);
      delete machine.services[name];
      machine.interfaces = machine.interfaces.filter((i) => i !== arg);
      return ok();
    });
  }
  return new ToolResult(1, '', `Usage: wireguard.exe [/installtunnelservice CONFIG_PATH | /uninstalltunnelservice TUNNEL_NAME]${CRLF}`);
}

async function publicKeyOf(privateKey) {
  const crypto = await import('node:crypto');
  try {
    const der = Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), Buffer.from(privateKey, 'base64')]);
    const jwk = crypto.createPublicKey(crypto.createPrivateKey({ key: der, format: 'der', type: 'pkcs8' })).export({ format: 'jwk' });
    return Buffer.from(jwk.x, 'base64url').toString('base64');
  } catch {
    return '(invalid)';
  }
}

async function wg(args, ctx) {
  const [verb, tunnel, what] = args;
  if (verb !== 'show' || !tunnel || what !== 'dump') return new ToolResult(1, '', `Usage: wg show <interface> dump\n`);
  const machine = readMachine(ctx.dir);
  const service = machine.services[`WireGuardTunnel$${tunnel}`];
  if (!service || service.state !== 'RUNNING')
    return new ToolResult(1, '', `Unable to access interface: The system cannot find the file specified.\n`);
  const lines = [[service.privateKey, await publicKeyOf(service.privateKey), service.listenPort, 'off'].join('\t')];
  service.peers.forEach((peer, i) => {
    const stats = i === 0 ? peerStats(service, machine, ctx.switches, ctx.now) : { handshake: 0, rx: 0, tx: 0 };
    lines.push([peer.publicKey, peer.presharedKey, peer.endpoint || '(none)', peer.allowedIps || '(none)',
      stats.handshake, stats.rx, stats.tx, peer.keepalive].join('\t'));
  });
  return ok(lines.join('\n') + '\n');
}

// Stays running like the relay client does, until it is killed. Its pid in the state is
// what makes the loopback endpoint answer.
function wstunnel(args, ctx) {
  const rule = args[args.indexOf('-L') + 1] ?? '';
  const m = /^udp:\/\/127\.0\.0\.1:(\d+):([^:]+):(\d+)(\?.*)?$/.exec(rule);
  if (args[0] !== 'client' || args.indexOf('-L') < 0 || !m || !/^wss?:\/\//.test(args.at(-1)))
    return new ToolResult(1, '', `error: invalid arguments\n\nUsage: wstunnel client -L <LOCAL_TO_REMOTE> <ws[s]://wstunnel.server.com[:port]>\n`);
  const relay = { pid: process.pid, localPort: Number(m[1]), target: `${m[2]}:${m[3]}`, server: args.at(-1), startedAt: ctx.now };
  const taken = withMachine(ctx.dir, (machine) => {
    // Only one listener can hold the local port.
    if (relayRunning(machine) && machine.relay.localPort === relay.localPort) return true;
    machine.relay = relay;
    return false;
  });
  if (taken) return new ToolResult(1, '', `ERROR Cannot create UDP server 127.0.0.1:${relay.localPort}: Address already in use (os error 10048)\n`);
  const leave = () => {
    try {
      withMachine(ctx.dir, (machine) => {
        if (machine.relay?.pid === process.pid) machine.relay = null;
      });
    } catch {}
    process.exit(0);
  };
  process.on('SIGTERM', leave);
  process.on('SIGINT', leave);
  // Like the real client it outlives the program that started it: the next run of that
  // program has to end it. Only the removal of its machine ends it by itself.
  setInterval(() => {
    if (!fs.existsSync(ctx.dir)) leave();
  }, 500);
  return null;
}

// ---- netsh, taskkill, route, reg -----------------------------------------------------

function netsh(args, ctx) {
  const words = args.map((a) => a.toLowerCase());
  if (words.length === 4 && words[0] === 'interface' && words[1] === 'delete' && words[2] === 'interface') {
    return withMachine(ctx.dir, (machine) => {
      if (!machine.interfaces.includes(args[3])) return new ToolResult(1, `The system cannot find the file specified.${CRLF}${CRLF}`);
      machine.interfaces = machine.interfaces.filter((i) => i !== args[3]);
      return ok(CRLF);
    });
  }
  return new ToolResult(1, `The following command was not found: ${args.join(' ')}.${CRLF}`);
}

function taskkill(args, ctx) {
  const upper = args.map((a) => a.toUpperCase());
  const image = upper.indexOf('/IM') >= 0 ? args[upper.indexOf('/IM') + 1] : undefined;
  if (!image) return new ToolResult(1, '', `ERROR: Invalid syntax.${CRLF}`);
  if (!upper.includes('/F')) return new ToolResult(1, '', `ERROR: The process "${image}" could not be terminated without /F.${CRLF}`);
  return withMachine(ctx.dir, (machine) => {
    // Tunnel services run as wireguard.exe processes: ending them stops the services.
    const running = image.toLowerCase() === 'wireguard.exe'
      ? Object.values(machine.services).filter((s) => s.state !== 'STOPPED') : [];
    if (!running.length) return new ToolResult(128, '', `ERROR: The process "${image}" not found.${CRLF}`);
    let out = '';
    running.forEach((service, i) => {
      Object.assign(service, { state: 'STOPPED', exitCode: 1 });
      delete service.runningSince;
      out += `SUCCESS: The process "${image}" with PID ${4000 + i * 4} has been terminated.${CRLF}`;
    });
    return ok(out);
  });
}

function route(args, ctx) {
  const verb = (args[0] ?? '').toLowerCase();
  const lower = args.map((a) => a.toLowerCase());
  const opt = (name) => (lower.indexOf(name) >= 0 ? args[lower.indexOf(name) + 1] : undefined);
  if (verb === 'add' && args.length >= 4 && lower[2] === 'mask') {
    const [dest, , mask, gateway] = args.slice(1);
    const metric = Number(opt('metric') ?? 1);
    return withMachine(ctx.dir, (machine) => {
      if (machine.routes.some((r) => r.destination === dest && r.mask === mask && r.gateway === gateway))
        return new ToolResult(1, `The route addition failed: The object already exists.${CRLF}${CRLF}`);
      machine.routes.push({ destination: dest, mask, gateway, metric });
      return ok(` OK!${CRLF}`);
    });
  }
  if (verb === 'delete' && args[1]) {
    const mask = opt('mask');
    return withMachine(ctx.dir, (machine) => {
      const keep = machine.routes.filter((r) => !(r.destination === args[1] && (!mask || r.mask === mask)));
      if (keep.length === machine.routes.length) return new ToolResult(1, `The route deletion failed: Element not found.${CRLF}${CRLF}`);
      machine.routes = keep;
      return ok(` OK!${CRLF}`);
    });
  }
  if (verb === 'print') {
    const machine = readMachine(ctx.dir);
    return ok(machine.routes.map((r) => `${r.destination}\t${r.mask}\t${r.gateway}\t${r.metric}`).join(CRLF) + CRLF);
  }
  return new ToolResult(1, `Manipulates network routing tables.${CRLF}${CRLF}ROUTE [-f] [-p] [-4|-6] command [destination]${CRLF}`);
}

const REG_OK = `The operation completed successfully.${CRLF}${CRLF}`;
const REG_MISSING = `ERROR: The system was unable to find the specified registry key or value.${CRLF}`;

function regKey(key) {
  return key.replace(/^HKEY_CURRENT_USER\\/i, 'HKCU\\').replace(/^HKEY_LOCAL_MACHINE\\/i, 'HKLM\\').toUpperCase();
}

function reg(args, ctx) {
  const verb = (args[0] ?? '').toLowerCase();
  const key = args[1];
  const lower = args.map((a) => a.toLowerCase());
  const opt = (name) => (lower.indexOf(name) >= 0 ? args[lower.indexOf(name) + 1] : undefined);
  if (!key || !['add', 'delete', 'query'].includes(verb)) return new ToolResult(1, '', `ERROR: Invalid syntax.${CRLF}Type "REG /?" for usage.${CRLF}`);
  const value = opt('/v');
  const k = regKey(key);
  if (verb === 'add') {
    return withMachine(ctx.dir, (machine) => {
      machine.registry[k] ??= {};
      const exists = value in machine.registry[k];
      if (exists && !lower.includes('/f')) return new ToolResult(1, '', `ERROR: The value exists; /f is required to overwrite it.${CRLF}`);
      machine.registry[k][value ?? '(Default)'] = { type: opt('/t') ?? 'REG_SZ', data: opt('/d') ?? '' };
      return ok(REG_OK);
    });
  }
  if (verb === 'delete') {
    return withMachine(ctx.dir, (machine) => {
      const values = machine.registry[k];
      if (!values || (value !== undefined && !(value in values))) return new ToolResult(1, '', REG_MISSING);
      if (value === undefined) delete machine.registry[k];
      else delete values[value];
      return ok(REG_OK);
    });
  }
  const values = readMachine(ctx.dir).registry[k];
  if (!values || (value !== undefined && !(value in values))) return new ToolResult(1, '', REG_MISSING);
  const shown = Object.entries(values).filter(([name]) => value === undefined || name === value);
  return ok(`${CRLF}${key}${CRLF}` + shown.map(([name, v]) => `    ${name}    ${v.type}    ${v.data}${CRLF}`).join('') + CRLF);
}

// ---- schtasks ------------------------------------------------------------------------

const SCHTASKS_MISSING = `ERROR: The system cannot find the file specified.${CRLF}`;
const SCHTASKS_SYNTAX = `ERROR: Invalid syntax.${CRLF}Type "SCHTASKS /?" for usage.${CRLF}`;
const SCHTASKS_MALFORMED = `ERROR: The task XML is malformed.${CRLF}(1,2)::ERROR: incorrect document syntax${CRLF}`;
const SCHTASKS_OUT_OF_RANGE = (element, value) =>
  `ERROR: The task XML contains a value which is incorrectly formatted or out of range.${CRLF}(1,2):${element}:${value}${CRLF}`;

function xmlEscape(text) {
  return String(text).replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]);
}

function xmlUnescape(text) {
  return text.replace(/&#x([0-9a-f]+);|&#(\d+);|&(amp|lt|gt|quot|apos);/gi, (_, hex, dec, name) => {
    if (hex) return String.fromCodePoint(parseInt(hex, 16));
    if (dec) return String.fromCodePoint(Number(dec));
    return { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }[name.toLowerCase()];
  });
}

// The task file as Task Scheduler takes it from schtasks: UTF-16LE after its byte-order mark
// (what it exports); anything else counts as malformed here.
function readTaskXml(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.length < 2 || bytes[0] !== 0xff || bytes[1] !== 0xfe) return null;
  const text = bytes.subarray(2).toString('utf16le');
  return /<Task\b[^>]*xmlns="http:\/\/schemas\.microsoft\.com\/windows\/2004\/02\/mit\/task"[^>]*>[\s\S]*<\/Task>\s*$/.test(text) ? text : null;
}

// The parts of a definition that decide when and how the task starts, with the schema's
// defaults where the file says nothing.
function parseTask(xml) {
  const element = (scope, name) => {
    const m = new RegExp(`<${name}(?:\\s[^>]*)?>([\\s\\S]*?)</${name}>`).exec(scope ?? '');
    return m ? m[1] : undefined;
  };
  const text = (scope, name, fallback) => {
    const value = element(scope, name);
    return value === undefined ? fallback : xmlUnescape(value.trim());
  };
  const principal = element(element(xml, 'Principals'), 'Principal');
  const exec = element(element(xml, 'Actions'), 'Exec');
  const settings = element(xml, 'Settings');
  const triggers = [];
  for (const m of (element(xml, 'Triggers') ?? '').matchAll(/<(\w+)Trigger(?:\s[^>]*)?>([\s\S]*?)<\/\1Trigger>/g))
    triggers.push({ type: m[1], userId: text(m[2], 'UserId', null), enabled: text(m[2], 'Enabled', 'true') === 'true' });
  return {
    command: text(exec, 'Command', null),
    arguments: text(exec, 'Arguments', null),
    userId: text(principal, 'UserId', null),
    logonType: text(principal, 'LogonType', null),
    runLevel: text(principal, 'RunLevel', 'LeastPrivilege'),
    triggers,
    settings: {
      multipleInstancesPolicy: text(settings, 'MultipleInstancesPolicy', 'IgnoreNew'),
      disallowStartIfOnBatteries: text(settings, 'DisallowStartIfOnBatteries', 'true') === 'true',
      stopIfGoingOnBatteries: text(settings, 'StopIfGoingOnBatteries', 'true') === 'true',
      executionTimeLimit: text(settings, 'ExecutionTimeLimit', 'PT72H'),
      priority: text(settings, 'Priority', '7'),
    },
  };
}

// A definition as `schtasks /Query /XML` prints it: rebuilt from what Task Scheduler keeps,
// not the file it was given, in the console's code page (here UTF-8) though it still says
// UTF-16.
function taskXml(name, task) {
  const line = (indent, element, value) => (value === null ? [] : [`${' '.repeat(indent)}<${element}>${xmlEscape(value)}</${element}>`]);
  const s = task.settings;
  return [
    '<?xml version="1.0" encoding="UTF-16"?>',
    '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">',
    '  <RegistrationInfo>', ...line(4, 'URI', `\\${name}`), '  </RegistrationInfo>',
    '  <Triggers>',
    ...task.triggers.flatMap((t) => [`    <${t.type}Trigger>`, ...line(6, 'Enabled', String(t.enabled)), ...line(6, 'UserId', t.userId), `    </${t.type}Trigger>`]),
    '  </Triggers>',
    '  <Principals>', '    <Principal id="Author">',
    ...line(6, 'UserId', task.userId), ...line(6, 'LogonType', task.logonType), ...line(6, 'RunLevel', task.runLevel),
    '    </Principal>', '  </Principals>',
    '  <Settings>',
    ...line(4, 'MultipleInstancesPolicy', s.multipleInstancesPolicy),
    ...line(4, 'DisallowStartIfOnBatteries', String(s.disallowStartIfOnBatteries)),
    ...line(4, 'StopIfGoingOnBatteries', String(s.stopIfGoingOnBatteries)),
    ...line(4, 'ExecutionTimeLimit', s.executionTimeLimit),
    ...line(4, 'Priority', String(s.priority)),
    '  </Settings>',
    '  <Actions Context="Author">', '    <Exec>', ...line(6, 'Command', task.command), ...line(6, 'Arguments', task.arguments), '    </Exec>', '  </Actions>',
    '</Task>', '',
  ].join(CRLF);
}

// Task names are matched without regard to case, as Task Scheduler does.
function taskNamed(tasks, name) {
  return Object.keys(tasks).find((n) => n.toLowerCase() === String(name).toLowerCase());
}

function schtasks(args, ctx) {
  const upper = args.map((a) => a.toUpperCase());
  const opt = (name) => (upper.indexOf(name) >= 0 ? args[upper.indexOf(name) + 1] : undefined);
  const name = opt('/TN');
  if (!name) return new ToolResult(1, '', SCHTASKS_SYNTAX);
  switch (upper[0]) {
    case '/CREATE': {
      const file = opt('/XML');
      if (!file) return new ToolResult(1, '', SCHTASKS_SYNTAX);
      let xml;
      try {
        xml = readTaskXml(file);
      } catch {
        return new ToolResult(1, '', SCHTASKS_MISSING);
      }
      if (xml === null) return new ToolResult(1, '', SCHTASKS_MALFORMED);
      const task = parseTask(xml);
      if (!task.command) return new ToolResult(1, '', SCHTASKS_MALFORMED);
      // Levels 0 (real time) to 10 (idle).
      if (!/^(?:[0-9]|10)$/.test(task.settings.priority)) return new ToolResult(1, '', SCHTASKS_OUT_OF_RANGE('Priority', task.settings.priority));
      task.settings.priority = Number(task.settings.priority);
      return withMachine(ctx.dir, (machine) => {
        machine.tasks ??= {};
        const existing = taskNamed(machine.tasks, name);
        if (existing && !upper.includes('/F')) return new ToolResult(1, '', `ERROR: Cannot create a file when that file already exists.${CRLF}`);
        if (existing) delete machine.tasks[existing];
        machine.tasks[name] = task;
        return ok(`SUCCESS: The scheduled task "${name}" has successfully been created.${CRLF}`);
      });
    }
    case '/DELETE':
      return withMachine(ctx.dir, (machine) => {
        const existing = taskNamed(machine.tasks ?? {}, name);
        if (!existing) return new ToolResult(1, '', SCHTASKS_MISSING);
        delete machine.tasks[existing];
        return ok(`SUCCESS: The scheduled task "${existing}" was successfully deleted.${CRLF}`);
      });
    case '/QUERY': {
      const existing = taskNamed(readMachine(ctx.dir).tasks ?? {}, name);
      if (!existing) return new ToolResult(1, '', SCHTASKS_MISSING);
      if (upper.includes('/XML')) return ok(taskXml(existing, readMachine(ctx.dir).tasks[existing]));
      return ok(`${CRLF}Folder: \\${CRLF}TaskName                                 Next Run Time          Status         ${CRLF}======================================== ====================== ===============${CRLF}${existing.padEnd(41)}N/A                    Ready          ${CRLF}`);
    }
    default:
      return new ToolResult(1, '', SCHTASKS_SYNTAX);
  }
}

// ---- PowerShell ----------------------------------------------------------------------

// Splits at a separator character outside single or double quotes.
function splitOutside(text, separator) {
  const parts = [];
  let quote = null;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = null;
    } else if (c === "'" || c === '"') quote = c;
    else if (c === separator) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim()).filter(Boolean);
}

// "Cmdlet -Name value -Switch" → { cmdlet, params }, names lower case.
function parseCommand(segment) {
  const tokens = segment.match(/'[^']*'|"[^"]*"|\S+/g) ?? [];
  const cmdlet = tokens.shift() ?? '';
  const params = {};
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (!t.startsWith('-')) continue;
    const next = tokens[i + 1];
    if (next !== undefined && !next.startsWith('-')) {
      params[t.slice(1).toLowerCase()] = next.replace(/^'(.*)'$|^"(.*)"$/s, '$1$2');
      i++;
    } else params[t.slice(1).toLowerCase()] = true;
  }
  return { cmdlet, params };
}

function wildcard(pattern) {
  const escaped = pattern.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp(`^${escaped}$`, 'i');
}

function psError(cmdlet, message) {
  return `${cmdlet} : ${message}${CRLF}    + CategoryInfo          : NotSpecified: (:) [${cmdlet}], Exception${CRLF}`;
}

const GATEWAY_SCRIPT = /Get-NetRoute\s+-DestinationPrefix\s+'0\.0\.0\.0\/0'.*\.NextHop/s;

function powershell(args, ctx) {
  const at = args.findIndex((a) => a.toLowerCase() === '-command');
  if (at < 0 || at + 1 >= args.length) return new ToolResult(1, '', `Missing -Command.${CRLF}`);
  const script = args.slice(at + 1).join(' ');
  const statements = splitOutside(script, ';');
  const cmdlets = statements.flatMap((s) => splitOutside(s, '|').map((p) => parseCommand(p.replace(/^\(/, '')).cmdlet));
  const failure = configuredFailure(ctx.switches, 'powershell.exe', cmdlets);
  if (failure && !failure.word) return new ToolResult(failure.code, failure.stdout, failure.stderr);

  if (GATEWAY_SCRIPT.test(script)) {
    const gateway = ctx.switches.noGateway ? '' : String(ctx.switches.gateway ?? '');
    return ok(gateway ? gateway + CRLF : '');
  }
  return withMachine(ctx.dir, (machine) => {
    let out = '';
    let failedWord = 0;
    for (const statement of statements) {
      let piped = null;
      const pipeline = splitOutside(statement, '|').map(parseCommand);
      for (const [index, { cmdlet, params }] of pipeline.entries()) {
        const silent = String(params.erroraction ?? '').toLowerCase() === 'silentlycontinue';
        if (failure && cmdlet.toLowerCase() === failure.word.toLowerCase() && failedWord++ >= failure.after)
          return new ToolResult(failure.code, out + failure.stdout, failure.stderr);
        switch (cmdlet.toLowerCase()) {
          case 'new-netfirewallrule': {
            if (!params.displayname) return new ToolResult(1, out, psError(cmdlet, 'A DisplayName is required.'));
            const rule = {
              displayName: params.displayname,
              direction: params.direction ?? 'Inbound',
              action: params.action ?? 'Allow',
              profile: params.profile ?? 'Any',
            };
            for (const key of ['interfacealias', 'remoteaddress', 'protocol', 'remoteport'])
              if (params[key] !== undefined) rule[{ interfacealias: 'interfaceAlias', remoteaddress: 'remoteAddress', protocol: 'protocol', remoteport: 'remotePort' }[key]] = String(params[key]);
            machine.firewallRules.push(rule);
            piped = [rule];
            break;
          }
          case 'get-netfirewallrule': {
            const match = wildcard(String(params.displayname ?? '*'));
            piped = machine.firewallRules.filter((r) => match.test(r.displayName));
            if (!piped.length && !silent && !/[*?]/.test(String(params.displayname ?? '*')))
              return new ToolResult(1, out, psError(cmdlet, `No MSFT_NetFirewallRule objects found with property 'DisplayName' equal to '${params.displayname}'.`));
            break;
          }
          case 'remove-netfirewallrule': {
            const doomed = index > 0 ? piped ?? [] : machine.firewallRules.filter((r) => wildcard(String(params.displayname ?? '')).test(r.displayName));
            machine.firewallRules = machine.firewallRules.filter((r) => !doomed.includes(r));
            piped = [];
            break;
          }
          case 'out-null':
            piped = [];
            break;
          default:
            return new ToolResult(1, out, psError(cmdlet, `The term '${cmdlet}' is not recognized as the name of a cmdlet, function, script file, or operable program.`));
        }
      }
      for (const rule of piped ?? []) out += `${CRLF}Name        : {${rule.displayName}}${CRLF}DisplayName : ${rule.displayName}${CRLF}Direction   : ${rule.direction}${CRLF}Action      : ${rule.action}${CRLF}`;
    }
    return ok(out);
  });
}

// ---- dispatch ------------------------------------------------------------------------

const TOOLS = { 'sc.exe': sc, 'wireguard.exe': wireguard, 'wg.exe': wg, 'wstunnel.exe': wstunnel,
  'netsh.exe': netsh, 'taskkill.exe': taskkill, 'route.exe': route, 'reg.exe': reg, 'schtasks.exe': schtasks,
  'powershell.exe': powershell };

export async function runTool(tool, args, dir) {
  const name = tool.toLowerCase();
  const handler = TOOLS[name];
  const ctx = { dir, switches: readSwitches(dir), now: nowMs() };
  const entry = { time: new Date(ctx.now).toISOString(), tool: name, args };
  let result;
  if (!handler) result = new ToolResult(9009, '', `'${tool}' is not recognized as an internal or external command.${CRLF}`);
  else if (name !== 'powershell.exe' && configuredFailure(ctx.switches, name, args)) {
    const f = configuredFailure(ctx.switches, name, args);
    result = new ToolResult(f.code, f.stdout, f.stderr);
  } else result = await handler(args, ctx);
  if (result === null) {
    appendLog(dir, { ...entry, pid: process.pid, exit: null });
    return null;
  }
  appendLog(dir, { ...entry, exit: result.code });
  return result;
}

function parseValue(text) {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// Moves a resource tool aside (or back) so that the client finds nothing at its path.
function setPresent(dir, file, present) {
  const install = readInstall(dir);
  if (!install) throw new Error(`no ${INSTALL_FILE} in ${dir}: run install.sh first`);
  const target = path.join(install.resourceBinDir, file);
  const aside = `${target}.missing`;
  if (!present && fs.existsSync(target)) fs.renameSync(target, aside);
  if (present && fs.existsSync(aside)) fs.renameSync(aside, target);
}

// Every switch a run reads, with its default: the machine's own and the two that move a tool aside.
const KNOWN_SWITCHES = { ...DEFAULT_SWITCHES, missingRelay: false, missingWireguard: false };

export function setSwitch(dir, key, value) {
  const file = path.join(dir, SWITCHES_FILE);
  const current = readSwitches(dir);
  const stored = Object.fromEntries(Object.entries(current).filter(([k, v]) => JSON.stringify(DEFAULT_SWITCHES[k]) !== JSON.stringify(v)));
  if (value === undefined) delete stored[key];
  else stored[key] = value;
  if (key === 'missingRelay') setPresent(dir, 'wstunnel.exe', !value);
  if (key === 'missingWireguard') setPresent(dir, 'wireguard.exe', !value);
  writeJsonAtomic(file, stored);
}

async function main(argv) {
  let dir = process.env.HALVORO_SIM_STATE;
  const at = argv.indexOf('--state');
  if (at >= 0) {
    dir = argv[at + 1];
    argv.splice(at, 2);
  }
  if (!dir) {
    process.stderr.write('sim: no state folder (HALVORO_SIM_STATE or --state DIR)\n');
    return 2;
  }
  fs.mkdirSync(dir, { recursive: true });
  if (argv[0] === '--set' || argv[0] === '--unset' || argv[0] === '--show') {
    for (let i = 0; i < argv.length; i += 2) {
      const [flag, arg] = [argv[i], argv[i + 1]];
      if (flag === '--show') {
        process.stdout.write(JSON.stringify({ machine: readMachine(dir), relayRunning: relayRunning(readMachine(dir)), switches: readSwitches(dir) }, null, 2) + '\n');
        i--;
      } else if ((flag === '--set' && arg?.includes('=')) || (flag === '--unset' && arg)) {
        const eq = flag === '--set' ? arg.indexOf('=') : arg.length;
        const key = arg.slice(0, eq);
        // A misspelt name would be stored and never read.
        if (!(key in KNOWN_SWITCHES)) {
          process.stderr.write(`sim: no switch named ${key} (the switches: ${Object.keys(KNOWN_SWITCHES).join(', ')})\n`);
          return 2;
        }
        const was = readSwitches(dir)[key] ?? KNOWN_SWITCHES[key];
        const value = flag === '--set' ? parseValue(arg.slice(eq + 1)) : undefined;
        setSwitch(dir, key, value);
        const now = readSwitches(dir)[key] ?? KNOWN_SWITCHES[key];
        process.stdout.write(`sim: ${key}=${JSON.stringify(now)}${value === undefined ? ', its default' : ''} ` +
          `(was ${JSON.stringify(was)}) in ${path.join(dir, SWITCHES_FILE)}\n`);
      } else {
        process.stderr.write(`sim: bad option ${flag} ${arg ?? ''}\n`);
        return 2;
      }
    }
    return 0;
  }
  const [tool, ...args] = argv;
  if (!tool) {
    process.stderr.write('usage: sim.mjs <tool> [args...] | [--state DIR] --set key=value | --unset key | --show\n');
    return 2;
  }
  const result = await runTool(tool, args, dir);
  if (result === null) return null; // stays running
  process.stdout.write(result.stdout);
  process.stderr.write(result.stderr);
  return result.code;
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).then(
    (code) => {
      if (code !== null) process.exitCode = code;
    },
    (error) => {
      process.stderr.write(`sim: ${error.message}\n`);
      process.exitCode = 1;
    },
  );
}
