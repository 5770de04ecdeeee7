import { useEffect, useRef, useState } from 'react';
import {
  ArrowLeft,
  Filter,
  Globe,
  Lock,
  LogOut,
  Mail,
  RefreshCw,
  Server,
  ShieldAlert,
  ShieldCheck,
  UserRound,
} from 'lucide-react';
import {
  getAppVersion,
  getConnectionMode,
  getSettings,
  logout,
  setCustomDns,
  setKeepInBackground,
  setKillSwitch,
  setLaunchOnStartup,
} from '../bridge/commands.js';
import { PRODUCT_NAME, SUPPORT_EMAIL } from '../config.js';
import BannerRoom from './BannerRoom.jsx';

export const routeLabels = {
  direct: 'Directa (UDP)',
  relay: 'Alternativa (WebSocket)',
};

const ROUTE_POLL_INTERVAL = 5000;
const SAVED_FOR = 2000;

const supportLink = `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(`Problema con ${PRODUCT_NAME}`)}`;

function Switch({ checked, label, onToggle }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={onToggle}
      className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors duration-200 ${
        checked ? 'bg-teal-500' : 'bg-white/10'
      }`}
    >
      <span
        className={`inline-block h-5 w-5 rounded-full bg-white shadow transition-transform duration-200 ${
          checked ? 'translate-x-[22px]' : 'translate-x-0.5'
        }`}
      />
    </button>
  );
}

function Section({ title, children }) {
  return (
    <section>
      <h2 className="mb-2 px-1 text-[11px] font-medium uppercase tracking-widest text-zinc-500">{title}</h2>
      <div className="glass-card divide-y divide-white/5">{children}</div>
    </section>
  );
}

function InfoRow({ icon, label, value }) {
  return (
    <div className="flex items-center gap-3 px-4 py-3 text-sm">
      <span className="text-zinc-500">{icon}</span>
      <span className="flex-1 text-zinc-200">{label}</span>
      <span className="text-zinc-500">{value}</span>
    </div>
  );
}

export default function SettingsScreen({ user, onBack, onLogout }) {
  const [keepInBackground, setKeepInBackgroundShown] = useState(true);
  const [launchOnStartup, setLaunchOnStartupShown] = useState(false);
  const [customDns, setCustomDnsText] = useState('');
  const [killSwitch, setKillSwitchShown] = useState(false);
  const [saved, setSaved] = useState(false);
  const [connectionMode, setConnectionMode] = useState(null);
  const [appVersion, setAppVersion] = useState('');
  const open = useRef(true);
  const savedTimer = useRef(null);

  useEffect(() => {
    open.current = true;
    getSettings().then(
      (settings) => {
        if (!open.current) return;
        setKeepInBackgroundShown(settings.keepInBackground);
        setLaunchOnStartupShown(settings.launchOnStartup);
        setCustomDnsText(settings.customDns);
        setKillSwitchShown(settings.killSwitch);
      },
      () => {},
    );
    getAppVersion().then(
      (version) => open.current && setAppVersion(version ?? ''),
      () => {},
    );
    const readRoute = () =>
      getConnectionMode().then(
        (mode) => open.current && setConnectionMode(mode),
        () => {},
      );
    readRoute();
    const poll = setInterval(readRoute, ROUTE_POLL_INTERVAL);
    return () => {
      open.current = false;
      clearInterval(poll);
      clearTimeout(savedTimer.current);
      savedTimer.current = null;
    };
  }, []);

  function flip(shown, show, store) {
    const before = shown;
    show(!before);
    store(!before).catch(() => {
      if (open.current) show(before);
    });
  }

  function saveDns() {
    setCustomDns(customDns.trim()).then(
      () => {
        if (!open.current) return;
        setSaved(true);
        // A second save within the two seconds keeps the first timer.
        if (savedTimer.current === null) {
          savedTimer.current = setTimeout(() => {
            savedTimer.current = null;
            setSaved(false);
          }, SAVED_FOR);
        }
      },
      () => {},
    );
  }

  async function signOut() {
    try {
      await logout();
    } catch {
      // The sign-out ends on the sign-in screen whatever the outcome.
    }
    onLogout();
  }

  const routeLabel = connectionMode ? (routeLabels[connectionMode] ?? connectionMode) : null;

  return (
    <main className="dashboard-shell bg-app relative flex h-full min-h-screen flex-col overflow-hidden px-5 py-5">
      <div className="vignette" />
      <div className="ambient ambient-one" />
      <div className="ambient ambient-two" />

      <header className="relative z-10 flex items-center gap-3">
        <button type="button" className="icon-button" title="Volver" aria-label="Volver" onClick={onBack}>
          <ArrowLeft size={17} />
        </button>
        <h1 className="text-lg font-semibold text-white">Ajustes</h1>
      </header>

      <div className="relative z-10 mt-5 flex w-full max-w-lg flex-1 flex-col gap-6 overflow-y-auto">
        <Section title="Cuenta">
          <div className="flex items-center gap-3 px-4 py-3">
            <div className="flex h-9 w-9 items-center justify-center rounded-lg bg-teal-400/10 text-teal-300">
              <UserRound size={18} />
            </div>
            <div className="min-w-0">
              <p className="truncate text-sm font-medium text-white">{user?.username}</p>
              <p className="text-xs text-zinc-500">{user?.role === 'ADMIN' ? 'Administrador' : 'Usuario'}</p>
            </div>
          </div>
          <button type="button" className="flex w-full items-center gap-3 px-4 py-3 text-left" onClick={signOut}>
            <span className="flex h-9 w-9 items-center justify-center rounded-lg bg-red-500/10 text-red-400">
              <LogOut size={18} />
            </span>
            <span className="text-sm font-medium text-red-400">Cerrar sesión</span>
          </button>
        </Section>

        <Section title="Conexión">
          <InfoRow icon={<Server size={16} />} label="Servidor" value="Principal" />
          <InfoRow icon={<ShieldCheck size={16} />} label="Protocolo" value="WireGuard · automático" />
          <InfoRow icon={<RefreshCw size={16} />} label="Reconexión automática" value="Activada" />
          {routeLabel ? <InfoRow icon={<Globe size={16} />} label="Ruta" value={routeLabel} /> : null}
          <div className="px-4 py-3">
            <p className="text-sm text-zinc-200">DNS personalizado</p>
            <p className="mt-1 text-xs text-zinc-500">Se usa en la próxima conexión. Déjalo vacío para el DNS por defecto.</p>
            <div className="mt-3 flex gap-2">
              <div className="field min-w-0 flex-1">
                <div>
                  <input
                    type="text"
                    aria-label="DNS personalizado"
                    placeholder="p. ej. 1.1.1.1"
                    value={customDns}
                    onChange={(event) => setCustomDnsText(event.target.value)}
                  />
                </div>
              </div>
              <button type="button" className="btn-secondary" onClick={saveDns}>
                {saved ? 'Guardado' : 'Guardar'}
              </button>
            </div>
          </div>
          <div className="flex items-start gap-3 px-4 py-3">
            <div className="flex-1">
              <p className="flex items-center gap-2 text-sm text-zinc-200">
                Kill switch
                <span className="inline-flex items-center gap-1 rounded-full bg-amber-400/10 px-2 py-0.5 text-[10px] font-medium text-amber-300">
                  <ShieldAlert size={11} />
                  Beta
                </span>
              </p>
              <p className="mt-1 text-xs text-zinc-500">
                Bloquea el tráfico si el túnel se cae, para que nada salga sin la VPN. Se aplica en la próxima conexión. Si te
                quedas sin internet, desactívalo aquí o vuelve a abrir la app.
              </p>
            </div>
            <Switch
              checked={killSwitch}
              label="Kill switch"
              onToggle={() => flip(killSwitch, setKillSwitchShown, setKillSwitch)}
            />
          </div>
        </Section>

        <Section title="Próximamente">
          <div className="flex items-center gap-3 px-4 py-3 text-sm opacity-60">
            <Filter size={16} className="text-zinc-500" />
            <span className="flex-1 text-zinc-200">Bloqueo de rastreadores</span>
            <span className="inline-flex items-center gap-1 rounded-full bg-white/5 px-2 py-0.5 text-[10px] font-medium text-zinc-400">
              <Lock size={11} />
              Pronto
            </span>
          </div>
        </Section>

        <Section title="Aplicación">
          <div className="flex items-start gap-3 px-4 py-3">
            <div className="flex-1">
              <p className="text-sm text-zinc-200">Mantener en segundo plano</p>
              <p className="mt-1 text-xs text-zinc-500">
                Al cerrar la ventana, la app sigue activa en la bandeja del sistema en vez de cerrarse del todo.
              </p>
            </div>
            <Switch
              checked={keepInBackground}
              label="Mantener en segundo plano"
              onToggle={() => flip(keepInBackground, setKeepInBackgroundShown, setKeepInBackground)}
            />
          </div>
          <div className="flex items-start gap-3 px-4 py-3">
            <div className="flex-1">
              <p className="text-sm text-zinc-200">Iniciar con Windows</p>
              <p className="mt-1 text-xs text-zinc-500">Abre Halvoro automáticamente al encender el equipo.</p>
            </div>
            <Switch
              checked={launchOnStartup}
              label="Iniciar con Windows"
              onToggle={() => flip(launchOnStartup, setLaunchOnStartupShown, setLaunchOnStartup)}
            />
          </div>
        </Section>

        <Section title="Soporte">
          <a href={supportLink} className="flex items-center gap-3 px-4 py-3 text-sm text-zinc-200">
            <span className="flex h-9 w-9 items-center justify-center rounded-lg bg-teal-400/10 text-teal-300">
              <Mail size={18} />
            </span>
            Notificar un problema
          </a>
        </Section>

        <footer className="pb-4 text-center text-[11px] text-zinc-500">
          {`${PRODUCT_NAME} `}
          {appVersion ? `· v${appVersion}` : ''}
        </footer>
        <BannerRoom />
      </div>
    </main>
  );
}
