// The update banner against the stand-in service's offered release: a good one is downloaded,
// verified and installed, and the program ends and is started again by the installer; a bad
// signature stops in the error state.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { screenshot, statValue } from './lib/browser.mjs';
import { openSettings, toDashboard } from './lib/flows.mjs';
import { scenario } from './lib/scenario.mjs';
import { waitFor } from './lib/stack.mjs';

const INSTALLER = '/downloads/Halvoro_0.7.0_x64-setup.exe';

// The installer's answer is held back a while so that the download's own state can be seen.
const offer = (update) => ({ update: { version: '0.7.0', ...update }, fault: { [`GET ${INSTALLER}`]: { delayMs: 1500 } } });

scenario('a signed update is downloaded, the installer started in passive mode, the app ends with status 0 and comes back',
  { control: offer({}) }, async ({ page, stack }) => {
    await page.getByText('Nueva versión v0.7.0 disponible', { exact: true }).waitFor({ timeout: 15_000 });
    await page.getByText('Descarga automática iniciando…', { exact: true }).waitFor();
    await screenshot(page, 'update-found');

    await page.getByText('Descargando actualización v0.7.0…', { exact: true }).waitFor({ timeout: 5_000 });
    await page.getByText('0%', { exact: true }).waitFor();
    await screenshot(page, 'update-downloading');

    await page.getByText('Instalando actualización…', { exact: true }).waitFor({ timeout: 10_000 });
    await page.getByText('La app se cerrará y se reabrirá automáticamente.', { exact: true }).waitFor();
    await screenshot(page, 'update-installing');

    const exited = await waitFor(() => stack.app.exited(), { timeoutMs: 15_000, what: 'the app to end' });
    assert.deepEqual(exited, { code: 0, signal: null }, 'the app ends with status 0 once the installer has started');
    const runs = await waitFor(() => (stack.installerRuns().length ? stack.installerRuns() : null),
      { timeoutMs: 5_000, what: 'the installer to record its start' });
    // The passive-install switches, then the program's own arguments (the host's "--port 0").
    assert.deepEqual(runs, [['/P', '/R', '/UPDATE', '/ARGS', '--port', '0']]);
    const downloads = stack.requests().filter((r) => r.method === 'GET' && r.path.startsWith('/downloads/'));
    assert.deepEqual(downloads.map((r) => [r.path, r.status]),
      [['/downloads/latest.json', 200], [INSTALLER, 200]], 'one check and one download');

    // As a real installer given "/R", it starts the program again once the first has ended,
    // and the installed release is offered no more.
    const exe = fs.realpathSync(stack.app.child.spawnfile);
    const restart = await stack.restartedApp();
    assert.deepEqual(restart.args, ['--port', '0']);
    assert.equal(fs.readlinkSync(`/proc/${restart.pid}/exe`), exe, 'the same program');
    const again = await fetch(new URL('/', stack.origin));
    assert.ok(again.ok && (await again.text()).includes('id="root"'), `the restarted host serves the page: HTTP ${again.status}`);
    assert.equal((await stack.control({})).update, null, 'no offer after the install');
    assert.equal(stack.installerRuns().length, 1, 'one install');
  });

scenario('an installer whose signature does not verify ends in the error state and is never started',
  { control: offer({ tamper: 'bad-signature' }) }, async ({ page, stack }) => {
    await page.getByText('Nueva versión v0.7.0 disponible', { exact: true }).waitFor({ timeout: 15_000 });
    await page.getByText('Descargando actualización v0.7.0…', { exact: true }).waitFor({ timeout: 5_000 });
    await page.getByText('No se pudo verificar la actualización', { exact: true }).waitFor({ timeout: 10_000 });
    await page.getByText('The signature verification failed', { exact: true }).waitFor();
    await screenshot(page, 'update-bad-signature');

    assert.equal(await page.getByText('Instalando actualización…').count(), 0, 'it never reached the installing step');
    assert.deepEqual(stack.installerRuns(), [], 'the installer never ran');
    assert.equal(stack.app.exited(), null, 'the app keeps running');
  });

// Every button and metric tile of each screen, scrolled as a user scrolls, ends up whole
// above the banner; the error state stays for the rest of the page's life.
async function hiddenUnderBanner(page) {
  return page.evaluate(() => {
    const banner = document.querySelector('.fixed.bottom-4').getBoundingClientRect();
    const targets = [...document.querySelectorAll('main button, main a, main div:has(> span.font-semibold)')]
      .filter((element) => element.getClientRects().length > 0);
    const hidden = [];
    for (const element of targets) {
      element.scrollIntoView({ block: 'center' });
      const box = element.getBoundingClientRect();
      if (box.top < 0 || box.bottom > banner.top) {
        hidden.push(`"${element.textContent.trim() || element.getAttribute('aria-label')}" ${Math.round(box.top)}..${Math.round(box.bottom)}`);
      }
    }
    return { hidden, bannerTop: Math.round(banner.top), count: targets.length };
  });
}

scenario('the error banner leaves room: every button and tile can be scrolled above it at 960×720 and 360×520',
  { control: offer({ tamper: 'bad-signature' }), timeout: 120_000 }, async ({ page }) => {
    await page.getByText('The signature verification failed', { exact: true }).waitFor({ timeout: 20_000 });
    const screens = [
      ['sign-in', async () => {}],
      ['guest-access', async () => {
        await page.getByRole('button', { name: 'Continuar como invitado' }).click();
        await page.getByText('Modo invitado').waitFor({ timeout: 10_000 });
      }],
      ['dashboard', async () => {
        await page.getByRole('button', { name: 'Iniciar sesión' }).first().click();
        await toDashboard(page);
        await statValue(page, 'IP pública').filter({ hasNotText: '…' }).waitFor({ timeout: 15_000 });
      }],
      ['settings', () => openSettings(page)],
    ];
    for (const [name, open] of screens) {
      await open();
      for (const [width, height] of [[960, 720], [360, 520]]) {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const { hidden, bannerTop, count } = await hiddenUnderBanner(page);
        await screenshot(page, `update-error-room-${name}-${width}x${height}`);
        assert.ok(count > 2, `${name} at ${width}×${height}: found ${count} buttons and tiles`);
        assert.deepEqual(hidden, [], `${name} at ${width}×${height}: nothing stays under the banner (top ${bannerTop})`);
      }
    }
  });
