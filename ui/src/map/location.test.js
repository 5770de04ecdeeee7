import { afterEach, describe, expect, it, vi } from 'vitest';
import { GEOLOCATION_URL } from '../config.js';
import { BUSY_TEXT, fetchLocation, parseLocation } from './location.js';
import { project } from './project.js';

const MADRID = { ip: '81.0.0.1', country_code: 'ES', country_name: 'Spain', latitude: 40.4168, longitude: -3.7038 };

describe('parseLocation accepts', () => {
  it.each([
    ['a full reply, with the Spanish country name', MADRID, { ip: '81.0.0.1', countryCode: 'ES', country: 'España', latitude: 40.4168, longitude: -3.7038 }],
    ['IPv4 parts with leading zeros', { ...MADRID, ip: '081.000.000.001' }, { ip: '081.000.000.001' }],
    ['an IPv6 address in either case', { ...MADRID, ip: '2001:DB8::aB' }, { ip: '2001:DB8::aB' }],
    ['a lower-case code as no code, keeping the service name', { ...MADRID, country_code: 'es' }, { countryCode: '', country: 'Spain' }],
    ['no country at all', { ip: '81.0.0.1' }, { countryCode: '', country: 'País no disponible', latitude: null, longitude: null }],
    ['a long name cut to 100 code units', { ip: '81.0.0.1', country_name: 'x'.repeat(150) }, { country: 'x'.repeat(100) }],
    ['a latitude as text: no coordinates', { ...MADRID, latitude: '40.4' }, { latitude: null, longitude: null, countryCode: 'ES' }],
    ['an out-of-range latitude: no coordinates', { ...MADRID, latitude: 91 }, { latitude: null, longitude: null }],
    ['an out-of-range longitude: no coordinates', { ...MADRID, longitude: -180.5 }, { latitude: null, longitude: null }],
    ['a non-finite position: no coordinates', { ...MADRID, longitude: Infinity }, { latitude: null, longitude: null }],
    ['the extreme position', { ...MADRID, latitude: -90, longitude: 180 }, { latitude: -90, longitude: 180 }],
  ])('%s', (_name, reply, expected) => {
    expect(parseLocation(reply)).toMatchObject(expected);
  });
});

describe('parseLocation refuses', () => {
  it.each([
    ['null', null, 'Respuesta de ubicación no válida'],
    ['a text', 'hola', 'Respuesta de ubicación no válida'],
    ['an array (no address)', [], 'No se pudo obtener la IP pública'],
    ['a valid address with error set', { ...MADRID, error: true }, 'No se pudo obtener la IP pública'],
    ['an IPv4-mapped IPv6 address with dots', { ...MADRID, ip: '::ffff:1.2.3.4' }, 'No se pudo obtener la IP pública'],
    ['a dotted part above 255', { ...MADRID, ip: '1.2.3.256' }, 'No se pudo obtener la IP pública'],
    ['three dotted parts', { ...MADRID, ip: '1.2.3' }, 'No se pudo obtener la IP pública'],
    ['a part of four digits', { ...MADRID, ip: '1.2.3.0001' }, 'No se pudo obtener la IP pública'],
    ['an IPv6 text over 45 characters', { ...MADRID, ip: `1:${'a'.repeat(44)}` }, 'No se pudo obtener la IP pública'],
    ['a missing address', { country_code: 'ES' }, 'No se pudo obtener la IP pública'],
  ])('%s', (_name, reply, message) => {
    expect(() => parseLocation(reply)).toThrow(message);
  });
});

describe('project', () => {
  it.each([
    ['the origin', 0, 0, 500, 500],
    ['Madrid', -3.7038, 40.4168, 489.71, 377.06],
    ['90° N clamps to 85°', 0, 90, 500, 1.64],
    ['85° N', 0, 85, 500, 1.64],
    ['85° S', 0, -85, 500, 998.36],
    ['89° N sits where 85° N does', 10, 89, 527.78, 1.64],
    ['180° W', -180, 0, 0, 500],
    ['180° E', 180, 0, 1000, 500],
  ])('%s', (_name, longitude, latitude, x, y) => {
    const [px, py] = project(longitude, latitude);
    expect(px).toBeCloseTo(x, 2);
    expect(py).toBeCloseTo(y, 2);
  });
});

describe('fetchLocation', () => {
  afterEach(() => vi.unstubAllGlobals());

  const respond = (status, body) =>
    vi.fn(async () => ({ status, json: async () => (typeof body === 'string' ? JSON.parse(body) : body) }));

  it('sends one uncached, credential-free request with the caller signal', async () => {
    const fetch = respond(200, MADRID);
    vi.stubGlobal('fetch', fetch);
    const signal = new AbortController().signal;
    await expect(fetchLocation(signal)).resolves.toMatchObject({ country: 'España' });
    expect(fetch).toHaveBeenCalledWith(GEOLOCATION_URL, {
      cache: 'no-store',
      credentials: 'omit',
      referrerPolicy: 'origin',
      signal,
    });
    expect(GEOLOCATION_URL).toMatch(/^https?:\/\/[^/]+\/json\/$/);
  });

  it.each([
    ['429 is the busy text', 429, {}, BUSY_TEXT],
    ['500 cannot be consulted', 500, {}, 'No se pudo consultar la ubicación'],
    ['a body that is not JSON fails', 200, '<html>', /JSON/],
    ['an object reply is validated', 200, { error: true }, 'No se pudo obtener la IP pública'],
  ])('%s', async (_name, status, body, message) => {
    vi.stubGlobal('fetch', respond(status, body));
    await expect(fetchLocation(new AbortController().signal)).rejects.toThrow(message);
  });
});
