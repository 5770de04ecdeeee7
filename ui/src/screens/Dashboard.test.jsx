import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, connectedStatus, DISCONNECTED, fakeBridge } from '../test/fakeBridge.js';
import Dashboard from './Dashboard.jsx';

vi.mock('../bridge/bridge.js', () => import('../test/fakeBridge.js'));
vi.mock('../map/NetworkMapView.jsx', () => ({ default: ({ state }) => <div data-testid="map" data-state={state} /> }));

const ANA = { id: '7', username: 'ana', role: 'USER' };
const POLL = 5000;

let user;
let tunnel;

beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  tunnel = DISCONNECTED;
  fakeBridge.on('cmd_get_status', () => tunnel);
});

function open(props = {}) {
  const handlers = { onLogout: vi.fn(), onSettings: vi.fn(), ...props };
  const view = render(<Dashboard user={ANA} {...handlers} />);
  return { ...handlers, ...view };
}

// The tile whose label is `label` (StatCard puts the label last).
function tile(label) {
  return screen.getByText(label).parentElement;
}

const cardButton = () => screen.getByRole('button', { name: /Conectar VPN|Desconectar VPN/ });
const connects = () => fakeBridge.calls('cmd_connect').length;

describe('Dashboard before the first status reply', () => {
  it('shows empty tiles, the unknown map and the connect buttons, and a press connects', async () => {
    fakeBridge.hold('cmd_get_status');
    fakeBridge.hold('cmd_get_public_ip');
    open();
    await advance();
    expect(within(tile('Recibido')).getByText('0 B')).toBeInTheDocument();
    expect(within(tile('Enviado')).getByText('0 B')).toBeInTheDocument();
    expect(within(tile('IP privada')).getByText('—')).toBeInTheDocument();
    expect(within(tile('IP pública')).getByText('…')).toBeInTheDocument();
    expect(screen.getByTestId('map')).toHaveAttribute('data-state', 'unknown');
    expect(screen.getByRole('button', { name: /Conexión rápida/ })).toBeEnabled();
    expect(cardButton()).toHaveAccessibleName('Conectar VPN');
    expect(cardButton()).toHaveTextContent('Conectar');

    await user.click(screen.getByRole('button', { name: /Conexión rápida/ }));
    expect(connects()).toBe(1);
    expect(screen.getByTestId('map')).toHaveAttribute('data-state', 'connecting');
    expect(screen.getByRole('main')).toHaveClass('is-connecting');
    expect(cardButton()).toHaveTextContent('Conectando…');
    expect(screen.getByRole('button', { name: /Espera un momento…/ })).toBeDisabled();
  });
});

describe('Dashboard status', () => {
  it('measures rates from the second connected reply and never shows a negative one', async () => {
    tunnel = connectedStatus(10000, 5000);
    open();
    await advance();
    expect(within(tile('Recibido')).getByText('0 B/s')).toBeInTheDocument();
    expect(within(tile('Enviado')).getByText('0 B/s')).toBeInTheDocument();
    expect(screen.getByRole('main')).toHaveClass('is-connected');
    expect(within(tile('IP privada')).getByText('10.8.0.2')).toBeInTheDocument();
    expect(screen.getByText('Última verificación hace 3s')).toBeInTheDocument();

    tunnel = connectedStatus(10000 + 5 * 2048, 5000 + 5 * 512);
    await advance(POLL);
    expect(within(tile('Recibido')).getByText('2.0 KB/s')).toBeInTheDocument();
    expect(within(tile('Enviado')).getByText('512 B/s')).toBeInTheDocument();

    tunnel = connectedStatus(100, 50);
    await advance(POLL);
    expect(within(tile('Recibido')).getByText('0 B/s')).toBeInTheDocument();
    expect(within(tile('Enviado')).getByText('0 B/s')).toBeInTheDocument();
  });

  it('shows no rates and no duration while disconnected', async () => {
    open();
    await advance();
    expect(screen.queryByText(/B\/s/)).toBeNull();
    expect(screen.queryByText('00:00')).toBeNull();
    expect(screen.getByTestId('map')).toHaveAttribute('data-state', 'disconnected');
    expect(screen.getByRole('main')).not.toHaveClass('is-connected');
  });

  it('counts the connected time from the first connected reply, a tick per second', async () => {
    tunnel = connectedStatus();
    open();
    await advance();
    expect(screen.getByText('00:00')).toBeInTheDocument();
    await advance(999);
    expect(screen.getByText('00:00')).toBeInTheDocument();
    await advance(1);
    expect(screen.getByText('00:01')).toBeInTheDocument();
    await advance(64000);
    expect(screen.getByText('01:05')).toBeInTheDocument();

    tunnel = DISCONNECTED;
    await advance(POLL);
    expect(screen.queryByText(/^\d\d:\d\d$/)).toBeNull();
    tunnel = connectedStatus();
    await advance(POLL);
    expect(screen.getByText('00:00')).toBeInTheDocument();
  });

  it('a failed poll keeps the last status', async () => {
    tunnel = connectedStatus(2048, 0);
    open();
    await advance();
    fakeBridge.fail('cmd_get_status', 'Error: wg falló');
    await advance(POLL);
    expect(within(tile('Recibido')).getByText('2.0 KB')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('Dashboard during a slow connect', () => {
  // What says "connected": the sidebar's server line, the card's line, the timer and the shell.
  function showsConnected() {
    const states = [
      screen.queryByText('Conectado') !== null,
      screen.queryByText('Tu conexión está activa') !== null,
      screen.queryByText(/^\d\d:\d\d$/) !== null,
      screen.getByRole('main').classList.contains('is-connected'),
    ];
    expect(new Set(states).size, `sidebar, card, timer and shell agree: ${states}`).toBe(1);
    return states[0];
  }

  it('a poll that finds the service running before the user connect returns changes nothing', async () => {
    open();
    await advance();
    const attempt = fakeBridge.hold('cmd_connect');
    await user.click(cardButton());
    tunnel = connectedStatus();
    await advance(3 * POLL);
    expect(showsConnected()).toBe(false);
    expect(screen.getByText('Tu servidor asignado')).toBeInTheDocument();
    expect(screen.getByText('Tu acceso seguro con WireGuard')).toBeInTheDocument();
    expect(cardButton()).toHaveTextContent('Conectando…');
    expect(screen.getByTestId('map')).toHaveAttribute('data-state', 'connecting');

    attempt.resolve(null);
    await advance(1500);
    expect(showsConnected()).toBe(true);
    expect(cardButton()).toHaveAccessibleName('Desconectar VPN');
    await advance(1000);
    expect(screen.getByText('00:01')).toBeInTheDocument();
  });

  it('a poll in the pause after the connect returned waits for the refresh, as the button does', async () => {
    open();
    await advance();
    const attempt = fakeBridge.hold('cmd_connect');
    await user.click(cardButton());
    tunnel = connectedStatus();
    await advance(POLL - 500);
    attempt.resolve(null);
    await advance(1000); // the poll at 5 s falls inside the 1,500 ms pause
    expect(cardButton()).toHaveTextContent('Conectando…');
    expect(showsConnected()).toBe(false);
    await advance(500);
    expect(showsConnected()).toBe(true);
    expect(cardButton()).toHaveAccessibleName('Desconectar VPN');
  });

  it('a poll asked for in the pause that answers after the refresh was asked for waits for the refresh too', async () => {
    open();
    await advance();
    const attempt = fakeBridge.hold('cmd_connect');
    await user.click(cardButton());
    tunnel = connectedStatus();
    const replies = fakeBridge.queue('cmd_get_status');
    await advance(POLL - 500);
    attempt.resolve(null);
    await advance(1500); // the poll at 5 s, then the connect's own refresh, both unanswered
    expect(replies).toHaveLength(2);
    replies[0].resolve(tunnel);
    await advance();
    expect(cardButton()).toHaveTextContent('Conectando…');
    expect(showsConnected()).toBe(false);
    replies[1].resolve(tunnel);
    await advance();
    expect(showsConnected()).toBe(true);
    expect(cardButton()).toHaveAccessibleName('Desconectar VPN');
  });

  it('a failed connect whose service was up for a while never showed connected', async () => {
    open();
    await advance();
    const attempt = fakeBridge.hold('cmd_connect');
    await user.click(cardButton());
    tunnel = connectedStatus();
    await advance(2 * POLL);
    tunnel = DISCONNECTED;
    attempt.reject('[WG] Sin respuesta del servidor');
    await advance();
    expect(showsConnected()).toBe(false);
    expect(screen.getByRole('alert')).toHaveTextContent('[WG] Sin respuesta del servidor');
  });

  it('an automatic reconnect shows connected when it returns, not when a poll finds the service first', async () => {
    tunnel = connectedStatus();
    open();
    await advance();
    tunnel = DISCONNECTED;
    const attempt = fakeBridge.hold('cmd_connect');
    await advance(POLL);
    expect(connects()).toBe(1);
    tunnel = connectedStatus();
    await advance(2 * POLL);
    expect(showsConnected()).toBe(false);
    expect(screen.getByRole('alert')).toHaveTextContent('Reconectando…');

    attempt.resolve(null);
    await advance();
    expect(showsConnected()).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a poll with no connect in flight shows the tunnel up at once', async () => {
    open();
    await advance();
    tunnel = connectedStatus();
    await advance(POLL);
    expect(showsConnected()).toBe(true);
  });
});

describe('Dashboard public IP', () => {
  it('asks at open, 1,500 ms after the tunnel comes up and at once after it drops', async () => {
    let answer = '198.51.100.1';
    fakeBridge.on('cmd_get_public_ip', () => answer);
    open();
    await advance();
    expect(fakeBridge.calls('cmd_get_public_ip')).toHaveLength(1);
    expect(within(tile('IP pública')).getByText('198.51.100.1')).toBeInTheDocument();

    tunnel = connectedStatus();
    answer = '203.0.113.9';
    await advance(POLL);
    expect(within(tile('IP pública')).getByText('…')).toBeInTheDocument();
    await advance(1499);
    expect(fakeBridge.calls('cmd_get_public_ip')).toHaveLength(1);
    await advance(1);
    expect(fakeBridge.calls('cmd_get_public_ip')).toHaveLength(2);
    expect(within(tile('IP pública')).getByText('203.0.113.9')).toBeInTheDocument();

    tunnel = DISCONNECTED;
    answer = '198.51.100.1';
    await advance(POLL - 1500);
    await advance();
    expect(fakeBridge.calls('cmd_get_public_ip')).toHaveLength(3);
    expect(within(tile('IP pública')).getByText('198.51.100.1')).toBeInTheDocument();

    await advance(10 * POLL);
    expect(fakeBridge.calls('cmd_get_public_ip')).toHaveLength(3);
  });

  it('drops an answer that comes after the connected flag changed again', async () => {
    const statuses = fakeBridge.queue('cmd_get_status');
    const answers = fakeBridge.queue('cmd_get_public_ip');
    open();
    await advance();
    expect(answers).toHaveLength(1);
    statuses.forEach((reply) => reply.resolve(connectedStatus()));
    await advance();
    answers[0].resolve('198.51.100.1');
    await advance();
    expect(within(tile('IP pública')).getByText('…')).toBeInTheDocument();

    await advance(1500);
    expect(answers).toHaveLength(2);
    answers[1].resolve('203.0.113.9');
    await advance();
    expect(within(tile('IP pública')).getByText('203.0.113.9')).toBeInTheDocument();
  });

  it('keeps "…" when the lookup fails', async () => {
    fakeBridge.fail('cmd_get_public_ip', 'Error de red: sin respuesta');
    open();
    await advance();
    expect(within(tile('IP pública')).getByText('…')).toBeInTheDocument();
  });
});

describe('Dashboard automatic reconnection', () => {
  it('armed by a tunnel found up at open: a drop reconnects, failures alternate the two texts, one attempt at a time', async () => {
    tunnel = connectedStatus();
    open();
    await advance();

    tunnel = DISCONNECTED;
    const attempt = fakeBridge.hold('cmd_connect');
    await advance(POLL);
    expect(connects()).toBe(1);
    expect(screen.getByRole('alert')).toHaveTextContent('Reconectando…');
    expect(screen.getByTestId('map')).toHaveAttribute('data-state', 'disconnected');

    await advance(2 * POLL);
    expect(connects()).toBe(1);

    attempt.reject('[WG] sin handshake');
    await advance();
    expect(screen.getByRole('alert')).toHaveTextContent('Reconexión fallida. Reintentando…');

    fakeBridge.fail('cmd_connect', '[WG] sin handshake');
    await advance(POLL);
    expect(connects()).toBe(2);
    expect(screen.getByRole('alert')).toHaveTextContent('Reconexión fallida. Reintentando…');
    await advance(POLL);
    expect(connects()).toBe(3);
  });

  it('a successful reconnect clears the alert', async () => {
    tunnel = connectedStatus();
    open();
    await advance();
    tunnel = DISCONNECTED;
    await advance(POLL);
    expect(connects()).toBe(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('not armed when opened with the tunnel down, nor by a tunnel brought up elsewhere', async () => {
    open();
    await advance(2 * POLL);
    tunnel = connectedStatus();
    await advance(POLL);
    tunnel = DISCONNECTED;
    await advance(3 * POLL);
    expect(connects()).toBe(0);
  });

  it('a user connect arms it and a user disconnect disarms it', async () => {
    open();
    await advance();
    fakeBridge.on('cmd_connect', () => {
      tunnel = connectedStatus();
      return null;
    });
    await user.click(cardButton());
    await advance(1500);
    expect(cardButton()).toHaveAccessibleName('Desconectar VPN');

    tunnel = DISCONNECTED;
    await advance(POLL);
    expect(connects()).toBe(2);
    await advance(POLL);
    expect(cardButton()).toHaveAccessibleName('Desconectar VPN');

    await user.click(cardButton());
    await advance();
    expect(fakeBridge.calls('cmd_disconnect')).toHaveLength(1);
    tunnel = DISCONNECTED;
    fakeBridge.on('cmd_connect', () => null);
    await advance(3 * POLL);
    expect(connects()).toBe(2);
  });

  it('"Actualizar estado" runs the same step, reconnection check included', async () => {
    tunnel = connectedStatus();
    open();
    await advance();
    tunnel = DISCONNECTED;
    // Held: a reconnect that returns reads the status once more.
    fakeBridge.hold('cmd_connect');
    const before = fakeBridge.calls('cmd_get_status').length;
    await user.click(screen.getByRole('button', { name: 'Actualizar estado' }));
    await advance();
    expect(fakeBridge.calls('cmd_get_status').length).toBe(before + 1);
    expect(connects()).toBe(1);
    expect(screen.getByTestId('map')).toHaveAttribute('data-state', 'disconnected');
  });

  it('does not start beside a user connect, and the buttons wait while an automatic attempt runs', async () => {
    tunnel = connectedStatus();
    open();
    await advance();
    tunnel = DISCONNECTED;
    const attempt = fakeBridge.hold('cmd_connect');
    await advance(POLL);
    expect(connects()).toBe(1);
    expect(cardButton()).toBeDisabled();
    expect(screen.getByRole('button', { name: /Conexión rápida/ })).toBeDisabled();
    attempt.resolve(null);
    await advance();
    expect(cardButton()).toBeEnabled();

    const userAttempt = fakeBridge.hold('cmd_connect');
    await user.click(cardButton());
    expect(connects()).toBe(2);
    await advance(2 * POLL);
    expect(connects()).toBe(2);
    userAttempt.resolve(null);
    await advance(1500);
  });

  it('is held back once an update is installing', async () => {
    tunnel = connectedStatus();
    const { rerender, onLogout, onSettings } = open();
    await advance();
    rerender(<Dashboard user={ANA} onLogout={onLogout} onSettings={onSettings} reconnectHeld />);
    tunnel = DISCONNECTED;
    await advance(3 * POLL);
    expect(connects()).toBe(0);
  });

  it('a sign-out disarms it before logout runs and ends on onLogout even when logout fails', async () => {
    tunnel = connectedStatus();
    const logout = fakeBridge.hold('cmd_logout');
    const { onLogout } = open();
    await advance();
    await user.click(screen.getByRole('button', { name: 'Cerrar sesión' }));
    tunnel = DISCONNECTED;
    await advance(2 * POLL);
    expect(connects()).toBe(0);
    expect(onLogout).not.toHaveBeenCalled();
    logout.reject('Error de red: caído');
    await advance();
    expect(onLogout).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('stops polling once closed', async () => {
    tunnel = connectedStatus();
    const { unmount } = open();
    await advance();
    unmount();
    const polls = fakeBridge.calls('cmd_get_status').length;
    tunnel = DISCONNECTED;
    await advance(3 * POLL);
    expect(fakeBridge.calls('cmd_get_status').length).toBe(polls);
    expect(connects()).toBe(0);
  });
});

describe('Dashboard user actions', () => {
  it('a connect refreshes the status 1,500 ms after it succeeds; a disconnect at once', async () => {
    open();
    await advance();
    fakeBridge.on('cmd_connect', () => {
      tunnel = connectedStatus();
      return null;
    });
    const polls = () => fakeBridge.calls('cmd_get_status').length;
    const before = polls();
    await user.click(cardButton());
    await advance(1499);
    expect(polls()).toBe(before);
    expect(cardButton()).toHaveTextContent('Conectando…');
    await advance(1);
    expect(polls()).toBe(before + 1);
    expect(cardButton()).toHaveTextContent('Desconectar');

    fakeBridge.on('cmd_disconnect', () => {
      tunnel = DISCONNECTED;
      return null;
    });
    const beforeDisconnect = polls();
    await user.click(cardButton());
    await advance();
    expect(polls()).toBe(beforeDisconnect + 1);
    expect(cardButton()).toHaveAccessibleName('Conectar VPN');
  });

  it('shows "Desconectando…" and the disconnecting map while a disconnect runs', async () => {
    tunnel = connectedStatus();
    const pending = fakeBridge.hold('cmd_disconnect');
    open();
    await advance();
    await user.click(cardButton());
    expect(cardButton()).toHaveTextContent('Desconectando…');
    expect(screen.getByTestId('map')).toHaveAttribute('data-state', 'disconnecting');
    pending.resolve(null);
    await advance();
  });

  it.each([
    ['shows the failure text after the "Error:" rule', 'Error: [API] Sesión expirada', '[API] Sesión expirada'],
    ['falls back when nothing is left', 'Error:  ', 'Error desconocido al conectar'],
  ])('a failed connect %s and disarms', async (_name, failure, shown) => {
    open();
    await advance();
    fakeBridge.fail('cmd_connect', failure);
    await user.click(cardButton());
    await advance(1500);
    expect(screen.getByRole('alert')).toHaveTextContent(shown);
    expect(cardButton()).toBeEnabled();
    fakeBridge.on('cmd_connect', () => null);
    await advance(3 * POLL);
    expect(connects()).toBe(1);
  });

  it('the gear button opens the settings', async () => {
    const { onSettings } = open();
    await user.click(screen.getByRole('button', { name: 'Ajustes' }));
    expect(onSettings).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Hola, ana')).toBeInTheDocument();
  });
});
