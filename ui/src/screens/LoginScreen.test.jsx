import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, fakeBridge } from '../test/fakeBridge.js';
import LoginScreen from './LoginScreen.jsx';

vi.mock('../bridge/bridge.js', () => import('../test/fakeBridge.js'));

let user;
beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
});

async function open(props = {}) {
  const handlers = { onLogin: vi.fn(), onGuest: vi.fn(), ...props };
  render(<LoginScreen {...handlers} />);
  await advance();
  return handlers;
}

const submit = () => user.click(screen.getByRole('button', { name: /Entrar de forma segura/ }));

describe('LoginScreen', () => {
  it.each([
    ['both empty', '', ''],
    ['no password', 'ana', ''],
    ['no user name', '', 'secreta'],
  ])('sends nothing with a required field empty (%s)', async (_name, name, password) => {
    await open();
    if (name) await user.type(screen.getByLabelText('Usuario'), name);
    if (password) await user.type(screen.getByLabelText('Contraseña'), password);
    await submit();
    await advance();
    expect(fakeBridge.calls('cmd_login')).toHaveLength(0);
  });

  it('sends the fields exactly as typed, blanks included, and hands the user on', async () => {
    const { onLogin } = await open();
    await user.type(screen.getByLabelText('Usuario'), '  ana ');
    await user.type(screen.getByLabelText('Contraseña'), ' s3creta ');
    await submit();
    await advance();
    expect(fakeBridge.calls('cmd_login')).toEqual([{ cmd: 'cmd_login', args: { username: '  ana ', password: ' s3creta ' } }]);
    expect(onLogin).toHaveBeenCalledWith({ id: '1', username: '  ana ', role: 'USER' });
  });

  it('shows "Comprobando…" and disables both buttons while the sign-in runs', async () => {
    const pending = fakeBridge.hold('cmd_login');
    await open();
    await user.type(screen.getByLabelText('Usuario'), 'ana');
    await user.type(screen.getByLabelText('Contraseña'), 'x');
    await submit();
    expect(screen.getByRole('button', { name: /Comprobando…/ })).toBeDisabled();
    expect(screen.getByRole('button', { name: /Continuar como invitado/ })).toBeDisabled();
    pending.reject('Credenciales inválidas');
    await advance();
    expect(screen.getByRole('button', { name: /Entrar de forma segura/ })).toBeEnabled();
  });

  it.each([
    ['a plain text is shown whole', 'Credenciales inválidas', 'Credenciales inválidas'],
    ['a leading "Error:" and its blanks are removed', 'Error:   Usuario bloqueado', 'Usuario bloqueado'],
    ['an error object shows its message', new Error('sin red'), 'sin red'],
    ['"Error de red: " is kept', 'Error de red: tiempo agotado', 'Error de red: tiempo agotado'],
  ])('failure: %s', async (_name, failure, shown) => {
    fakeBridge.fail('cmd_login', failure);
    const { onLogin } = await open();
    await user.type(screen.getByLabelText('Usuario'), 'ana');
    await user.type(screen.getByLabelText('Contraseña'), 'x');
    await submit();
    await advance();
    expect(screen.getByRole('alert')).toHaveTextContent(shown);
    expect(onLogin).not.toHaveBeenCalled();
    expect(screen.getByLabelText('Usuario')).toHaveValue('ana');
  });

  it('shows no alert when the failure text reduces to nothing', async () => {
    fakeBridge.fail('cmd_login', 'Error:   ');
    await open();
    await user.type(screen.getByLabelText('Usuario'), 'ana');
    await user.type(screen.getByLabelText('Contraseña'), 'x');
    await submit();
    await advance();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: /Entrar de forma segura/ })).toBeEnabled();
  });

  it('the eye button shows and hides the password without submitting', async () => {
    await open();
    const password = screen.getByLabelText('Contraseña');
    await user.type(password, 'secreta');
    const eye = screen.getByRole('button', { name: 'Mostrar contraseña' });
    expect(eye).toHaveAttribute('aria-pressed', 'false');
    expect(password).toHaveAttribute('type', 'password');

    await user.click(eye);
    const shown = screen.getByRole('button', { name: 'Ocultar contraseña' });
    expect(shown).toHaveAttribute('aria-pressed', 'true');
    expect(password).toHaveAttribute('type', 'text');
    expect(password).toHaveValue('secreta');
    expect(fakeBridge.calls('cmd_login')).toHaveLength(0);
  });

  it('footer: without a version it ends after "bajo control "; with one, "· v" and the version', async () => {
    fakeBridge.fail('shell.app.version', 'no');
    await open();
    expect(screen.getByRole('contentinfo').textContent).toBe('Halvoro · Tu conexión, bajo control ');
  });

  it('footer shows the version', async () => {
    await open();
    expect(screen.getByRole('contentinfo').textContent).toBe('Halvoro · Tu conexión, bajo control · v0.6.6');
  });

  it('"Continuar como invitado" calls onGuest and does not submit', async () => {
    const { onGuest } = await open();
    await user.click(screen.getByRole('button', { name: /Continuar como invitado/ }));
    expect(onGuest).toHaveBeenCalledTimes(1);
    expect(fakeBridge.calls('cmd_login')).toHaveLength(0);
  });
});
