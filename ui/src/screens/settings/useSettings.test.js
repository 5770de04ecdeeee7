import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, fakeBridge } from '../../test/fakeBridge.js';
import { useSettings } from './useSettings.js';

vi.mock('../../bridge/bridge.js', () => import('../../test/fakeBridge.js'));

beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
});

const STORED = { keep_in_background: true, launch_on_startup: false, custom_dns: '', kill_switch: true };

describe('useSettings', () => {
  it('a flip made before the stored settings arrive is overwritten by them', async () => {
    const reply = fakeBridge.hold('cmd_get_settings');
    const { result } = renderHook(() => useSettings());
    act(() => result.current.flip('killSwitch'));
    expect(result.current.settings.killSwitch).toBe(true);
    reply.resolve({ ...STORED, kill_switch: false });
    await advance();
    expect(result.current.settings.killSwitch).toBe(false);
  });

  it('two flips in flight: each failure restores what its own flip replaced', async () => {
    fakeBridge.reply('cmd_get_settings', STORED);
    const stores = fakeBridge.queue('cmd_set_kill_switch');
    const { result } = renderHook(() => useSettings());
    await advance();
    act(() => result.current.flip('killSwitch'));
    act(() => result.current.flip('killSwitch'));
    expect(fakeBridge.calls('cmd_set_kill_switch').map((call) => call.args.value)).toEqual([false, true]);

    stores[1].reject('no');
    await advance();
    expect(result.current.settings.killSwitch).toBe(false);
    stores[0].reject('no');
    await advance();
    expect(result.current.settings.killSwitch).toBe(true);
  });

  it('a failed flip leaves the other settings and the typed DNS text alone', async () => {
    fakeBridge.reply('cmd_get_settings', STORED);
    const store = fakeBridge.hold('cmd_set_launch_on_startup');
    const { result } = renderHook(() => useSettings());
    await advance();
    act(() => result.current.flip('launchOnStartup'));
    act(() => result.current.editDns(' 1.1.1.1'));
    store.reject('no');
    await advance();
    expect(result.current.settings).toEqual({
      keepInBackground: true,
      launchOnStartup: false,
      customDns: ' 1.1.1.1',
      killSwitch: true,
    });
  });
});
