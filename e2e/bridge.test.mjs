// What the bridge admits: the page's own commands from its own origin, the window-show
// built-in; not the built-ins that hide or close the window, nor any call from another origin.
import assert from 'node:assert/strict';
import { scenario } from './lib/scenario.mjs';
import { waitFor } from './lib/stack.mjs';

scenario('the page shows its hidden window; hide and close are refused by the ACL', {}, async ({ stack, page }) => {
  await page.getByRole('button', { name: 'Entrar de forma segura' }).waitFor({ timeout: 15_000 });
  const shown = await waitFor(async () => (await stack.window()).visible === true, { what: 'the window "main" to be shown' });
  assert.equal(shown, true);

  // The same calls as the page makes them, from inside the page.
  const fromPage = (cmd) => page.evaluate(async (name) => {
    const token = new URLSearchParams(location.hash.slice(1)).get('token');
    const response = await fetch('/__bridge', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Halvoro-Token': token },
      body: JSON.stringify({ id: 7, cmd: name, args: {} }),
    });
    return response.json();
  }, cmd);
  for (const cmd of ['shell.window.hide', 'shell.window.close']) {
    assert.deepEqual(await fromPage(cmd), { id: 7, ok: false, error: `Command ${cmd} not allowed by ACL` }, cmd);
  }
  assert.equal((await stack.window()).visible, true, 'the refused hide left the window visible');
  assert.deepEqual(await fromPage('cmd_get_statuz'), { id: 7, ok: false, error: 'Command cmd_get_statuz not found' });
  const status = await fromPage('cmd_get_status');
  assert.equal(status.ok, true, JSON.stringify(status));
  assert.equal(status.value.connected, false);
});

scenario('an own command from another origin is refused by the ACL', { page: false }, async ({ stack }) => {
  for (const origin of ['http://evil.example', 'http://127.0.0.1:47802', 'null']) {
    const reply = await stack.bridge('cmd_get_status', {}, { origin });
    assert.deepEqual(reply, { id: 1, ok: false, error: 'Command cmd_get_status not allowed by ACL' }, origin);
    const login = await stack.bridge('cmd_login', { username: 'ana', password: 'ana-demo' }, { origin });
    assert.deepEqual(login, { id: 1, ok: false, error: 'Command cmd_login not allowed by ACL' }, origin);
  }
  // Without the launch's token nothing reaches the shell at all.
  await assert.rejects(stack.bridge('cmd_get_status', {}, { token: 'not-the-token' }), /bridge answered 403/);
  assert.equal((await stack.bridge('cmd_get_status')).ok, true, 'the own origin is still admitted');
});
