// The page's build settings. Each build tree's configure writes them from its CMake cache
// (native/cmake/BuildSettings.cmake: -D<NAME>=... is the one place a deployer sets them) to a
// JSON file that scripts/build-page.mjs reads; nothing comes from the environment.
import { readFileSync } from 'node:fs';

// The values the page's tests build with: reserved example names that reach no one.
export const TEST_SETTINGS = {
  GEOLOCATION_HOST: 'ipapi.example',
  SUPPORT_EMAIL: 'soporte@halvoro.example',
  DOWNLOAD_SITE: 'https://halvoro.example',
};

function required(values, name) {
  const value = values?.[name];
  if (typeof value !== 'string' || value.trim() === '') {
    throw new Error(`build setting ${name} is missing or empty`);
  }
  return value;
}

// The page reads both as URLs when it starts (src/config.js): a value it cannot read would
// leave the window blank, so the build refuses it.
function url(name, text) {
  try {
    return new URL(text);
  } catch {
    throw new Error(`build setting ${name} is not a URL: ${text}`);
  }
}

// Values keyed by their CMake names -> the page's settings.
export function buildSettings(values) {
  const geolocationHost = required(values, 'GEOLOCATION_HOST');
  url('GEOLOCATION_HOST', /^https?:\/\//.test(geolocationHost) ? geolocationHost : `https://${geolocationHost}`);
  const downloadSiteUrl = required(values, 'DOWNLOAD_SITE');
  url('DOWNLOAD_SITE', downloadSiteUrl);
  return { geolocationHost, supportEmail: required(values, 'SUPPORT_EMAIL'), downloadSiteUrl };
}

export function readBuildSettings(file) {
  try {
    return buildSettings(JSON.parse(readFileSync(file, 'utf8')));
  } catch (error) {
    throw new Error(`the page's build settings ${file}: ${error.message}`, { cause: error });
  }
}

// The names the page's sources read (src/config.js), replaced when it is built.
export function pageDefines(settings) {
  return {
    __GEOLOCATION_HOST__: JSON.stringify(settings.geolocationHost),
    __SUPPORT_EMAIL__: JSON.stringify(settings.supportEmail),
    __DOWNLOAD_SITE_URL__: JSON.stringify(settings.downloadSiteUrl),
  };
}
