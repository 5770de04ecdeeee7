// The update banner against the stand-in service's offered release: a good one is downloaded,
// verified and installed, and the program ends; a bad signature stops in the error state.
import assert from 'node:assert/strict';
import { screenshot } from './lib/browser.mjs';
import { scenario } from './lib/scenario.mjs';
import { waitFor } from './lib/stack.mjs';

const INSTALLER = '/downloads/Halvoro_0.7.0_x64-setup.exe';

// The installer's answer is held back a while so that the download's own state can be seen.
const offer = (update) => ({ update: { version: '0.7.0', ...update }, fault: { [`GET ${INSTALLER}`]: { delayMs: 1500 } } });

scenario('a signed update is downloaded, the installer started in passive mode and the app ends with status 0',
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
