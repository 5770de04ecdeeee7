// Client of the shell's command bridge.
//
// Messages are JSON texts:
//   call     {"id": n, "cmd": "name", "args": {...}}
//   reply    {"id": n, "ok": true, "value": ...} | {"id": n, "ok": false, "error": ...}
//   channel  {"channel": n, "message": ...}
// Channels carry pushes from the host to the page. The only push is the
// updater's download progress: the page opens a channel and passes its id in
// the call's arguments under "onEvent" (shell.updater.download).
//
// Transports, chosen at each call:
//   Linux window    window.webkit.messageHandlers.halvoro.postMessage(text)
//   Windows window  window.chrome.webview.postMessage(text)
//   In both the host answers by calling window.__halvoroBridge.receive(text);
//   WebView2 may instead post the text back as a "message" event. A host
//   delivers each message one way only.
//   Otherwise the loopback browser host: POST /__bridge (body: the call,
//   header X-Halvoro-Token from the page URL's "#token=") answers with the
//   reply; channel messages come as server-sent events on
//   GET /__events?token=<token>.

let nextCallId = 1;
let nextChannelId = 1;
const pendingCalls = new Map();
const channels = new Map();
let eventSource = null;
let webviewListening = false;

function settle(reply) {
  const call = pendingCalls.get(reply.id);
  if (!call) return;
  pendingCalls.delete(reply.id);
  if (reply.ok) call.resolve(reply.value === undefined ? null : reply.value);
  else call.reject(reply.error);
}

function dispatch(message) {
  if (message === null || typeof message !== 'object') return;
  if (typeof message.channel === 'number') {
    channels.get(message.channel)?.(message.message);
  } else if (typeof message.id === 'number') {
    settle(message);
  }
}

export function receive(text) {
  let message;
  try {
    message = typeof text === 'string' ? JSON.parse(text) : text;
  } catch {
    return;
  }
  dispatch(message);
}

if (typeof window !== 'undefined') {
  window.__halvoroBridge = { receive };
}

function webkitHandler() {
  return window.webkit?.messageHandlers?.halvoro ?? null;
}

function webview() {
  return window.chrome?.webview ?? null;
}

function bridgeToken() {
  const fragment = window.location.hash.replace(/^#/, '');
  return new URLSearchParams(fragment).get('token') ?? '';
}

function listenToWebview(view) {
  if (webviewListening || typeof view.addEventListener !== 'function') return;
  webviewListening = true;
  view.addEventListener('message', (event) => receive(event.data));
}

function openEventStream() {
  if (eventSource || webkitHandler() || webview() || typeof EventSource === 'undefined') return;
  eventSource = new EventSource(`/__events?token=${encodeURIComponent(bridgeToken())}`);
  eventSource.onmessage = (event) => receive(event.data);
}

async function postToLoopback(id, text) {
  const response = await fetch('/__bridge', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Halvoro-Token': bridgeToken() },
    body: text,
  });
  const body = await response.text();
  let reply;
  try {
    reply = JSON.parse(body);
  } catch {
    throw new Error(`El puente respondió ${response.status}`);
  }
  if (reply === null || typeof reply !== 'object') throw new Error('Respuesta del puente no válida');
  // The answer belongs to this request whatever id it carries.
  settle({ ...reply, id });
}

// The one way the page reaches the native side. Resolves to the command's
// value (null when it has none); rejects with the command's failure as sent
// (a text for the program's own commands).
export function invoke(cmd, args = {}) {
  const id = nextCallId++;
  const text = JSON.stringify({ id, cmd, args });
  return new Promise((resolve, reject) => {
    pendingCalls.set(id, { resolve, reject });
    const fail = (error) => {
      pendingCalls.delete(id);
      reject(error);
    };
    try {
      const handler = webkitHandler();
      const view = handler ? null : webview();
      if (handler) {
        handler.postMessage(text);
      } else if (view) {
        listenToWebview(view);
        view.postMessage(text);
      } else {
        postToLoopback(id, text).catch(fail);
      }
    } catch (error) {
      fail(error);
    }
  });
}

// Opens a channel for pushes; its id goes into a call's arguments.
export function openChannel(onMessage) {
  const id = nextChannelId++;
  channels.set(id, onMessage);
  const view = webview();
  if (!webkitHandler() && view) listenToWebview(view);
  openEventStream();
  return { id, close: () => channels.delete(id) };
}
