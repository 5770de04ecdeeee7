// The screens of a signed-out start: sign-in (a refusal first), the dashboard it leads to with
// its tiles and map, and guest access.
import assert from 'node:assert/strict';
import { screenshot, signIn, statValue } from './lib/browser.mjs';
import { scenario } from './lib/scenario.mjs';
import { USERS } from './lib/stack.mjs';

const HOME_IP = '198.51.100.23';
const VPN_IP = '203.0.113.10';
const ana = USERS.find((user) => user.username === 'ana');

scenario('the sign-in screen opens on a signed-out start', {}, async ({ page }) => {
  await page.getByRole('heading', { name: /Tu red segura/ }).waitFor({ timeout: 15_000 });
  await page.getByText('Halvoro · Tu conexión, bajo control · v0.6.6').waitFor();
  await screenshot(page, 'sign-in');
});

scenario('sign-in: a wrong password shows the service\'s text, the right one opens the dashboard',
  {}, async ({ page, stack }) => {
    await signIn(page, { username: 'ana', password: 'not-her-password' });
    const alert = page.getByRole('alert');
    await alert.waitFor({ timeout: 15_000 });
    assert.equal((await alert.textContent()).trim(), 'Usuario o contraseña incorrectos');
    assert.equal(await page.locator('input[name="username"]').inputValue(), 'ana', 'the typed name stays');
    await screenshot(page, 'sign-in-refused');

    await page.locator('input[name="password"]').fill(ana.password);
    await page.getByRole('button', { name: 'Entrar de forma segura' }).click();
    await page.getByText('Hola, ana').waitFor({ timeout: 15_000 });
    const logins = stack.requests().filter((r) => r.method === 'POST' && r.path === '/api/auth');
    assert.deepEqual(logins.map((r) => r.status), [401, 200]);
  });

scenario('the dashboard\'s tiles and map fill in', {}, async ({ page }) => {
  await signIn(page, ana);
  await page.getByText('Hola, ana').waitFor({ timeout: 15_000 });
  await statValue(page, 'IP pública').filter({ hasText: HOME_IP }).waitFor({ timeout: 15_000 });
  assert.equal(await statValue(page, 'Recibido').textContent(), '0 B');
  assert.equal(await statValue(page, 'Enviado').textContent(), '0 B');
  assert.equal(await statValue(page, 'IP privada').textContent(), '—');
  await page.locator('.network-map-location').filter({ hasText: HOME_IP }).first().waitFor({ timeout: 15_000 });
  assert.equal(await page.locator('button[aria-label="Conectar VPN"]').count(), 1);
  await screenshot(page, 'dashboard');
});

async function openGuestScreen(page) {
  await page.getByRole('button', { name: 'Continuar como invitado' }).click();
  await page.getByRole('button', { name: 'Conectar como invitado' }).waitFor({ timeout: 10_000 });
}

scenario('the guest screen shows the public location on its map', {}, async ({ page }) => {
  await openGuestScreen(page);
  await page.locator('.network-map-location').filter({ hasText: HOME_IP }).first().waitFor({ timeout: 15_000 });
  await screenshot(page, 'guest');
  await page.getByRole('button', { name: 'Prefiero iniciar sesión' }).click();
  await page.getByRole('button', { name: 'Entrar de forma segura' }).waitFor({ timeout: 10_000 });
});

scenario('guest access signs in as a guest and brings the tunnel up', { timeout: 120_000 },
  async ({ page, stack }) => {
    await openGuestScreen(page);
    await page.getByRole('button', { name: 'Conectar como invitado' }).click();
    await page.getByText(/^Hola, invitado-/).waitFor({ timeout: 60_000 });
    await page.locator('button[aria-label="Desconectar VPN"]:not([disabled])').waitFor({ timeout: 20_000 });
    const services = Object.keys(stack.machine().services ?? {});
    assert.equal(services.length, 1, `one tunnel service: ${services}`);
    await statValue(page, 'IP pública').filter({ hasText: VPN_IP }).waitFor({ timeout: 15_000 });
    const user = await stack.bridge('cmd_get_user');
    assert.equal(user.value?.role, 'GUEST');
  });
