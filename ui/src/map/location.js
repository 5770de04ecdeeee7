import { GEOLOCATION_URL } from '../config.js';

export const BUSY_TEXT = 'El servicio de ubicación está ocupado. Vuelve a intentarlo más tarde.';

const IPV4_PART = /^\d{1,3}$/;
const IPV6 = /^[0-9A-Fa-f:]{3,45}$/;
const COUNTRY_CODE = /^[A-Z]{2}$/;

function isIpv4(text) {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((part) => IPV4_PART.test(part) && Number(part) <= 255);
}

function isIpv6(text) {
  return text.includes(':') && IPV6.test(text);
}

function spanishRegionName(code) {
  try {
    if (typeof Intl === 'undefined' || typeof Intl.DisplayNames !== 'function') return '';
    return new Intl.DisplayNames('es', { type: 'region' }).of(code) ?? '';
  } catch {
    return '';
  }
}

// Turns the service's reply into a PublicLocation, or throws.
export function parseLocation(reply) {
  if (typeof reply !== 'object' || reply === null) throw new Error('Respuesta de ubicación no válida');
  const ip = typeof reply.ip === 'string' ? reply.ip : '';
  if (reply.error || !(isIpv4(ip) || isIpv6(ip))) throw new Error('No se pudo obtener la IP pública');

  const countryCode =
    typeof reply.country_code === 'string' && COUNTRY_CODE.test(reply.country_code) ? reply.country_code : '';
  let country = typeof reply.country_name === 'string' ? reply.country_name.slice(0, 100) : '';
  if (countryCode) country = spanishRegionName(countryCode) || country;
  if (!country) country = 'País no disponible';

  const { latitude, longitude } = reply;
  const valid =
    typeof latitude === 'number' &&
    typeof longitude === 'number' &&
    Number.isFinite(latitude) &&
    Number.isFinite(longitude) &&
    Math.abs(latitude) <= 90 &&
    Math.abs(longitude) <= 180;

  return {
    ip,
    countryCode,
    country,
    latitude: valid ? latitude : null,
    longitude: valid ? longitude : null,
  };
}

// Asks the geolocation service where this device's connection comes out.
export async function fetchLocation(signal) {
  const response = await fetch(GEOLOCATION_URL, {
    cache: 'no-store',
    credentials: 'omit',
    referrerPolicy: 'origin',
    signal,
  });
  if (response.status === 429) throw new Error(BUSY_TEXT);
  if (response.status < 200 || response.status > 299) throw new Error('No se pudo consultar la ubicación');
  return parseLocation(await response.json());
}
