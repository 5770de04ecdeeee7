import { useCallback, useEffect, useRef, useState } from 'react';
import {
  ArrowDown,
  ArrowUp,
  Clock,
  Earth,
  LoaderCircle,
  LogOut,
  Power,
  RefreshCw,
  Settings,
  Shield,
  Wifi,
  Zap,
} from 'lucide-react';
import { connect, disconnect, getPublicIp, getStatus, logout } from '../bridge/commands.js';
import { errorText } from '../bridge/errorText.js';
import NetworkMapView from '../map/NetworkMapView.jsx';
import StatCard from './StatCard.jsx';
import { formatBytes, formatDuration, formatRate } from './format.js';
import BannerRoom from './BannerRoom.jsx';

export const POLL_INTERVAL = 5000;
const REFRESH_AFTER_CONNECT = 1500;
const PUBLIC_IP_DELAY_CONNECTED = 1500;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function mapStateOf(pending, currentStatus) {
  if (pending === 'connect') return 'connecting';
  if (pending === 'disconnect') return 'disconnecting';
  if (currentStatus === null) return 'unknown';
  return currentStatus.connected ? 'connected' : 'disconnected';
}

export default function Dashboard({ user, onLogout, onSettings, reconnectHeld = false }) {
  const [currentStatus, setCurrentStatus] = useState(null);
  const [pending, setPending] = useState(null);
  const [message, setMessage] = useState('');
  const [rxRate, setRxRate] = useState(0);
  const [txRate, setTxRate] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  const [publicIp, setPublicIp] = useState(null);
  // Rendered so that the buttons stay disabled while an automatic attempt runs:
  // two connects must not run side by side.
  const [reconnecting, setReconnecting] = useState(false);

  const open = useRef(true);
  const armed = useRef(false);
  const lastSample = useRef(null);
  const connectedSince = useRef(null);
  const reconnectingRef = useRef(false);
  const userConnecting = useRef(false);
  // The user's connect command has not returned yet. While a connect (this one or an automatic
  // one, `reconnectingRef`) runs, the tunnel service may already be up (a relay fallback
  // reinstalls it after a missed handshake), so a poll that finds it running says nothing yet:
  // only the connect's own success does.
  const userConnectRunning = useRef(false);
  const shownStatus = useRef(null);
  const held = useRef(reconnectHeld);
  held.current = reconnectHeld;

  const connected = currentStatus?.connected === true;

  const applyStatus = useCallback((status) => {
    const previous = shownStatus.current;
    const now = Date.now();
    const sample = lastSample.current;
    if (status.connected && previous?.connected && sample) {
      const dt = (now - sample.ts) / 1000;
      if (dt > 0) {
        setRxRate(Math.max(0, (status.bytesReceived - sample.rx) / dt));
        setTxRate(Math.max(0, (status.bytesSent - sample.tx) / dt));
      }
    } else {
      setRxRate(0);
      setTxRate(0);
    }
    lastSample.current = status.connected ? { rx: status.bytesReceived, tx: status.bytesSent, ts: now } : null;
    if (status.connected && !previous?.connected) connectedSince.current = now;
    if (!status.connected) {
      connectedSince.current = null;
      setElapsed(0);
    }
    shownStatus.current = status;
    setCurrentStatus(status);
  }, []);

  const refreshRef = useRef(null);

  const reconnect = useCallback(() => {
    reconnectingRef.current = true;
    setReconnecting(true);
    setMessage('Reconectando…');
    connect()
      .then(
        () => {
          reconnectingRef.current = false;
          if (!open.current) return;
          setMessage('');
          // The tunnel this attempt brought up shows at once, not at the next poll.
          refreshRef.current({ reconnectCheck: false });
        },
        () => {
          reconnectingRef.current = false;
          if (open.current) setMessage('Reconexión fallida. Reintentando…');
        },
      )
      .finally(() => {
        if (open.current) setReconnecting(false);
      });
  }, []);

  // One poll step; with `reconnectCheck` false it only applies the reply.
  const refreshStatus = useCallback(
    async ({ reconnectCheck = true } = {}) => {
      let status;
      try {
        status = await getStatus();
      } catch {
        return;
      }
      if (!open.current || status === null || typeof status !== 'object') return;
      if (status.connected && (userConnectRunning.current || reconnectingRef.current)) return;
      applyStatus(status);
      if (
        reconnectCheck &&
        armed.current &&
        !status.connected &&
        !reconnectingRef.current &&
        !userConnecting.current &&
        !held.current
      ) {
        reconnect();
      }
    },
    [applyStatus, reconnect],
  );
  refreshRef.current = refreshStatus;

  // Opening the screen: arm when the tunnel is already up, poll at once and then every 5 s.
  useEffect(() => {
    open.current = true;
    getStatus().then(
      (status) => {
        if (open.current && status?.connected) armed.current = true;
      },
      () => {},
    );
    refreshStatus();
    const poll = setInterval(() => refreshStatus(), POLL_INTERVAL);
    return () => {
      open.current = false;
      armed.current = false;
      clearInterval(poll);
    };
  }, [refreshStatus]);

  // Connected-since clock.
  useEffect(() => {
    if (!connected) return undefined;
    const tick = setInterval(() => {
      if (connectedSince.current !== null) {
        setElapsed(Math.floor((Date.now() - connectedSince.current) / 1000));
      }
    }, 1000);
    return () => clearInterval(tick);
  }, [connected]);

  // Public IP: at open and after every change of the connected flag; the
  // address changes with the tunnel, a little after it comes up.
  useEffect(() => {
    let current = true;
    setPublicIp(null);
    const timer = setTimeout(
      () => {
        getPublicIp().then(
          (address) => {
            if (current) setPublicIp(address);
          },
          () => {},
        );
      },
      connected ? PUBLIC_IP_DELAY_CONNECTED : 0,
    );
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [connected]);

  async function toggleConnection() {
    const action = connected ? 'disconnect' : 'connect';
    armed.current = action === 'connect';
    if (action === 'connect') {
      userConnecting.current = true;
      userConnectRunning.current = true;
    }
    setPending(action);
    setMessage('');
    try {
      let succeeded = true;
      try {
        if (action === 'connect') await connect();
        else await disconnect();
      } catch (failure) {
        succeeded = false;
        armed.current = false;
        if (open.current) setMessage(errorText(failure) || 'Error desconocido al conectar');
      }
      if (succeeded) {
        // The button says "Conectando…" until this refresh, so a poll in the pause before it
        // must not show the card connected beside it.
        if (action === 'connect') await sleep(REFRESH_AFTER_CONNECT);
        userConnectRunning.current = false;
        await refreshStatus();
      }
    } finally {
      userConnectRunning.current = false;
      userConnecting.current = false;
      if (open.current) setPending(null);
    }
  }

  async function signOut() {
    // No reconnection may start while the sign-out takes the tunnel down.
    armed.current = false;
    try {
      await logout();
    } catch {
      // The sign-out ends on the sign-in screen whatever the outcome.
    }
    onLogout();
  }

  const busy = pending !== null;
  const buttonsDisabled = busy || reconnecting;
  const shellClass = connected ? ' is-connected' : pending === 'connect' ? ' is-connecting' : '';
  const mapState = mapStateOf(pending, currentStatus);
  const actionIcon = busy ? <LoaderCircle size={18} className="animate-spin" /> : <Power size={18} />;

  let cardText;
  if (pending === 'disconnect') cardText = 'Desconectando…';
  else if (pending === 'connect') cardText = 'Conectando…';
  else cardText = connected ? 'Desconectar' : 'Conectar';

  let sidebarText;
  if (busy) sidebarText = 'Espera un momento…';
  else sidebarText = connected ? 'Desconectar' : 'Conexión rápida';

  const lastHandshake = currentStatus?.lastHandshake;

  return (
    <main className={`dashboard-shell bg-app${shellClass} relative flex h-full min-h-screen flex-col overflow-hidden px-5 py-5`}>
      <div className="vignette" />
      <div className="ambient ambient-one" />
      <div className="ambient ambient-two" />

      <header className="relative z-10 flex items-center justify-between gap-3">
        <div className="flex min-w-0 items-center gap-3">
          <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-teal-400/10">
            <Shield size={20} className="text-teal-300" />
          </div>
          <div className="min-w-0">
            <p className="text-base font-semibold text-white">Halvoro</p>
            <p className="truncate text-xs text-zinc-400">Hola, {user?.username}</p>
          </div>
        </div>
        <div className="flex items-center gap-2">
          <button type="button" className="icon-button" title="Ajustes" aria-label="Ajustes" onClick={onSettings}>
            <Settings size={17} />
          </button>
          <button type="button" className="icon-button" title="Cerrar sesión" aria-label="Cerrar sesión" onClick={signOut}>
            <LogOut size={17} />
          </button>
        </div>
      </header>

      <aside className="desktop-sidebar">
        <span className="eyebrow">Mi espacio</span>
        <h2>Tu conexión</h2>
        <p>Todo lo que necesitas, en un solo lugar.</p>
        <div className="sidebar-server">
          <Earth size={20} />
          <div>
            <strong>Servidor principal</strong>
            <small>{connected ? 'Conectado' : 'Tu servidor asignado'}</small>
          </div>
        </div>
        <button type="button" className="btn-primary w-full" disabled={buttonsDisabled} onClick={toggleConnection}>
          {actionIcon} {sidebarText}
        </button>
        <div className="sidebar-details">
          <span>
            Protocolo <strong>WireGuard</strong>
          </span>
          <span>
            Reconexión <strong>Automática</strong>
          </span>
        </div>
        <p className="sidebar-note">
          <Shield size={14} /> El estado se actualiza automáticamente.
        </p>
      </aside>

      <section className="connection-panel map-connection-panel relative z-10">
        <NetworkMapView state={mapState} />
        <div className="map-connect-card">
          <div className="map-connect-heading">
            <div className="map-connect-icon">
              <Zap size={20} />
            </div>
            <div className="min-w-0">
              <h1>Servidor principal</h1>
              <p>{connected ? 'Tu conexión está activa' : 'Tu acceso seguro con WireGuard'}</p>
            </div>
            {connected ? (
              <span className="map-duration">
                <Clock size={12} />
                {formatDuration(elapsed)}
              </span>
            ) : null}
          </div>
          <button
            type="button"
            className="btn-primary w-full"
            aria-label={connected ? 'Desconectar VPN' : 'Conectar VPN'}
            disabled={buttonsDisabled}
            onClick={toggleConnection}
          >
            {actionIcon} {cardText}
          </button>
        </div>
      </section>

      {message ? (
        <div
          role="alert"
          className="connection-error relative z-10 mt-4 rounded-lg border border-red-500/40 bg-red-500/10 px-4 py-3 text-center text-sm text-red-300"
        >
          {message}
        </div>
      ) : null}

      <section className="connection-metrics glass-card relative z-10 p-4">
        <div className="mb-3 flex items-center gap-3">
          <div className="flex h-9 w-9 items-center justify-center rounded-lg bg-teal-400/10 text-teal-300">
            <Earth size={18} />
          </div>
          <div className="min-w-0 flex-1">
            <p className="text-[11px] text-zinc-500">Ubicación segura</p>
            <p className="text-sm font-medium text-white">Servidor principal</p>
          </div>
          <button type="button" className="icon-button" aria-label="Actualizar estado" onClick={() => refreshStatus()}>
            <RefreshCw size={16} />
          </button>
        </div>
        <div className="grid grid-cols-2 gap-2">
          <StatCard
            icon={<ArrowDown />}
            label="Recibido"
            value={currentStatus ? formatBytes(currentStatus.bytesReceived) : '0 B'}
            sub={connected ? formatRate(rxRate) : undefined}
          />
          <StatCard
            icon={<ArrowUp />}
            label="Enviado"
            value={currentStatus ? formatBytes(currentStatus.bytesSent) : '0 B'}
            sub={connected ? formatRate(txRate) : undefined}
          />
          <StatCard icon={<Wifi />} label="IP privada" value={currentStatus?.virtualIp ?? '—'} />
          <StatCard icon={<Earth />} label="IP pública" value={publicIp ?? '…'} />
        </div>
        {typeof lastHandshake === 'string' && lastHandshake !== '' ? (
          <p className="mt-3 text-center text-[11px] text-zinc-500">Última verificación {lastHandshake}</p>
        ) : null}
      </section>
      <BannerRoom />
    </main>
  );
}
