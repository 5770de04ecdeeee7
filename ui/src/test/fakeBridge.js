// Stands in for the shell's bridge module in the page's tests:
//   vi.mock('../bridge/bridge.js', () => import('../test/fakeBridge.js'));
// Each command answers through a handler; a handler that throws, or returns a
// rejected promise, makes the call fail with that value.
import { act } from '@testing-library/react';
import { vi } from 'vitest';

const handlers = new Map();
const log = [];
const channels = new Map();
let nextChannel = 1;

export function invoke(cmd, args = {}) {
  log.push({ cmd, args });
  const handler = handlers.get(cmd);
  if (!handler) return Promise.reject(`Command ${cmd} not found`);
  try {
    return Promise.resolve(handler(args));
  } catch (failure) {
    return Promise.reject(failure);
  }
}

export function openChannel(onMessage) {
  const id = nextChannel++;
  channels.set(id, onMessage);
  return { id, close: () => channels.delete(id) };
}

export function receive() {}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const DISCONNECTED = { connected: false, bytesReceived: 0, bytesSent: 0, virtualIp: null, lastHandshake: null };

export function connectedStatus(bytesReceived = 0, bytesSent = 0, extra = {}) {
  return { connected: true, bytesReceived, bytesSent, virtualIp: '10.8.0.2', lastHandshake: 'hace 3s', ...extra };
}

const DEFAULTS = {
  cmd_get_user: () => null,
  cmd_login: ({ username }) => ({ id: '1', username, role: 'USER' }),
  cmd_logout: () => null,
  cmd_connect: () => null,
  cmd_guest_connect: () => ({ id: 'g1', username: 'invitado', role: 'GUEST' }),
  cmd_disconnect: () => null,
  cmd_get_status: () => DISCONNECTED,
  cmd_prepare_update: () => null,
  cmd_get_settings: () => ({ keep_in_background: true, launch_on_startup: false, custom_dns: '', kill_switch: false }),
  cmd_set_keep_in_background: () => null,
  cmd_set_launch_on_startup: () => null,
  cmd_set_custom_dns: () => null,
  cmd_set_kill_switch: () => null,
  cmd_get_public_ip: () => '203.0.113.7',
  cmd_get_connection_mode: () => null,
  'shell.app.version': () => '0.6.6',
  'shell.window.show': () => null,
  'shell.updater.check': () => null,
  'shell.updater.download': () => null,
  'shell.updater.install': () => null,
};

export const fakeBridge = {
  reset() {
    handlers.clear();
    log.length = 0;
    channels.clear();
    for (const [cmd, handler] of Object.entries(DEFAULTS)) handlers.set(cmd, handler);
  },
  on(cmd, handler) {
    handlers.set(cmd, handler);
  },
  reply(cmd, value) {
    handlers.set(cmd, () => value);
  },
  fail(cmd, failure) {
    handlers.set(cmd, () => Promise.reject(failure));
  },
  // The next calls of `cmd` wait for the returned deferred.
  hold(cmd) {
    const pending = deferred();
    handlers.set(cmd, () => pending.promise);
    return pending;
  },
  // Each call of `cmd` gets its own deferred, kept in order.
  queue(cmd) {
    const pending = [];
    handlers.set(cmd, () => {
      const next = deferred();
      pending.push(next);
      return next.promise;
    });
    return pending;
  },
  calls(cmd) {
    return log.filter((call) => call.cmd === cmd);
  },
  names() {
    return log.map((call) => call.cmd);
  },
  push(channel, message) {
    channels.get(channel)?.(message);
  },
};

fakeBridge.reset();

// Lets promises and timers run up to `ms` of fake time, inside act().
export async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
