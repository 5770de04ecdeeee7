import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, fakeBridge } from '../test/fakeBridge.js';
import GuestScreen from './GuestScreen.jsx';

vi.mock('../bridge/bridge.js', () => import('../test/fakeBridge.js'));
vi.mock('../map/NetworkMapView.jsx', () => ({ default: ({ state }) => <div data-testid="map" data-state={state} /> }));

let user;
beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
});

describe('GuestScreen', () => {
  it('while the guest access runs: amber shell, connecting map, side buttons disabled, header button enabled', async () => {
    const pending = fakeBridge.hold('cmd_guest_connect');
    const onConnected = vi.fn();
    render(<GuestScreen onLogin={vi.fn()} onConnected={onConnected} />);
    expect(screen.getByTestId('map')).toHaveAttribute('data-state', 'unknown');

    await user.click(screen.getByRole('button', { name: /Conectar como invitado/ }));
    expect(screen.getByRole('main')).toHaveClass('guest-shell', 'bg-app', 'is-connecting');
    expect(screen.getByTestId('map')).toHaveAttribute('data-state', 'connecting');
    expect(screen.getByRole('button', { name: /Conectando…/ })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Prefiero iniciar sesión' })).toBeDisabled();
    expect(screen.getByRole('button', { name: /^Iniciar sesión/ })).toBeEnabled();

    pending.resolve({ id: 'g1', username: 'invitado', role: 'GUEST' });
    await advance();
    expect(onConnected).toHaveBeenCalledWith({ id: 'g1', username: 'invitado', role: 'GUEST' });
  });

  it.each([
    ['shows the failure text', 'Error: [API] servicio caído', '[API] servicio caído'],
    ['falls back when the text is empty', 'Error:', 'No se pudo activar el acceso de invitado'],
  ])('failure %s', async (_name, failure, shown) => {
    fakeBridge.fail('cmd_guest_connect', failure);
    render(<GuestScreen onLogin={vi.fn()} onConnected={vi.fn()} />);
    await user.click(screen.getByRole('button', { name: /Conectar como invitado/ }));
    await advance();
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Conectar como invitado/ })).toBeEnabled();
    expect(screen.getByRole('main')).not.toHaveClass('is-connecting');
  });

  it('a guest access that ends after leaving the screen still hands the guest on', async () => {
    const pending = fakeBridge.hold('cmd_guest_connect');
    const onConnected = vi.fn();
    const { unmount } = render(<GuestScreen onLogin={vi.fn()} onConnected={onConnected} />);
    await user.click(screen.getByRole('button', { name: /Conectar como invitado/ }));
    unmount();
    pending.resolve({ id: 'g2', username: 'invitado', role: 'GUEST' });
    await advance();
    expect(onConnected).toHaveBeenCalledWith({ id: 'g2', username: 'invitado', role: 'GUEST' });
  });
});
