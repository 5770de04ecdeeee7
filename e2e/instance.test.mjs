// One running copy: the program started again while it sits in the tray brings its window
// back and ends, leaving the kill-switch rules, the tunnel and the settings to the first.
import assert from 'node:assert/strict';
import { toDashboard } from './lib/flows.mjs';
import { scenario } from './lib/scenario.mjs';
import { waitFor } from './lib/stack.mjs';

scenario('a second start shows the running copy\'s window and ends with status 0', { timeout: 90_000 },
  async ({ page, stack }) => {
    await toDashboard(page);
    await waitFor(async () => (await stack.window()).visible === true, { what: 'the page to show the window' });
    // "Mantener en segundo plano" is on by default: the close button hides the window.
    assert.deepEqual(await stack.closeWindow(), { closed: false });
    assert.equal((await stack.window()).visible, false);
    // The first copy goes on polling the tunnel's status; the kill-switch clean-up is PowerShell's.
    const cleanUps = () => stack.invocations().filter((run) => /powershell/i.test(run.tool)).length;
    const before = cleanUps();
    assert.ok(before > 0, 'the first start removed leftover kill-switch rules');

    assert.equal(await stack.startAppAgain(), 0);
    await waitFor(async () => {
      const window = await stack.window();
      return window.visible && window.focused;
    }, { what: 'the first copy to show and focus its window' });
    assert.equal(cleanUps(), before, 'the second start removed the kill-switch rules');
    await page.getByText('Hola, ana').waitFor({ timeout: 5_000 });
  });
