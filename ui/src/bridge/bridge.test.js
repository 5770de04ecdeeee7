import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The module keeps its pending calls and channels for the page's life, so
// every test loads it afresh.
async function loadBridge() {
  vi.resetModules();
  return import('./bridge.js');
}

afterEach(() => {
  delete window.webkit;
  delete window.chrome;
  window.location.hash = '';
  vi.unstubAllGlobals();
});

describe('bridge over the Linux window', () => {
  let sent;
  let bridge;
  beforeEach(async () => {
    sent = [];
    window.webkit = { messageHandlers: { halvoro: { postMessage: (text) => sent.push(JSON.parse(text)) } } };
    bridge = await loadBridge();
  });

  it('posts the call as JSON and settles it from the reply the host hands to receive()', async () => {
    const call = bridge.invoke('cmd_set_kill_switch', { value: true });
    expect(sent).toEqual([{ id: 1, cmd: 'cmd_set_kill_switch', args: { value: true } }]);
    window.__halvoroBridge.receive(JSON.stringify({ id: 1, ok: true, value: null }));
    await expect(call).resolves.toBeNull();
  });

  it('rejects with the failure exactly as sent', async () => {
    const call = bridge.invoke('cmd_connect');
    expect(sent[0].args).toEqual({});
    window.__halvoroBridge.receive(JSON.stringify({ id: sent[0].id, ok: false, error: '[WG] sin handshake' }));
    await expect(call).rejects.toBe('[WG] sin handshake');
  });

  it('matches replies to calls by id, whatever their order', async () => {
    const first = bridge.invoke('cmd_get_status');
    const second = bridge.invoke('shell.app.version');
    window.__halvoroBridge.receive(JSON.stringify({ id: sent[1].id, ok: true, value: '0.6.6' }));
    window.__halvoroBridge.receive(JSON.stringify({ id: sent[0].id, ok: true, value: { connected: false } }));
    await expect(second).resolves.toBe('0.6.6');
    await expect(first).resolves.toEqual({ connected: false });
  });

  it('delivers channel messages to their channel until it is closed, and ignores junk', () => {
    const seen = [];
    const channel = bridge.openChannel((message) => seen.push(message));
    window.__halvoroBridge.receive(JSON.stringify({ channel: channel.id, message: { event: 'Finished' } }));
    window.__halvoroBridge.receive('not json');
    window.__halvoroBridge.receive(JSON.stringify({ channel: channel.id + 1, message: 'other' }));
    window.__halvoroBridge.receive(JSON.stringify({ id: 999, ok: true, value: 1 }));
    channel.close();
    window.__halvoroBridge.receive(JSON.stringify({ channel: channel.id, message: 'late' }));
    expect(seen).toEqual([{ event: 'Finished' }]);
  });
});

describe('bridge over the Windows window', () => {
  it('posts to chrome.webview and accepts replies as message events or through receive()', async () => {
    const view = new EventTarget();
    const sent = [];
    view.postMessage = (text) => sent.push(JSON.parse(text));
    window.chrome = { webview: view };
    const bridge = await loadBridge();

    const first = bridge.invoke('cmd_get_user');
    const second = bridge.invoke('cmd_get_public_ip');
    expect(sent.map((call) => call.cmd)).toEqual(['cmd_get_user', 'cmd_get_public_ip']);
    const event = new Event('message');
    event.data = JSON.stringify({ id: sent[0].id, ok: true, value: null });
    view.dispatchEvent(event);
    window.__halvoroBridge.receive(JSON.stringify({ id: sent[1].id, ok: true, value: '203.0.113.7' }));
    await expect(first).resolves.toBeNull();
    await expect(second).resolves.toBe('203.0.113.7');
  });
});

describe('bridge over the loopback browser host', () => {
  it('POSTs the call with the token from the fragment and settles from the response body', async () => {
    window.location.hash = '#token=abc123';
    const fetch = vi.fn(async (_url, init) => {
      const call = JSON.parse(init.body);
      return { status: 200, text: async () => JSON.stringify({ id: call.id, ok: true, value: { id: '1', username: 'ana', role: 'USER' } }) };
    });
    vi.stubGlobal('fetch', fetch);
    const bridge = await loadBridge();

    await expect(bridge.invoke('cmd_login', { username: 'ana', password: 'x' })).resolves.toEqual({
      id: '1',
      username: 'ana',
      role: 'USER',
    });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/__bridge');
    expect(init.method).toBe('POST');
    expect(init.headers['X-Halvoro-Token']).toBe('abc123');
    expect(JSON.parse(init.body)).toEqual({ id: 1, cmd: 'cmd_login', args: { username: 'ana', password: 'x' } });
  });

  it.each([
    ['a failure reply rejects with its error', { status: 200, text: async () => '{"id":1,"ok":false,"error":"Credenciales inválidas"}' }, 'Credenciales inválidas'],
    ['a body that is not JSON rejects', { status: 403, text: async () => 'forbidden' }, new Error('El puente respondió 403')],
  ])('%s', async (_name, response, failure) => {
    vi.stubGlobal('fetch', vi.fn(async () => response));
    const bridge = await loadBridge();
    await expect(bridge.invoke('cmd_login', { username: 'a', password: 'b' })).rejects.toEqual(failure);
  });

  it('reads channel messages from the event stream opened with the token', async () => {
    window.location.hash = '#token=t%2F1';
    const streams = [];
    vi.stubGlobal(
      'EventSource',
      class {
        constructor(url) {
          this.url = url;
          streams.push(this);
        }
      },
    );
    const bridge = await loadBridge();
    const seen = [];
    const channel = bridge.openChannel((message) => seen.push(message));
    bridge.openChannel(() => {});
    expect(streams).toHaveLength(1);
    expect(streams[0].url).toBe('/__events?token=t%2F1');
    streams[0].onmessage({ data: JSON.stringify({ channel: channel.id, message: { event: 'Progress', data: { chunkLength: 5 } } }) });
    expect(seen).toEqual([{ event: 'Progress', data: { chunkLength: 5 } }]);
  });
});
