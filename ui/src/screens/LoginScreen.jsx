import { useState } from 'react';
import { ArrowRight, Eye, EyeOff, LoaderCircle, LockKeyhole, ShieldCheck, UserRound } from 'lucide-react';
import { login } from '../bridge/commands.js';
import { errorText } from '../bridge/errorText.js';
import BackgroundLayers from '../components/BackgroundLayers.jsx';
import BannerRoom from '../components/BannerRoom.jsx';
import Brand from '../components/Brand.jsx';
import { useAppVersion } from '../components/useAppVersion.js';
import { PRODUCT_NAME } from '../config.js';

export default function LoginScreen({ onLogin, onGuest }) {
  const appVersion = useAppVersion();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [errorMessage, setErrorMessage] = useState('');
  const [busy, setBusy] = useState(false);

  async function handleSubmit(event) {
    event.preventDefault();
    setErrorMessage('');
    setBusy(true);
    try {
      const signedIn = await login(username, password);
      onLogin(signedIn);
    } catch (failure) {
      setErrorMessage(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  return (
    <main className="login-shell bg-app relative flex h-full min-h-screen flex-col overflow-y-auto px-6 py-8">
      <BackgroundLayers vignette={false} />

      <header className="relative z-10 flex items-center gap-3">
        <Brand
          icon={<ShieldCheck size={22} color="#0a1210" />}
          tileClassName="bg-teal-400"
          subtitle="Secure access"
          subtitleClassName="text-[10px] font-medium uppercase tracking-[0.2em] text-teal-300"
        />
      </header>

      <div className="login-content relative z-10 mx-auto my-auto">
        <div className="mb-8">
          <span className="eyebrow">Bienvenido a tu espacio</span>
          <h1 className="mt-5 text-[34px] font-semibold leading-tight tracking-tight text-white">
            Tu red segura,
            <br />
            <span className="text-gradient">a un clic.</span>
          </h1>
          <p className="mt-4 text-sm leading-relaxed text-zinc-400">
            Inicia sesión con las credenciales proporcionadas por tu administrador.
          </p>
        </div>

        <form className="glass-card flex flex-col gap-4" onSubmit={handleSubmit}>
          {errorMessage ? (
            <div role="alert" className="rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-300">
              {errorMessage}
            </div>
          ) : null}

          <label className="field">
            <span>Usuario</span>
            <div>
              <UserRound size={16} />
              <input
                type="text"
                name="username"
                autoComplete="username"
                placeholder="Tu usuario"
                autoFocus
                required
                value={username}
                onChange={(event) => setUsername(event.target.value)}
              />
            </div>
          </label>

          <label className="field">
            <span>Contraseña</span>
            <div>
              <LockKeyhole size={16} />
              <input
                type={showPassword ? 'text' : 'password'}
                name="password"
                autoComplete="current-password"
                placeholder="Tu contraseña"
                required
                value={password}
                onChange={(event) => setPassword(event.target.value)}
              />
              <button
                type="button"
                className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-zinc-500 hover:text-white"
                aria-label={showPassword ? 'Ocultar contraseña' : 'Mostrar contraseña'}
                aria-pressed={showPassword}
                onClick={() => setShowPassword((shown) => !shown)}
              >
                {showPassword ? <EyeOff size={16} /> : <Eye size={16} />}
              </button>
            </div>
          </label>

          <button type="submit" className="btn-primary h-12 w-full" disabled={busy}>
            {busy ? (
              <>
                <LoaderCircle size={18} className="animate-spin" />
                Comprobando…
              </>
            ) : (
              <>
                Entrar de forma segura
                <ArrowRight size={18} />
              </>
            )}
          </button>
        </form>

        <div className="login-divider">o explora primero</div>

        <button type="button" className="btn-secondary w-full" disabled={busy} onClick={onGuest}>
          <UserRound size={16} />
          Continuar como invitado
          <ArrowRight size={16} />
        </button>
      </div>

      <footer className="relative z-10 mt-6 text-center text-[11px] text-zinc-500">
        {`${PRODUCT_NAME} · Tu conexión, bajo control `}
        {appVersion ? `· v${appVersion}` : ''}
      </footer>
      <BannerRoom />
    </main>
  );
}
