// Values fixed when the page is built (see build-settings.js).
export const PRODUCT_NAME = 'Halvoro';

// A bare host name is reached over HTTPS; a full origin (scheme included) is
// taken as it is, so development builds can point at a loopback stand-in.
const geolocationSetting = __GEOLOCATION_HOST__;
const geolocationOrigin = /^https?:\/\//.test(geolocationSetting)
  ? geolocationSetting.replace(/\/+$/, '')
  : `https://${geolocationSetting}`;

export const GEOLOCATION_HOST = new URL(geolocationOrigin).host;
export const GEOLOCATION_URL = `${geolocationOrigin}/json/`;
export const SUPPORT_EMAIL = __SUPPORT_EMAIL__;
export const DOWNLOAD_SITE_HOST = new URL(__DOWNLOAD_SITE_URL__).host;
