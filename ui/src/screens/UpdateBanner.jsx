import { useLayoutEffect, useRef } from 'react';
import { CircleArrowUp, TriangleAlert } from 'lucide-react';
import { DOWNLOAD_SITE_HOST } from '../config.js';
import { useUpdateInstall } from './update/useUpdateInstall.js';

// The banner's distance from the window's bottom edge (bottom-4), and the gap the screens keep
// above it.
const BANNER_INSET = 16;
const BANNER_GAP = 12;

// onInstalling() and onFailed(): as useUpdateInstall's.
// onRoom(px): the height at the window's bottom that the banner covers (0 without a banner), so
// that the screens can leave that much room below their last element.
export default function UpdateBanner({ onInstalling, onFailed, onRoom }) {
  const { update, phase, progress, errorMessage } = useUpdateInstall({ onInstalling, onFailed });
  const room = useRef(onRoom);
  room.current = onRoom;
  const box = useRef(null);
  const shown = update !== null;

  // Measured again whenever the banner's height changes (a longer error text wraps).
  useLayoutEffect(() => {
    const element = box.current;
    if (!shown || !element) {
      room.current?.(0);
      return undefined;
    }
    const measure = () =>
      room.current?.(Math.ceil(element.getBoundingClientRect().height) + BANNER_INSET + BANNER_GAP);
    measure();
    if (typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [shown]);

  if (!update) return null;

  const failed = phase === 'error';
  let title;
  let detail;
  if (phase === 'found') {
    title = `Nueva versión v${update.version} disponible`;
    detail = <p className="mt-0.5 text-xs text-zinc-400">Descarga automática iniciando…</p>;
  } else if (phase === 'downloading') {
    title = `Descargando actualización v${update.version}…`;
    detail = (
      <div className="mt-2 h-1 w-full overflow-hidden rounded-full bg-white/10">
        <div
          className="h-full rounded-full bg-gradient-to-r from-teal-400 to-teal-600 transition-[width] duration-300"
          style={{ width: `${progress}%` }}
        />
      </div>
    );
  } else if (phase === 'installing') {
    title = 'Instalando actualización…';
    detail = <p className="mt-0.5 text-xs text-zinc-400">La app se cerrará y se reabrirá automáticamente.</p>;
  } else {
    title = 'No se pudo verificar la actualización';
    detail = (
      <p className={`mt-0.5 break-words text-xs ${errorMessage ? 'text-red-400' : 'text-zinc-400'}`}>
        {errorMessage || `Instala la última versión desde ${DOWNLOAD_SITE_HOST}.`}
      </p>
    );
  }

  return (
    <div ref={box} className="fixed bottom-4 left-4 right-4 z-50">
      <div
        className={`flex items-center gap-3 rounded-xl border bg-[#181818]/95 px-4 py-3 shadow-2xl backdrop-blur ${
          failed ? 'border-red-500/40' : 'border-teal-500/30'
        }`}
      >
        <div
          className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-lg ${
            failed ? 'bg-red-500/15 text-red-400' : 'bg-teal-500/15 text-teal-300'
          }`}
        >
          {failed ? <TriangleAlert size={16} /> : <CircleArrowUp size={16} />}
        </div>
        <div className="min-w-0 flex-1">
          <p className="text-sm font-semibold text-white">{title}</p>
          {detail}
        </div>
        {phase === 'downloading' ? <span className="text-xs tabular-nums text-zinc-400">{progress}%</span> : null}
      </div>
    </div>
  );
}
