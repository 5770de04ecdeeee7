import { Earth, Shield } from 'lucide-react';
import ConnectIcon from './ConnectIcon.jsx';

// The wide window's side column (the style sheet shows it from 720 pixels), with a second
// connect button.
export default function Sidebar({ connected, busy, disabled, onToggle }) {
  let buttonText;
  if (busy) buttonText = 'Espera un momento…';
  else buttonText = connected ? 'Desconectar' : 'Conexión rápida';

  return (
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
      <button type="button" className="btn-primary w-full" disabled={disabled} onClick={onToggle}>
        <ConnectIcon busy={busy} /> {buttonText}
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
  );
}
