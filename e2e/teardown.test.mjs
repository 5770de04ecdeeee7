// Teardowns that come while a connect is still under way, against the simulated machine: the
// tray's disconnect while the configuration downloads cancels the connect, and the tray's quit
// while the bring-up waits for its handshake leaves no tunnel service behind.
import assert from 'node:assert/strict';
import { installs, serviceNames, toDashboard, toggleButton } from './lib/flows.mjs';
import { scenario } from './lib/scenario.mjs';
import { SERVICE_URL, waitFor } from './lib/stack.mjs';

// The configuration's answer is held back long enough for a teardown to come first.
const DOWNLOAD = 'GET /api/config/{id}/download';
const SLOW_CONFIG = { fault: { [DOWNLOAD]: { delayMs: 4000, times: 1 } } };

// The service takes a one-time fault off its list when a request meets it: from then on the
// download is held back in the service.
async function downloadHeld() {
  const { faults } = await (await fetch(`${SERVICE_URL}/__control`)).json();
  return !(DOWNLOAD in faults);
}

// Clicks "Conectar VPN" and waits until its call has left the page.
async function startConnect(page) {
  const sent = page.waitForRequest((request) => request.url().endsWith('/__bridge') &&
    request.postData()?.includes('"cmd_connect"'));
  await toggleButton(page, 'Conectar VPN').click();
  await sent;
}

scenario('the tray\'s "Desconectar VPN" while the configuration downloads: the connect is cancelled and no tunnel comes up',
  { timeout: 120_000, control: SLOW_CONFIG }, async ({ page, stack }) => {
    await toDashboard(page);
    await startConnect(page);
    await waitFor(downloadHeld, { timeoutMs: 15_000, intervalMs: 50,
      what: 'the configuration download to reach the service' });
    const tray = await stack.tray({ menu: 'disconnect' });
    assert.ok(tray.status >= 200 && tray.status < 300, `the tray endpoint answered ${tray.status} ${tray.text}`);
    await page.getByRole('alert').filter({ hasText: 'Conexión cancelada' }).waitFor({ timeout: 15_000 });
    assert.equal(installs(stack).length, 0, 'no tunnel service was installed');
    assert.deepEqual(serviceNames(stack), []);
    assert.equal(stack.machine().relay ?? null, null);
  });

scenario('"Salir" while the connect waits for its handshake: the program ends and takes the tunnel service with it',
  { timeout: 120_000, switches: { udpBlocked: true } }, async ({ page, stack }) => {
    await toDashboard(page);
    await startConnect(page);
    // Installed, not yet marked connected: no handshake comes over UDP.
    await waitFor(() => serviceNames(stack).length === 1, { timeoutMs: 30_000, what: 'the direct service' });
    await stack.tray({ menu: 'quit' });
    const exited = await waitFor(() => stack.app.exited(), { timeoutMs: 30_000, what: 'the app to end' });
    assert.deepEqual(exited, { code: 0, signal: null });
    assert.deepEqual(serviceNames(stack), [], 'no tunnel service outlives the program');
    assert.equal(stack.machine().relay ?? null, null, 'no relay client outlives the program');
  });
