import { Clock, Zap } from 'lucide-react';
import ConnectIcon from './ConnectIcon.jsx';
import { formatDuration } from './format.js';

// The card over the map: the server, the connected-since chip and the connect button.
// pending: the user action in flight ("connect", "disconnect" or null).
export default function ConnectCard({ connected, pending, elapsed, disabled, onToggle }) {
  let buttonText;
  if (pending === 'disconnect') buttonText = 'Desconectando…';
  else if (pending === 'connect') buttonText = 'Conectando…';
  else buttonText = connected ? 'Desconectar' : 'Conectar';

  return (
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
        disabled={disabled}
        onClick={onToggle}
      >
        <ConnectIcon busy={pending !== null} /> {buttonText}
      </button>
    </div>
  );
}
