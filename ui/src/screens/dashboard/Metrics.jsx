import { ArrowDown, ArrowUp, Earth, RefreshCw, Wifi } from 'lucide-react';
import IconTile from '../../components/IconTile.jsx';
import StatCard from './StatCard.jsx';
import { formatBytes, formatRate } from './format.js';

// The metrics card: bytes and rates, the private and public addresses, the last handshake.
// status: the last status reply, or null before the first one.
export default function Metrics({ status, connected, rxRate, txRate, publicIp, onRefresh }) {
  const lastHandshake = status?.lastHandshake;
  return (
    <section className="connection-metrics glass-card relative z-10 p-4">
      <div className="mb-3 flex items-center gap-3">
        <IconTile>
          <Earth size={18} />
        </IconTile>
        <div className="min-w-0 flex-1">
          <p className="text-[11px] text-zinc-500">Ubicación segura</p>
          <p className="text-sm font-medium text-white">Servidor principal</p>
        </div>
        <button type="button" className="icon-button" aria-label="Actualizar estado" onClick={onRefresh}>
          <RefreshCw size={16} />
        </button>
      </div>
      <div className="grid grid-cols-2 gap-2">
        <StatCard
          icon={<ArrowDown />}
          label="Recibido"
          value={status ? formatBytes(status.bytesReceived) : '0 B'}
          sub={connected ? formatRate(rxRate) : undefined}
        />
        <StatCard
          icon={<ArrowUp />}
          label="Enviado"
          value={status ? formatBytes(status.bytesSent) : '0 B'}
          sub={connected ? formatRate(txRate) : undefined}
        />
        <StatCard icon={<Wifi />} label="IP privada" value={status?.virtualIp ?? '—'} />
        <StatCard icon={<Earth />} label="IP pública" value={publicIp ?? '…'} />
      </div>
      {typeof lastHandshake === 'string' && lastHandshake !== '' ? (
        <p className="mt-3 text-center text-[11px] text-zinc-500">Última verificación {lastHandshake}</p>
      ) : null}
    </section>
  );
}
