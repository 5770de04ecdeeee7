// Steps several scenarios share, as a user takes them on the page.
import { signIn } from './browser.mjs';
import { USERS } from './stack.mjs';

export const ana = USERS.find((user) => user.username === 'ana');
// A direct connect is about ten tool runs of ~0.5 s; the relay fallback waits for the
// handshake first (12 × 0.5 s) and then for the relay client.
export const CONNECT_TIMEOUT = 45_000;

export async function toDashboard(page, user = ana) {
  await signIn(page, user);
  await page.getByText(`Hola, ${user.username}`).waitFor({ timeout: 15_000 });
}

// The connection card's button by its label, once no user action is in flight (the buttons
// are disabled while one is). A status poll may relabel it while a connect still waits for
// its handshake, so the label alone does not say that the action has ended.
export function toggleButton(page, label) {
  return page.locator(`button[aria-label="${label}"]:not([disabled])`);
}

export async function connect(page) {
  await toggleButton(page, 'Conectar VPN').click();
  await toggleButton(page, 'Desconectar VPN').waitFor({ timeout: CONNECT_TIMEOUT });
}

export async function disconnect(page) {
  await toggleButton(page, 'Desconectar VPN').click();
  await toggleButton(page, 'Conectar VPN').waitFor({ timeout: 20_000 });
}

// Opens the settings screen and waits for its stored settings: a switch flipped before they
// arrive would be overwritten by them.
export async function openSettings(page) {
  const loaded = page.waitForResponse((response) => response.url().endsWith('/__bridge') &&
    response.request().postData()?.includes('"cmd_get_settings"'), { timeout: 10_000 });
  await page.getByRole('button', { name: 'Ajustes', exact: true }).click();
  await loaded;
  await page.getByText('Mantener en segundo plano').waitFor({ timeout: 10_000 });
}

export async function closeSettings(page) {
  await page.getByRole('button', { name: 'Volver', exact: true }).click();
  await page.getByRole('button', { name: 'Ajustes', exact: true }).waitFor({ timeout: 10_000 });
}

// The "Ruta" row's value, once the route poll (every 5 s) shows one.
export async function routeShown(page, label) {
  await page.locator('div', { has: page.getByText('Ruta', { exact: true }) })
    .getByText(label, { exact: true }).first().waitFor({ timeout: 12_000 });
}

export const serviceNames = (stack) => Object.keys(stack.machine().services ?? {});
export const installs = (stack) =>
  stack.invocations().filter((run) => run.tool === 'wireguard.exe' && run.args[0] === '/installtunnelservice');
