import { ArrowLeft, Filter, Globe, Lock, LogOut, Mail, RefreshCw, Server, ShieldAlert, ShieldCheck, UserRound } from 'lucide-react';
import { signOut } from '../bridge/signOut.js';
import BackgroundLayers from '../components/BackgroundLayers.jsx';
import BannerRoom from '../components/BannerRoom.jsx';
import IconTile from '../components/IconTile.jsx';
import Section from '../components/Section.jsx';
import { useAppVersion } from '../components/useAppVersion.js';
import { PRODUCT_NAME, SUPPORT_EMAIL } from '../config.js';
import InfoRow from './settings/InfoRow.jsx';
import SettingRow from './settings/SettingRow.jsx';
import { useConnectionMode } from './settings/useConnectionMode.js';
import { useSettings } from './settings/useSettings.js';

export const routeLabels = {
  direct: 'Directa (UDP)',
  relay: 'Alternativa (WebSocket)',
};

const supportLink = `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(`Problema con ${PRODUCT_NAME}`)}`;

const KILL_SWITCH_BADGE = (
  <span className="inline-flex items-center gap-1 rounded-full bg-amber-400/10 px-2 py-0.5 text-[10px] font-medium text-amber-300">
    <ShieldAlert size={11} />
    Beta
  </span>
);

export default function SettingsScreen({ user, onBack, onLogout }) {
  const { settings, saved, flip, editDns, saveDns } = useSettings();
  const appVersion = useAppVersion();
  const connectionMode = useConnectionMode();

  const routeLabel = connectionMode ? (routeLabels[connectionMode] ?? connectionMode) : null;

  return (
    <main className="dashboard-shell bg-app relative flex h-full min-h-screen flex-col overflow-hidden px-5 py-5">
      <BackgroundLayers />

      <header className="relative z-10 flex items-center gap-3">
        <button type="button" className="icon-button" title="Volver" aria-label="Volver" onClick={onBack}>
          <ArrowLeft size={17} />
        </button>
        <h1 className="text-lg font-semibold text-white">Ajustes</h1>
      </header>

      <div className="relative z-10 mt-5 flex w-full max-w-lg flex-1 flex-col gap-6 overflow-y-auto">
        <Section title="Cuenta">
          <div className="flex items-center gap-3 px-4 py-3">
            <IconTile>
              <UserRound size={18} />
            </IconTile>
            <div className="min-w-0">
              <p className="truncate text-sm font-medium text-white">{user?.username}</p>
              <p className="text-xs text-zinc-500">{user?.role === 'ADMIN' ? 'Administrador' : 'Usuario'}</p>
            </div>
          </div>
          <button type="button" className="flex w-full items-center gap-3 px-4 py-3 text-left" onClick={() => signOut(onLogout)}>
            <IconTile as="span" tone="bg-red-500/10 text-red-400">
              <LogOut size={18} />
            </IconTile>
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
                    value={settings.customDns}
                    onChange={(event) => editDns(event.target.value)}
                  />
                </div>
              </div>
              <button type="button" className="btn-secondary" onClick={saveDns}>
                {saved ? 'Guardado' : 'Guardar'}
              </button>
            </div>
          </div>
          <SettingRow
            title="Kill switch"
            badge={KILL_SWITCH_BADGE}
            help="Bloquea el tráfico si el túnel se cae, para que nada salga sin la VPN. Se aplica en la próxima conexión. Si te quedas sin internet, desactívalo aquí o vuelve a abrir la app."
            checked={settings.killSwitch}
            onToggle={() => flip('killSwitch')}
          />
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
          <SettingRow
            title="Mantener en segundo plano"
            help="Al cerrar la ventana, la app sigue activa en la bandeja del sistema en vez de cerrarse del todo."
            checked={settings.keepInBackground}
            onToggle={() => flip('keepInBackground')}
          />
          <SettingRow
            title="Iniciar con Windows"
            help={`Abre ${PRODUCT_NAME} automáticamente al encender el equipo.`}
            checked={settings.launchOnStartup}
            onToggle={() => flip('launchOnStartup')}
          />
        </Section>

        <Section title="Soporte">
          <a href={supportLink} className="flex items-center gap-3 px-4 py-3 text-sm text-zinc-200">
            <IconTile as="span">
              <Mail size={18} />
            </IconTile>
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
