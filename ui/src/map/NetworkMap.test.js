import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NetworkMap } from './NetworkMap.js';
import { worldShapes } from './worldShapes.js';

const MADRID = { ip: '81.0.0.1', country_code: 'ES', country_name: 'Spain', latitude: 40.4168, longitude: -3.7038 };

// A fetch whose answers the test gives one by one; an aborted request
// rejects the way the platform's fetch does.
function fakeFetch() {
  const requests = [];
  const fetch = vi.fn((url, { signal }) => {
    return new Promise((resolve, reject) => {
      const request = {
        url,
        signal,
        answer: (body, status = 200) => resolve({ status, json: async () => body }),
        fail: (error) => reject(error),
      };
      signal.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
      requests.push(request);
    });
  });
  return { fetch, requests };
}

let net;
let host;
let map;

const flush = () => vi.advanceTimersByTimeAsync(0);
const badge = () => host.querySelector('.network-map-location').textContent;
const notice = () => host.querySelector('.network-map-notice').textContent;
const status = () => host.querySelector('.network-map-status').textContent;
const retry = () => host.querySelector('.network-map-retry');
const marker = () => host.querySelector('.network-map-marker');
const highlighted = () => [...host.querySelectorAll('.network-map-country.is-location')];
const viewBox = () => host.querySelector('.network-map-geography').getAttribute('viewBox').split(' ').map(Number);

function sized(width, height) {
  Object.defineProperty(host, 'clientWidth', { configurable: true, value: width });
  Object.defineProperty(host, 'clientHeight', { configurable: true, value: height });
}

beforeEach(() => {
  vi.useFakeTimers();
  net = fakeFetch();
  vi.stubGlobal('fetch', net.fetch);
  host = document.createElement('div');
  document.body.append(host);
  sized(800, 400);
});

afterEach(() => {
  map?.destroy();
  map = null;
  host.remove();
  vi.unstubAllGlobals();
});

describe('NetworkMap construction', () => {
  it('builds the host: three copies of every outline, the marker last, the texts as plain text', () => {
    map = new NetworkMap(host);
    expect(host).toHaveClass('network-map');
    expect(host).toHaveAttribute('aria-label', 'Mapa de tu ubicación pública aproximada');
    expect(host).toHaveAttribute('data-state', 'unknown');
    const groups = host.querySelectorAll('.network-map-geography > g[transform^="translate"]');
    expect([...groups].map((g) => g.getAttribute('transform'))).toEqual(['translate(-1000 0)', 'translate(0 0)', 'translate(1000 0)']);
    expect(host.querySelectorAll('.network-map-country')).toHaveLength(3 * worldShapes.length);
    expect(host.querySelector('.network-map-geography').lastChild).toBe(marker());
    expect(host.querySelector('.network-map-hint').title).toMatch(/^La ubicación se consulta desde este dispositivo a .+\. No es tu dirección exacta/);
    expect(status()).toBe('Tu ubicación pública.');
  });

  it('looks up at once and shows the country, the address, the marker and the highlighted outline', async () => {
    map = new NetworkMap(host, 'connected');
    expect(net.requests).toHaveLength(1);
    expect(badge()).toBe('Detectando tu ubicación…');
    expect(retry().hidden).toBe(true);
    expect(retry().disabled).toBe(true);

    net.requests[0].answer(MADRID);
    await flush();
    expect(badge()).toBe('España · 81.0.0.1');
    expect(notice()).toBe('');
    expect(marker().style.display).toBe('block');
    expect(highlighted()).toHaveLength(3);
    expect(retry().disabled).toBe(false);
    expect(retry().hidden).toBe(true);
    expect(status()).toBe('Estás protegido.');
  });

  it('shows any reply text as text, never as markup', async () => {
    map = new NetworkMap(host);
    net.requests[0].answer({ ...MADRID, country_code: '', country_name: '<img src=x onerror=alert(1)>' });
    await flush();
    expect(badge()).toBe('<img src=x onerror=alert(1)> · 81.0.0.1');
    expect(host.querySelector('img')).toBeNull();
  });

  it.each([
    ['connecting', 'Protegiendo tu conexión…'],
    ['disconnecting', 'Desconectando…'],
  ])('created in "%s" makes no request until the state changes', async (state, line) => {
    map = new NetworkMap(host, state);
    await vi.advanceTimersByTimeAsync(10000);
    expect(net.requests).toHaveLength(0);
    expect(badge()).toBe('Comprobando conexión…');
    expect(status()).toBe(line);
    expect(retry().hidden).toBe(true);
  });
});

describe('NetworkMap state changes', () => {
  it('drop the answer in flight and look up once, 1,800 ms later', async () => {
    map = new NetworkMap(host, 'disconnected');
    const first = net.requests[0];
    map.setState('connected');
    expect(first.signal.aborted).toBe(true);
    expect(badge()).toBe('Actualizando IP pública…');
    first.answer(MADRID);
    await flush();
    expect(badge()).toBe('Actualizando IP pública…');

    await vi.advanceTimersByTimeAsync(1799);
    expect(net.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(net.requests).toHaveLength(2);
  });

  it('two changes 1 s apart give one lookup, 1,800 ms after the second', async () => {
    map = new NetworkMap(host, 'disconnected');
    net.requests[0].answer(MADRID);
    await flush();
    map.setState('connected');
    await vi.advanceTimersByTimeAsync(1000);
    map.setState('disconnected');
    await vi.advanceTimersByTimeAsync(1799);
    expect(net.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(net.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10000);
    expect(net.requests).toHaveLength(2);
  });

  it.each([
    ['connecting', 'Comprobando conexión…'],
    ['disconnecting', 'Actualizando IP pública…'],
  ])('to "%s" shows %s, disables retry and schedules nothing', async (state, text) => {
    map = new NetworkMap(host, 'connected');
    map.setState(state);
    expect(badge()).toBe(text);
    expect(retry().disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(10000);
    expect(net.requests).toHaveLength(1);
  });

  it('the same state again changes nothing', async () => {
    map = new NetworkMap(host, 'connected');
    map.setState('connected');
    expect(net.requests[0].signal.aborted).toBe(false);
    expect(badge()).toBe('Detectando tu ubicación…');
  });
});

describe('NetworkMap failures', () => {
  it('gives up after 10 s with the time-out notice and offers a retry', async () => {
    map = new NetworkMap(host);
    await vi.advanceTimersByTimeAsync(9999);
    expect(badge()).toBe('Detectando tu ubicación…');
    await vi.advanceTimersByTimeAsync(1);
    expect(badge()).toBe('Ubicación no disponible');
    expect(notice()).toBe('La consulta ha tardado demasiado.');
    expect(retry().hidden).toBe(false);
    expect(retry().disabled).toBe(false);
    expect(marker().style.display).toBe('none');

    retry().click();
    expect(net.requests).toHaveLength(2);
    expect(retry().hidden).toBe(true);
  });

  it.each([
    ['429 shows the busy text', (r) => r.answer({}, 429), 'El servicio de ubicación está ocupado. Vuelve a intentarlo más tarde.'],
    ['500 asks to check the connection', (r) => r.answer({}, 500), 'No se pudo consultar la IP. Comprueba tu conexión.'],
    ['a network failure', (r) => r.fail(new TypeError('Failed to fetch')), 'No se pudo consultar la IP. Comprueba tu conexión.'],
    ['a refused reply', (r) => r.answer({ ...MADRID, error: true }), 'No se pudo consultar la IP. Comprueba tu conexión.'],
  ])('%s', async (_name, settle, text) => {
    map = new NetworkMap(host);
    settle(net.requests[0]);
    await flush();
    expect(badge()).toBe('Ubicación no disponible');
    expect(notice()).toBe(text);
    expect(retry().hidden).toBe(false);
  });

  it('a reply without coordinates draws the whole world with the country highlighted', async () => {
    map = new NetworkMap(host);
    net.requests[0].answer({ ...MADRID, latitude: '40.4' });
    await flush();
    expect(badge()).toBe('España · 81.0.0.1');
    expect(notice()).toBe('La IP está disponible, pero no sus coordenadas.');
    expect(marker().style.display).toBe('none');
    expect(highlighted()).toHaveLength(3);
    expect(viewBox()[2]).toBe(1000);
  });

  it('a code without a row shows the marker and highlights nothing', async () => {
    map = new NetworkMap(host);
    net.requests[0].answer({ ...MADRID, country_code: 'SG', latitude: 1.29, longitude: 103.85 });
    await flush();
    expect(marker().style.display).toBe('block');
    expect(highlighted()).toHaveLength(0);
  });
});

describe('NetworkMap drawing', () => {
  it.each([
    ['a wide host zooms to 125 units', 900, 400, 125],
    ['a squarer host zooms to 85 units', 600, 500, 85],
  ])('%s', async (_name, width, height, viewWidth) => {
    sized(width, height);
    map = new NetworkMap(host);
    net.requests[0].answer({ ...MADRID, latitude: 0, longitude: 0 });
    await flush();
    const aspect = width / height;
    const [x, y, w, h] = viewBox();
    expect(w).toBe(viewWidth);
    expect(h).toBeCloseTo(viewWidth / aspect, 6);
    expect(x).toBeCloseTo(500 - viewWidth / 2, 6);
    expect(y).toBeCloseTo(500 - 0.52 * h, 6);
    expect(marker().getAttribute('transform')).toBe(`translate(500 500) scale(${0.115 * viewWidth})`);
  });

  it('a tall host is drawn with the aspect held at 0.4', async () => {
    sized(300, 800);
    map = new NetworkMap(host);
    net.requests[0].answer({ ...MADRID, latitude: 0, longitude: 0 });
    await flush();
    expect(viewBox()[3]).toBeCloseTo(85 / 0.4, 6);
  });

  it('without a location shows the whole world around (500, 430)', () => {
    map = new NetworkMap(host, 'connecting');
    const [x, y, w, h] = viewBox();
    expect([x, w]).toEqual([0, 1000]);
    expect(h).toBe(500);
    expect(y).toBeCloseTo(430 - 0.52 * 500, 6);
  });
});

describe('NetworkMap triggers and destroy', () => {
  it('looks up again when the page comes back after more than 60 s, and when the network returns', async () => {
    map = new NetworkMap(host);
    net.requests[0].answer(MADRID);
    await flush();
    document.dispatchEvent(new Event('visibilitychange'));
    expect(net.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60001);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(net.requests).toHaveLength(2);
    window.dispatchEvent(new Event('online'));
    expect(net.requests).toHaveLength(3);
  });

  it('checks every 5 minutes', async () => {
    map = new NetworkMap(host);
    net.requests[0].answer(MADRID);
    await vi.advanceTimersByTimeAsync(300000);
    expect(net.requests).toHaveLength(2);
  });

  it('leaves nothing running after destroy and ignores a late answer', async () => {
    map = new NetworkMap(host);
    map.setState('connected');
    const inFlight = net.requests[0];
    map.destroy();
    expect(inFlight.signal.aborted).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    expect(host.childNodes).toHaveLength(0);
    window.dispatchEvent(new Event('online'));
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(600000);
    expect(net.requests).toHaveLength(1);
    expect(host.childNodes).toHaveLength(0);
    map = null;
  });
});
