import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../test/fakeBridge.js';
import * as commands from './commands.js';

vi.mock('./bridge.js', () => import('../test/fakeBridge.js'));

beforeEach(() => fakeBridge.reset());

describe('command wrappers', () => {
  it.each([
    ['login', () => commands.login(' ana ', 'p w'), 'cmd_login', { username: ' ana ', password: 'p w' }],
    ['logout', () => commands.logout(), 'cmd_logout', {}],
    ['getUser', () => commands.getUser(), 'cmd_get_user', {}],
    ['connect', () => commands.connect(), 'cmd_connect', {}],
    ['guestConnect', () => commands.guestConnect(), 'cmd_guest_connect', {}],
    ['disconnect', () => commands.disconnect(), 'cmd_disconnect', {}],
    ['getStatus', () => commands.getStatus(), 'cmd_get_status', {}],
    ['prepareUpdate', () => commands.prepareUpdate(), 'cmd_prepare_update', {}],
    ['getSettings', () => commands.getSettings(), 'cmd_get_settings', {}],
    ['setKeepInBackground', () => commands.setKeepInBackground(false), 'cmd_set_keep_in_background', { value: false }],
    ['setLaunchOnStartup', () => commands.setLaunchOnStartup(true), 'cmd_set_launch_on_startup', { value: true }],
    ['setCustomDns', () => commands.setCustomDns('1.1.1.1'), 'cmd_set_custom_dns', { value: '1.1.1.1' }],
    ['setKillSwitch', () => commands.setKillSwitch(true), 'cmd_set_kill_switch', { value: true }],
    ['getPublicIp', () => commands.getPublicIp(), 'cmd_get_public_ip', {}],
    ['getConnectionMode', () => commands.getConnectionMode(), 'cmd_get_connection_mode', {}],
    ['getAppVersion', () => commands.getAppVersion(), 'shell.app.version', {}],
    ['showWindow', () => commands.showWindow(), 'shell.window.show', {}],
  ])('%s calls %s with its arguments', async (_name, call, cmd, args) => {
    await call();
    expect(fakeBridge.names()).toEqual([cmd]);
    expect(fakeBridge.calls(cmd)[0].args).toEqual(args);
  });

  it('maps the settings reply to camel case', async () => {
    fakeBridge.reply('cmd_get_settings', { keep_in_background: false, launch_on_startup: true, custom_dns: '9.9.9.9', kill_switch: true });
    await expect(commands.getSettings()).resolves.toEqual({
      keepInBackground: false,
      launchOnStartup: true,
      customDns: '9.9.9.9',
      killSwitch: true,
    });
  });

  it('passes a failure on unchanged', async () => {
    fakeBridge.fail('cmd_connect', '[API] Sesión expirada');
    await expect(commands.connect()).rejects.toBe('[API] Sesión expirada');
  });
});
