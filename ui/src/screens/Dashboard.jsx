import { useEffect, useRef, useState } from 'react';
import { LogOut, Settings, Shield } from 'lucide-react';
import { connect, disconnect } from '../bridge/commands.js';
import { errorText } from '../bridge/errorText.js';
import { signOut } from '../bridge/signOut.js';
import BackgroundLayers from '../components/BackgroundLayers.jsx';
import BannerRoom from '../components/BannerRoom.jsx';
import Brand from '../components/Brand.jsx';
import NetworkMapView from '../map/NetworkMapView.jsx';
import ConnectCard from './dashboard/ConnectCard.jsx';
import Metrics from './dashboard/Metrics.jsx';
import Sidebar from './dashboard/Sidebar.jsx';
import { useAutoReconnect } from './dashboard/useAutoReconnect.js';
import { usePublicIp } from './dashboard/usePublicIp.js';
import { useTunnelStatus } from './dashboard/useTunnelStatus.js';

const REFRESH_AFTER_CONNECT = 1500;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function mapStateOf(pending, currentStatus) {
  if (pending === 'connect') return 'connecting';
  if (pending === 'disconnect') return 'disconnecting';
  if (currentStatus === null) return 'unknown';
  return currentStatus.connected ? 'connected' : 'disconnected';
}

export default function Dashboard({ user, onLogout, onSettings, reconnectHeld = false }) {
  const [pending, setPending] = useState(null);
  const [message, setMessage] = useState('');
  const open = useRef(true);
  const userConnecting = useRef(false);
  // The user's connect command has not returned yet: while it (or an automatic one) runs, a
  // status reply that finds the tunnel up is not shown.
  const userConnectRunning = useRef(false);

  const reconnection = useAutoReconnect({ held: reconnectHeld, onMessage: setMessage });
  const tunnel = useTunnelStatus({
    connectRunning: () => userConnectRunning.current || reconnection.running(),
    onPoll: (status, refresh) => reconnection.afterPoll(status, { userConnecting: userConnecting.current, refresh }),
  });
  const publicIp = usePublicIp(tunnel.connected);
  const { connected } = tunnel;

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  async function toggleConnection() {
    const action = connected ? 'disconnect' : 'connect';
    if (action === 'connect') {
      reconnection.arm();
      userConnecting.current = true;
      userConnectRunning.current = true;
    } else {
      reconnection.disarm();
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
        reconnection.disarm();
        if (open.current) setMessage(errorText(failure) || 'Error desconocido al conectar');
      }
      if (succeeded) {
        // The button says "Conectando…" until this refresh, so no poll before it, nor one that
        // was asked for before it and answers after it, may show the card connected beside it.
        if (action === 'connect') await sleep(REFRESH_AFTER_CONNECT);
        await tunnel.refresh({ afterConnect: true });
      }
    } finally {
      userConnectRunning.current = false;
      userConnecting.current = false;
      if (open.current) setPending(null);
    }
  }

  function endSession() {
    // No reconnection may start while the sign-out takes the tunnel down.
    reconnection.disarm();
    signOut(onLogout);
  }

  const busy = pending !== null;
  const buttonsDisabled = busy || reconnection.reconnecting;
  const shellClass = connected ? ' is-connected' : pending === 'connect' ? ' is-connecting' : '';

  return (
    <main className={`dashboard-shell bg-app${shellClass} relative flex h-full min-h-screen flex-col overflow-hidden px-5 py-5`}>
      <BackgroundLayers />

      <header className="relative z-10 flex items-center justify-between gap-3">
        <div className="flex min-w-0 items-center gap-3">
          <Brand
            icon={<Shield size={20} className="text-teal-300" />}
            tileClassName="shrink-0 bg-teal-400/10"
            textClassName="min-w-0"
            subtitle={`Hola, ${user?.username}`}
            subtitleClassName="truncate text-xs text-zinc-400"
          />
        </div>
        <div className="flex items-center gap-2">
          <button type="button" className="icon-button" title="Ajustes" aria-label="Ajustes" onClick={onSettings}>
            <Settings size={17} />
          </button>
          <button type="button" className="icon-button" title="Cerrar sesión" aria-label="Cerrar sesión" onClick={endSession}>
            <LogOut size={17} />
          </button>
        </div>
      </header>

      <Sidebar connected={connected} busy={busy} disabled={buttonsDisabled} onToggle={toggleConnection} />

      <section className="connection-panel map-connection-panel relative z-10">
        <NetworkMapView state={mapStateOf(pending, tunnel.status)} />
        <ConnectCard
          connected={connected}
          pending={pending}
          elapsed={tunnel.elapsed}
          disabled={buttonsDisabled}
          onToggle={toggleConnection}
        />
      </section>

      {message ? (
        <div
          role="alert"
          className="connection-error relative z-10 mt-4 rounded-lg border border-red-500/40 bg-red-500/10 px-4 py-3 text-center text-sm text-red-300"
        >
          {message}
        </div>
      ) : null}

      <Metrics
        status={tunnel.status}
        connected={connected}
        rxRate={tunnel.rxRate}
        txRate={tunnel.txRate}
        publicIp={publicIp}
        onRefresh={() => tunnel.refresh()}
      />
      <BannerRoom />
    </main>
  );
}
