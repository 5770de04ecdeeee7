import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, connectedStatus, DISCONNECTED, fakeBridge } from './test/fakeBridge.js';
import App from './App.jsx';

vi.mock('./bridge/bridge.js', () => import('./test/fakeBridge.js'));
vi.mock('./map/NetworkMapView.jsx', () => ({ default: ({ state }) => <div data-testid="map" data-state={state} /> }));

const ANA = { id: '7', username: 'ana', role: 'USER' };
const OFFER = { version: '0.7.0', notes: 'Mejoras', pub_date: '2026-01-01T00:00:00Z', rid: 42 };
const POLL = 5000;

beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
});

describe('App', () => {
  it.each([
    ['a signed-in user opens the dashboard', () => fakeBridge.reply('cmd_get_user', ANA), 'Hola, ana'],
    ['nobody signed in opens sign-in', () => fakeBridge.reply('cmd_get_user', null), 'Entrar de forma segura'],
    ['a failed check counts as signed out', () => fakeBridge.fail('cmd_get_user', 'Error de red: caído'), 'Entrar de forma segura'],
  ])('%s, and shows the window only after the check', async (_name, arrange, expectedText) => {
    arrange();
    render(<App />);
    expect(fakeBridge.calls('shell.window.show')).toHaveLength(0);
    await advance(50);
    expect(screen.getByText(expectedText)).toBeInTheDocument();
    expect(fakeBridge.calls('shell.window.show')).toHaveLength(1);
    expect(fakeBridge.names().indexOf('cmd_get_user')).toBeLessThan(fakeBridge.names().indexOf('shell.window.show'));
  });

  it('keeps the loading view and the window hidden while the check runs', async () => {
    const check = fakeBridge.hold('cmd_get_user');
    const { container } = render(<App />);
    await advance(1000);
    expect(container.querySelector('.animate-spin')).not.toBeNull();
    expect(screen.queryByText('Entrar de forma segura')).toBeNull();
    expect(fakeBridge.calls('shell.window.show')).toHaveLength(0);
    expect(container.firstChild).toHaveStyle({ opacity: '0' });

    check.resolve(null);
    await advance(50);
    expect(fakeBridge.calls('shell.window.show')).toHaveLength(1);
    expect(container.firstChild).toHaveStyle({ opacity: '1' });
  });

  it('ignores a failed show call', async () => {
    fakeBridge.fail('shell.window.show', 'Command shell.window.show not allowed by ACL');
    render(<App />);
    await advance(50);
    expect(screen.getByText('Entrar de forma segura')).toBeInTheDocument();
  });

  it('after a sign-out from settings, the next sign-in lands on the dashboard', async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    fakeBridge.reply('cmd_get_user', ANA);
    fakeBridge.fail('cmd_logout', 'Error de red: caído');
    render(<App />);
    await advance(50);

    await user.click(screen.getByRole('button', { name: 'Ajustes' }));
    expect(screen.getByText('Ajustes', { selector: 'h1' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: /Cerrar sesión/ }));
    await advance();
    expect(screen.getByText('Entrar de forma segura')).toBeInTheDocument();

    await user.type(screen.getByLabelText('Usuario'), 'ana');
    await user.type(screen.getByLabelText('Contraseña'), 'secreta');
    await user.click(screen.getByRole('button', { name: /Entrar de forma segura/ }));
    await advance();
    expect(screen.getByText('Hola, ana')).toBeInTheDocument();
    expect(screen.queryByText('Ajustes', { selector: 'h1' })).toBeNull();
  });

  it('goes to guest access and back', async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(<App />);
    await advance(50);
    await user.click(screen.getByRole('button', { name: /Continuar como invitado/ }));
    expect(screen.getByRole('button', { name: /Conectar como invitado/ })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Prefiero iniciar sesión' }));
    expect(screen.getByText('Entrar de forma segura')).toBeInTheDocument();
  });
});

describe('App: the dashboard\'s reconnection beside the update', () => {
  let tunnel;
  const connects = () => fakeBridge.calls('cmd_connect').length;

  beforeEach(() => {
    tunnel = connectedStatus();
    fakeBridge.on('cmd_get_status', () => tunnel);
    fakeBridge.reply('cmd_get_user', ANA);
  });

  it('is held while the update installs, and a failed install lets the next poll bring the tunnel back', async () => {
    fakeBridge.reply('shell.updater.check', OFFER);
    fakeBridge.on('cmd_prepare_update', () => {
      tunnel = DISCONNECTED;
      return null;
    });
    const install = fakeBridge.hold('shell.updater.install');
    render(<App />);
    await advance(50);
    await advance(2500);
    expect(fakeBridge.calls('cmd_prepare_update')).toHaveLength(1);
    expect(fakeBridge.calls('shell.updater.install')).toHaveLength(1);
    await advance(3 * POLL);
    expect(connects()).toBe(0);

    install.reject('installer missing');
    await advance();
    expect(screen.getByText('No se pudo verificar la actualización')).toBeInTheDocument();
    expect(screen.getByText('installer missing')).toBeInTheDocument();
    await advance(POLL);
    expect(connects()).toBe(1);
    expect(screen.getByText('Automática')).toBeInTheDocument();
  });

  it('without an update, a drop is reconnected at the next poll', async () => {
    render(<App />);
    await advance(50);
    tunnel = DISCONNECTED;
    await advance(POLL);
    expect(connects()).toBe(1);
  });
});
