// Bringing the tunnel up and down from the dashboard against the simulated machine: the direct
// route, the relay fallback, the kill switch, the tray's disconnect under automatic
// reconnection, and an expired session.
import assert from 'node:assert/strict';
import { screenshot, statValue } from './lib/browser.mjs';
import { CONNECT_TIMEOUT, closeSettings, connect, disconnect, installs, openSettings, routeShown,
  serviceNames, toDashboard, toggleButton } from './lib/flows.mjs';
import { scenario } from './lib/scenario.mjs';
import { waitFor } from './lib/stack.mjs';
import { relayRunning } from '../tools/windows-sim/machine.mjs';

const SERVER = '203.0.113.10';
const isHostRoute = (route) => route.destination === SERVER && route.mask === '255.255.255.255';

scenario('connect directly: the tunnel comes up over UDP and the route reads "Directa (UDP)"',
  { timeout: 120_000 }, async ({ page, stack }) => {
    await toDashboard(page);
    await connect(page);
    assert.equal(serviceNames(stack).length, 1);
    assert.equal(stack.machine().relay, null, 'no relay client on the direct route');
    assert.ok(!stack.invocations().some((run) => run.tool === 'wstunnel.exe'), 'the relay client never ran');
    await statValue(page, 'IP privada').filter({ hasText: /^\d+\.\d+\.\d+\.\d+$/ }).waitFor({ timeout: 10_000 });
    await statValue(page, 'IP pública').filter({ hasText: SERVER }).waitFor({ timeout: 15_000 });
    await page.getByText(/^Última verificación hace/).waitFor({ timeout: 15_000 });
    await page.locator('.network-map-location').filter({ hasText: SERVER }).first().waitFor({ timeout: 15_000 });
    await screenshot(page, 'dashboard-connected');
    await statValue(page, 'IP pública').scrollIntoViewIfNeeded();
    await screenshot(page, 'dashboard-connected-metrics');

    await openSettings(page);
    await routeShown(page, 'Directa (UDP)');
    await screenshot(page, 'settings');
    await closeSettings(page);
    await disconnect(page);
    assert.deepEqual(serviceNames(stack), []);
  });

scenario('UDP blocked: the relay route "Alternativa (WebSocket)" with the host route, both gone at teardown',
  { timeout: 150_000, switches: { udpBlocked: true } }, async ({ page, stack }) => {
    await toDashboard(page);
    // The fallback leaves the tunnel service running while it waits for a handshake, then
    // starts the relay: the dashboard says "connected" only once the connect has returned.
    await toggleButton(page, 'Conectar VPN').click();
    const early = [];
    await waitFor(async () => {
      // One look at the page: two separate queries can straddle the moment the connect returns.
      const [running, shown] = await page.evaluate(() => {
        const texts = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        while (walker.nextNode()) texts.push(walker.currentNode.textContent.trim());
        return [
          [...document.querySelectorAll('button')].some((button) => button.textContent.includes('Conectando…')),
          texts.some((text) => /^(Tu conexión está activa|Conectado)$/.test(text)),
        ];
      });
      if (running && shown) early.push(new Date().toISOString());
      return (await toggleButton(page, 'Desconectar VPN').count()) > 0;
    }, { timeoutMs: CONNECT_TIMEOUT, intervalMs: 250, what: 'the relay connect to return' });
    assert.deepEqual(early, [], 'nothing said "connected" while the connect ran');
    const machine = stack.machine();
    assert.ok(relayRunning(machine), `the relay client runs: ${JSON.stringify(machine.relay)}`);
    assert.deepEqual(machine.routes.filter(isHostRoute).map((route) => route.gateway), ['192.168.1.1']);
    await openSettings(page);
    await routeShown(page, 'Alternativa (WebSocket)');
    await screenshot(page, 'settings-relay');
    await closeSettings(page);
    await disconnect(page);
    const after = stack.machine();
    assert.deepEqual(after.routes.filter(isHostRoute), [], 'the host route is removed');
    assert.ok(!relayRunning(after), `the relay client is stopped: ${JSON.stringify(after.relay)}`);
    assert.deepEqual(serviceNames(stack), []);
  });

scenario('kill switch on: four firewall rules on connect, none left after disconnect',
  { timeout: 120_000 }, async ({ page, stack }) => {
    await toDashboard(page);
    await openSettings(page);
    const killSwitch = page.getByRole('switch', { name: 'Kill switch' });
    await killSwitch.click();
    await waitFor(() => stack.settingsFile()?.kill_switch === true, { what: 'kill_switch saved' });
    assert.equal(await killSwitch.getAttribute('aria-checked'), 'true');
    assert.deepEqual(stack.machine().firewallRules ?? [], [], 'the setting alone creates no rule');
    await closeSettings(page);
    await connect(page);
    assert.equal(stack.machine().firewallRules.length, 4, JSON.stringify(stack.machine().firewallRules));
    await disconnect(page);
    assert.deepEqual(stack.machine().firewallRules, []);
  });

scenario('the tray\'s "Desconectar VPN" while reconnection is armed: the next poll connects again',
  { timeout: 150_000 }, async ({ page, stack }) => {
    await toDashboard(page);
    await connect(page);
    assert.equal(installs(stack).length, 1);
    const tray = await stack.tray({ menu: 'disconnect' });
    assert.ok(tray.status >= 200 && tray.status < 300, `the tray endpoint answered ${tray.status} ${tray.text}`);
    await waitFor(() => serviceNames(stack).length === 0, { what: 'the tray\'s teardown' });
    // The dashboard polls every 5 s; the poll that finds the tunnel down reconnects.
    await waitFor(() => installs(stack).length === 2, { timeoutMs: 15_000, what: 'a second install' });
    await waitFor(() => serviceNames(stack).length === 1, { timeoutMs: CONNECT_TIMEOUT, what: 'the tunnel up again' });
    await toggleButton(page, 'Desconectar VPN').waitFor({ timeout: 15_000 });
  });

scenario('an expired session on connect shows the "[API] Sesión expirada…" text and signs nobody out',
  {}, async ({ page, stack }) => {
    await toDashboard(page);
    await stack.control({ expireSessions: true });
    await toggleButton(page, 'Conectar VPN').click();
    const alert = page.getByRole('alert');
    await alert.filter({ hasText: 'Sesión' }).waitFor({ timeout: 15_000 });
    assert.equal((await alert.textContent()).trim(), '[API] Sesión expirada. Cierra sesión e inicia de nuevo.');
    assert.equal(await page.getByText('Hola, ana').count(), 1, 'still on the dashboard');
    assert.deepEqual(serviceNames(stack), [], 'no tool ran');
    assert.equal(installs(stack).length, 0);
  });
