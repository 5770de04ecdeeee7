// @vitest-environment node
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { buildSettings, pageDefines, readBuildSettings, TEST_SETTINGS } from './build-settings.js';

const DEPLOYED = {
  GEOLOCATION_HOST: 'http://127.0.0.1:47802',
  SUPPORT_EMAIL: 'ayuda@vpn.example.org',
  DOWNLOAD_SITE: 'https://descargas.example.org',
};

describe('buildSettings', () => {
  it('takes every value as given, none from a default', () => {
    expect(buildSettings(DEPLOYED)).toEqual({
      geolocationHost: 'http://127.0.0.1:47802',
      supportEmail: 'ayuda@vpn.example.org',
      downloadSiteUrl: 'https://descargas.example.org',
    });
    expect(pageDefines(buildSettings(DEPLOYED))).toEqual({
      __GEOLOCATION_HOST__: '"http://127.0.0.1:47802"',
      __SUPPORT_EMAIL__: '"ayuda@vpn.example.org"',
      __DOWNLOAD_SITE_URL__: '"https://descargas.example.org"',
    });
  });

  it('takes a bare geolocation host name', () => {
    expect(buildSettings({ ...TEST_SETTINGS, GEOLOCATION_HOST: 'ipapi.co' }).geolocationHost).toBe('ipapi.co');
  });

  it.each([
    ['a missing value', { SUPPORT_EMAIL: undefined }, 'build setting SUPPORT_EMAIL is missing or empty'],
    ['an empty value', { GEOLOCATION_HOST: '' }, 'build setting GEOLOCATION_HOST is missing or empty'],
    ['a blank value', { DOWNLOAD_SITE: '  ' }, 'build setting DOWNLOAD_SITE is missing or empty'],
    ['a value that is no text', { SUPPORT_EMAIL: 7 }, 'build setting SUPPORT_EMAIL is missing or empty'],
    ['a download site that is no URL', { DOWNLOAD_SITE: 'halvoro.example' }, 'build setting DOWNLOAD_SITE is not a URL: halvoro.example'],
    ['a geolocation host the page cannot reach', { GEOLOCATION_HOST: 'a b' }, 'build setting GEOLOCATION_HOST is not a URL: https://a b'],
  ])('refuses %s', (_, change, message) => {
    expect(() => buildSettings({ ...DEPLOYED, ...change })).toThrow(message);
  });
});

describe('readBuildSettings', () => {
  const folder = mkdtempSync(join(tmpdir(), 'halvoro-page-settings-'));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  const file = (name, text) => {
    const path = join(folder, name);
    writeFileSync(path, text);
    return path;
  };

  it('reads the file a build tree wrote', () => {
    expect(readBuildSettings(file('good.json', JSON.stringify(DEPLOYED))).supportEmail).toBe('ayuda@vpn.example.org');
  });

  it.each([
    ['no JSON', 'not json', /page's build settings .*bad-no JSON\.json: .*JSON/],
    ['a missing value', '{"GEOLOCATION_HOST":"ipapi.co","DOWNLOAD_SITE":"https://x.example"}', /bad-a missing value\.json: build setting SUPPORT_EMAIL is missing or empty/],
  ])('names the file when it holds %s', (name, text, message) => {
    expect(() => readBuildSettings(file(`bad-${name}.json`, text))).toThrow(message);
  });

  it('names a file that is not there', () => {
    expect(() => readBuildSettings(join(folder, 'none.json'))).toThrow(/none\.json: ENOENT/);
  });
});
