// What outlives a restart of the app: the settings file and the stored session in the Secret
// Service, which the page's first user check revalidates.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { closeSettings, openSettings, toDashboard } from './lib/flows.mjs';
import { scenario } from './lib/scenario.mjs';
import { waitFor } from './lib/stack.mjs';

const RUN_KEY = 'HKCU\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN';

// What an earlier version registered for start at sign-in: one task "Halvoro" for the whole
// machine, run as the account that turned it on.
function registerEarlierTask(stack, sid) {
  const xml = `<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Triggers><LogonTrigger><Enabled>true</Enabled><UserId>${sid}</UserId></LogonTrigger></Triggers>
  <Principals><Principal id="Author"><UserId>${sid}</UserId><LogonType>InteractiveToken</LogonType><RunLevel>HighestAvailable</RunLevel></Principal></Principals>
  <Actions Context="Author"><Exec><Command>"C:\\old\\Halvoro.exe"</Command></Exec></Actions>
</Task>
`;
  const file = path.join(stack.paths.temp, 'earlier-task.xml');
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(xml, 'utf16le')]));
  execFileSync(path.join(stack.paths.system, 'schtasks.exe'), ['/Create', '/TN', 'Halvoro', '/XML', file, '/F']);
}
const ANOTHER_ACCOUNT = 'S-1-5-21-9-9-9-1002';

async function switchState(page, name) {
  return page.getByRole('switch', { name }).getAttribute('aria-checked');
}

scenario('settings survive a restart of the app', { timeout: 120_000 }, async ({ page, stack, reopen }) => {
  // What an earlier version left for start at sign-in, which Windows never started.
  execFileSync(path.join(stack.paths.system, 'reg.exe'),
    ['add', RUN_KEY, '/v', 'Halvoro', '/t', 'REG_SZ', '/d', 'C:\\old\\Halvoro.exe', '/f']);
  registerEarlierTask(stack, ANOTHER_ACCOUNT);
  await toDashboard(page);
  await openSettings(page);
  await waitFor(async () => (await switchState(page, 'Mantener en segundo plano')) === 'true', { what: 'the stored settings' });
  for (const name of ['Mantener en segundo plano', 'Iniciar con Windows', 'Kill switch']) {
    await page.getByRole('switch', { name }).click();
  }
  await page.getByRole('textbox', { name: 'DNS personalizado' }).fill('  1.1.1.1  ');
  await page.getByRole('button', { name: 'Guardar', exact: true }).click();
  await page.getByRole('button', { name: 'Guardado', exact: true }).waitFor({ timeout: 5_000 });
  const saved = { keep_in_background: false, launch_on_startup: true, custom_dns: '1.1.1.1', kill_switch: true };
  await waitFor(() => JSON.stringify(stack.settingsFile()) === JSON.stringify(saved),
    { what: `settings.json to read ${JSON.stringify(saved)}` });
  // This user's own task, named by its SID, beside the earlier one of another account.
  const tasks = stack.machine().tasks ?? {};
  const name = Object.keys(tasks).find((n) => n !== 'Halvoro');
  const task = tasks[name];
  assert.equal(name, `Halvoro-${task?.userId}`, `the task is this user's: ${JSON.stringify(tasks)}`);
  assert.match(task.userId, /^S-1-\d+(-\d+)*$/);
  assert.match(task.command, /^"\/.*\/halvoro-browser-host"$/, `the task starts the program: ${JSON.stringify(task)}`);
  assert.equal(task.runLevel, 'HighestAvailable');
  assert.equal(task.settings.priority, 4, 'at an interactive priority');
  assert.deepEqual(task.triggers.map((t) => [t.type, t.userId]), [['Logon', task.userId]]);
  assert.equal(tasks.Halvoro?.userId, ANOTHER_ACCOUNT, "another account's earlier task stays");
  assert.equal(stack.machine().registry?.[RUN_KEY]?.Halvoro, undefined, 'the old Run value is gone');

  await stack.restartApp();
  page = await reopen();
  await page.getByText('Hola, ana').waitFor({ timeout: 15_000 });
  await openSettings(page);
  await waitFor(async () => (await switchState(page, 'Kill switch')) === 'true', { what: 'the kill switch read back' });
  assert.equal(await switchState(page, 'Mantener en segundo plano'), 'false');
  assert.equal(await switchState(page, 'Iniciar con Windows'), 'true');
  assert.equal(await page.getByRole('textbox', { name: 'DNS personalizado' }).inputValue(), '1.1.1.1');

  // A task that cannot be removed: the switch goes back and the setting stays on, as the task does.
  stack.switches({ fail: { 'schtasks.exe /Delete': { code: 1, stderr: 'ERROR: Access is denied.\r\n' } } });
  const deletes = () => stack.invocations().filter((e) => e.tool === 'schtasks.exe' && e.args[0] === '/Delete').length;
  await page.getByRole('switch', { name: 'Iniciar con Windows' }).click();
  await waitFor(() => deletes() === 1, { what: 'schtasks to be asked to delete the task' });
  await waitFor(async () => (await switchState(page, 'Iniciar con Windows')) === 'true', { what: 'the switch to go back' });
  assert.equal(stack.settingsFile().launch_on_startup, true);
  assert.ok(stack.machine().tasks?.[name], 'the task is still there');
  stack.switches({ fail: undefined });
  // An earlier version's task of this user would go on starting the program: it goes too.
  registerEarlierTask(stack, task.userId);
  await page.getByRole('switch', { name: 'Iniciar con Windows' }).click();
  await waitFor(() => stack.settingsFile().launch_on_startup === false, { what: 'the setting to turn off' });
  assert.deepEqual(stack.machine().tasks, {}, "this user's tasks are gone, the earlier one too");
  assert.equal(await switchState(page, 'Iniciar con Windows'), 'false');
  await closeSettings(page);
});

// The stored session at the next start, by what the service says to the first user check.
const revalidations = [
  { name: 'accepted: the dashboard opens', before: async () => {}, lands: 'dashboard' },
  { name: 'refused: the sign-in screen opens and the stored session is forgotten',
    before: (stack) => stack.control({ expireSessions: true }), lands: 'sign-in', forgotten: true },
  { name: 'service down: the dashboard opens with the cached user',
    before: (stack) => stack.stopService(), lands: 'dashboard' },
];
for (const row of revalidations) {
  scenario(`a stored session at start, ${row.name}`, { timeout: 90_000 }, async ({ page, stack, reopen }) => {
    await toDashboard(page);
    await row.before(stack);
    await stack.restartApp();
    page = await reopen();
    const landed = row.lands === 'dashboard'
      ? page.getByText('Hola, ana') : page.getByRole('button', { name: 'Entrar de forma segura' });
    await landed.waitFor({ timeout: 15_000 });
    // The page shows the window right after its first user check, in a call of its own.
    await waitFor(async () => (await stack.window()).visible === true, { what: 'the page to show the window' });
    if (row.forgotten) {
      // Without the service a stored session would still open the dashboard.
      await stack.stopService();
      await stack.restartApp();
      page = await reopen();
      await page.getByRole('button', { name: 'Entrar de forma segura' }).waitFor({ timeout: 15_000 });
      assert.equal(await page.getByText('Hola, ana').count(), 0);
    }
  });
}
