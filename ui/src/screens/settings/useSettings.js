import { useEffect, useRef, useState } from 'react';
import { getSettings, setCustomDns, setKeepInBackground, setKillSwitch, setLaunchOnStartup } from '../../bridge/commands.js';

// The native defaults, shown until the stored settings arrive (and kept when they cannot be read).
const DEFAULT_SETTINGS = { keepInBackground: true, launchOnStartup: false, customDns: '', killSwitch: false };
const STORE_SWITCH = { keepInBackground: setKeepInBackground, launchOnStartup: setLaunchOnStartup, killSwitch: setKillSwitch };
const SAVED_FOR = 2000;

// The settings screen's four settings, read once when it opens. A switch shows its new value at
// once and returns to the old one when storing fails; the DNS field keeps the text as typed, and
// a save sends it trimmed and then says "saved" for SAVED_FOR.
export function useSettings() {
  const [settings, setSettings] = useState(DEFAULT_SETTINGS);
  const [saved, setSaved] = useState(false);
  const open = useRef(true);
  const savedTimer = useRef(null);

  useEffect(() => {
    open.current = true;
    getSettings().then(
      (stored) => {
        if (!open.current) return;
        setSettings({
          keepInBackground: stored.keepInBackground,
          launchOnStartup: stored.launchOnStartup,
          customDns: stored.customDns,
          killSwitch: stored.killSwitch,
        });
      },
      () => {},
    );
    return () => {
      open.current = false;
      clearTimeout(savedTimer.current);
      savedTimer.current = null;
    };
  }, []);

  const show = (name, value) => setSettings((current) => ({ ...current, [name]: value }));

  // Each flip sends its own call; a failure restores what was shown before that flip.
  function flip(name) {
    const before = settings[name];
    show(name, !before);
    STORE_SWITCH[name](!before).catch(() => {
      if (open.current) show(name, before);
    });
  }

  function saveDns() {
    setCustomDns(settings.customDns.trim()).then(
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

  return { settings, saved, flip, editDns: (text) => show('customDns', text), saveDns };
}
