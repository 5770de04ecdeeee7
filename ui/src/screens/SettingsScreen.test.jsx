import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, fakeBridge } from '../test/fakeBridge.js';
import { SUPPORT_EMAIL } from '../config.js';
import SettingsScreen from './SettingsScreen.jsx';

vi.mock('../bridge/bridge.js', () => import('../test/fakeBridge.js'));

let user;
beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
});

async function open(account = { id: '1', username: 'ana', role: 'USER' }, props = {}) {
  const handlers = { onBack: vi.fn(), onLogout: vi.fn(), ...props };
  render(<SettingsScreen user={account} {...handlers} />);
  await advance();
  return handlers;
}

const dnsField = () => screen.getByPlaceholderText('p. ej. 1.1.1.1');

describe('SettingsScreen', () => {
  it.each([
    ['ADMIN is an administrator', 'ADMIN', 'Administrador'],
    ['any other role is a user', 'USER', 'Usuario'],
    ['the role is compared exactly', 'admin', 'Usuario'],
  ])('%s', async (_name, role, shown) => {
    await open({ id: '1', username: 'ana', role });
    expect(screen.getByText('ana')).toBeInTheDocument();
    expect(screen.getByText(shown)).toBeInTheDocument();
  });

  it('shows the stored settings once they arrive', async () => {
    fakeBridge.reply('cmd_get_settings', {
      keep_in_background: false,
      launch_on_startup: true,
      custom_dns: '9.9.9.9',
      kill_switch: true,
    });
    await open();
    expect(screen.getByRole('switch', { name: 'Mantener en segundo plano' })).toHaveAttribute('aria-checked', 'false');
    expect(screen.getByRole('switch', { name: 'Iniciar con Windows' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('switch', { name: 'Kill switch' })).toHaveAttribute('aria-checked', 'true');
    expect(dnsField()).toHaveValue('9.9.9.9');
  });

  it('keeps the defaults when the settings cannot be read', async () => {
    fakeBridge.fail('cmd_get_settings', 'no');
    await open();
    expect(screen.getByRole('switch', { name: 'Mantener en segundo plano' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('switch', { name: 'Iniciar con Windows' })).toHaveAttribute('aria-checked', 'false');
    expect(screen.getByRole('switch', { name: 'Kill switch' })).toHaveAttribute('aria-checked', 'false');
    expect(dnsField()).toHaveValue('');
  });

  it('reads the route at once and every 5 s, and labels it', async () => {
    let mode = null;
    fakeBridge.on('cmd_get_connection_mode', () => mode);
    await open();
    expect(screen.queryByText('Ruta')).toBeNull();

    mode = 'direct';
    await advance(5000);
    expect(screen.getByText('Directa (UDP)')).toBeInTheDocument();
    mode = 'relay';
    await advance(5000);
    expect(screen.getByText('Alternativa (WebSocket)')).toBeInTheDocument();
    mode = 'otra';
    await advance(5000);
    expect(screen.getByText('otra')).toBeInTheDocument();

    fakeBridge.fail('cmd_get_connection_mode', 'no');
    await advance(5000);
    expect(screen.getByText('otra')).toBeInTheDocument();
    expect(fakeBridge.calls('cmd_get_connection_mode')).toHaveLength(5);
  });

  it.each([
    ['Mantener en segundo plano', 'cmd_set_keep_in_background', true],
    ['Iniciar con Windows', 'cmd_set_launch_on_startup', false],
    ['Kill switch', 'cmd_set_kill_switch', false],
  ])('the switch "%s" sends the flipped value and snaps back when storing fails', async (label, cmd, initial) => {
    const store = fakeBridge.hold(cmd);
    await open();
    const control = screen.getByRole('switch', { name: label });
    await user.click(control);
    expect(control).toHaveAttribute('aria-checked', String(!initial));
    expect(fakeBridge.calls(cmd)).toEqual([{ cmd, args: { value: !initial } }]);
    store.reject('No se pudo guardar');
    await advance();
    expect(control).toHaveAttribute('aria-checked', String(initial));
    expect(screen.queryByText('No se pudo guardar')).toBeNull();
  });

  it('a switch that is stored stays flipped', async () => {
    await open();
    const control = screen.getByRole('switch', { name: 'Kill switch' });
    await user.click(control);
    await advance();
    expect(control).toHaveAttribute('aria-checked', 'true');
  });

  it('saves the DNS trimmed, keeps the field as typed, and shows "Guardado" for 2 s from the first save', async () => {
    await open();
    await user.type(dnsField(), '  1.1.1.1 ');
    await user.click(screen.getByRole('button', { name: 'Guardar' }));
    await advance();
    expect(fakeBridge.calls('cmd_set_custom_dns')).toEqual([{ cmd: 'cmd_set_custom_dns', args: { value: '1.1.1.1' } }]);
    expect(dnsField()).toHaveValue('  1.1.1.1 ');
    expect(screen.getByRole('button', { name: 'Guardado' })).toBeInTheDocument();

    await advance(1000);
    await user.click(screen.getByRole('button', { name: 'Guardado' }));
    await advance(999);
    expect(screen.getByRole('button', { name: 'Guardado' })).toBeInTheDocument();
    await advance(1);
    expect(screen.getByRole('button', { name: 'Guardar' })).toBeInTheDocument();
  });

  it('an empty field clears the custom DNS', async () => {
    await open();
    await user.click(screen.getByRole('button', { name: 'Guardar' }));
    await advance();
    expect(fakeBridge.calls('cmd_set_custom_dns')[0].args).toEqual({ value: '' });
    expect(screen.getByRole('button', { name: 'Guardado' })).toBeInTheDocument();
  });

  it('a failed DNS save leaves "Guardar"', async () => {
    fakeBridge.fail('cmd_set_custom_dns', 'No se pudo guardar');
    await open();
    await user.click(screen.getByRole('button', { name: 'Guardar' }));
    await advance();
    expect(screen.getByRole('button', { name: 'Guardar' })).toBeInTheDocument();
  });

  it('signs out through logout and onLogout even when logout fails; "Volver" calls onBack', async () => {
    fakeBridge.fail('cmd_logout', 'Error de red: caído');
    const { onLogout, onBack } = await open();
    await user.click(screen.getByRole('button', { name: 'Volver' }));
    expect(onBack).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole('button', { name: /Cerrar sesión/ }));
    await advance();
    expect(fakeBridge.calls('cmd_logout')).toHaveLength(1);
    expect(onLogout).toHaveBeenCalledTimes(1);
  });

  it('links the support address with the subject', async () => {
    await open();
    expect(screen.getByRole('link', { name: /Notificar un problema/ })).toHaveAttribute(
      'href',
      `mailto:${SUPPORT_EMAIL}?subject=Problema%20con%20Halvoro`,
    );
  });

  it.each([
    ['with a version', () => {}, 'Halvoro · v0.6.6'],
    ['without one, with its trailing blank', () => fakeBridge.fail('shell.app.version', 'no'), 'Halvoro '],
  ])('footer %s', async (_name, arrange, text) => {
    arrange();
    await open();
    expect(screen.getByRole('contentinfo').textContent).toBe(text);
  });

  it('stops reading the route when closed', async () => {
    const { unmount } = render(<SettingsScreen user={{ username: 'ana', role: 'USER' }} onBack={vi.fn()} onLogout={vi.fn()} />);
    await advance();
    unmount();
    await advance(20000);
    expect(fakeBridge.calls('cmd_get_connection_mode')).toHaveLength(1);
  });
});
