// Page build settings, read from the environment when the page is built.
// The defaults are placeholders on reserved example domains; release and demo
// builds set the real (or loopback) values.
export const DEFAULTS = {
  geolocationHost: 'ipapi.example',
  supportEmail: 'soporte@halvoro.example',
  downloadSiteUrl: 'https://halvoro.example',
};

export function buildSettings(env) {
  return {
    geolocationHost: env.GEOLOCATION_HOST || DEFAULTS.geolocationHost,
    supportEmail: env.SUPPORT_EMAIL || DEFAULTS.supportEmail,
    downloadSiteUrl: env.DOWNLOAD_SITE_URL || DEFAULTS.downloadSiteUrl,
  };
}
