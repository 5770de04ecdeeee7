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

export async function connect(page) {
  await page.getByRole('button', { name: 'Conectar VPN' }).click();
  await page.getByRole('button', { name: 'Desconectar VPN' }).waitFor({ timeout: CONNECT_TIMEOUT });
}

export async function disconnect(page) {
  await page.getByRole('button', { name: 'Desconectar VPN' }).click();
  await page.getByRole('button', { name: 'Conectar VPN' }).waitFor({ timeout: 20_000 });
}

export async function openSettings(page) {
  await page.getByRole('button', { name: 'Ajustes' }).click();
  await page.getByText('Mantener en segundo plano').waitFor({ timeout: 10_000 });
}

export async function closeSettings(page) {
  await page.getByRole('button', { name: 'Volver' }).click();
  await page.getByRole('button', { name: 'Ajustes' }).waitFor({ timeout: 10_000 });
}

// The "Ruta" row's value, once the route poll (every 5 s) shows one.
export async function routeShown(page, label) {
  await page.locator('div', { has: page.getByText('Ruta', { exact: true }) })
    .getByText(label, { exact: true }).first().waitFor({ timeout: 12_000 });
}

export const serviceNames = (stack) => Object.keys(stack.machine().services ?? {});
export const installs = (stack) =>
  stack.invocations().filter((run) => run.tool === 'wireguard.exe' && run.args[0] === '/installtunnelservice');
