import { useEffect, useRef, useState } from 'react';
import { ArrowRight, Earth, LoaderCircle, LockKeyhole, Shield, UserRound, Zap } from 'lucide-react';
import { guestConnect } from '../bridge/commands.js';
import { errorText } from '../bridge/errorText.js';
import NetworkMapView from '../map/NetworkMapView.jsx';
import BannerRoom from '../components/BannerRoom.jsx';
import { PRODUCT_NAME } from '../config.js';

const FEATURES = [
  ['01', 'Conecta al instante', 'Sin usuario ni contraseña, listo en segundos.'],
  ['02', 'Acceso por 30 días', 'Tu conexión de invitado queda activa un mes.'],
  ['03', 'Pasa a una cuenta cuando quieras', 'Inicia sesión en cualquier momento para un acceso permanente.'],
];

export default function GuestScreen({ onLogin, onConnected }) {
  const [busy, setBusy] = useState(false);
  const [errorMessage, setErrorMessage] = useState('');
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  async function startGuestAccess() {
    setErrorMessage('');
    setBusy(true);
    try {
      const guest = await guestConnect();
      // Runs even after the user went back to the sign-in screen.
      onConnected(guest);
    } catch (failure) {
      if (open.current) setErrorMessage(errorText(failure) || 'No se pudo activar el acceso de invitado');
    } finally {
      if (open.current) setBusy(false);
    }
  }

  return (
    <main className={`guest-shell bg-app${busy ? ' is-connecting' : ''}`}>
      <header className="guest-header">
        <div className="flex items-center gap-2.5">
          <Shield size={22} className="text-teal-300" />
          <span className="text-base font-semibold text-white">{PRODUCT_NAME}</span>
        </div>
        <button type="button" className="btn-secondary" onClick={onLogin}>
          Iniciar sesión
          <ArrowRight size={16} />
        </button>
      </header>

      <div className="guest-layout">
        <aside className="guest-sidebar">
          <span className="eyebrow gap-1.5">
            <UserRound size={12} /> Modo invitado
          </span>
          <h1>
            Tu privacidad.
            <br />
            <span className="text-gradient">Sin esperar.</span>
          </h1>
          <p>Conéctate ahora mismo con un acceso temporal, válido durante 30 días, sin crear una cuenta.</p>
          <div className="guest-server">
            <Earth size={20} />
            <div>
              <strong>Servidor principal</strong>
              <small>Acceso de invitado · 30 días</small>
            </div>
            <LockKeyhole size={16} />
          </div>
          {errorMessage ? (
            <p className="guest-note" style={{ color: '#f87171' }}>
              {errorMessage}
            </p>
          ) : null}
          <button type="button" className="btn-primary w-full" disabled={busy} onClick={startGuestAccess}>
            {busy ? (
              <>
                <LoaderCircle size={18} className="animate-spin" />
                Conectando…
              </>
            ) : (
              <>
                <Zap size={18} />
                Conectar como invitado
              </>
            )}
          </button>
          <button type="button" className="btn-secondary mt-2.5 w-full" disabled={busy} onClick={onLogin}>
            Prefiero iniciar sesión
          </button>
          <p className="guest-note">
            El acceso de invitado expira a los 30 días. Inicia sesión si ya tienes una cuenta.
          </p>
        </aside>

        <section className="guest-map-scene" aria-label="Ubicación pública de este dispositivo">
          <NetworkMapView state={busy ? 'connecting' : 'unknown'} />
        </section>
      </div>

      <section className="guest-features" aria-label="Cómo funciona">
        {FEATURES.map(([number, title, text]) => (
          <article key={number}>
            <span>{number}</span>
            <div>
              <h3>{title}</h3>
              <p>{text}</p>
            </div>
          </article>
        ))}
      </section>
      <BannerRoom />
    </main>
  );
}
