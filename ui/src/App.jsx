import { useEffect, useRef, useState } from 'react';
import { getUser, showWindow } from './bridge/commands.js';
import LoginScreen from './screens/LoginScreen.jsx';
import GuestScreen from './screens/GuestScreen.jsx';
import Dashboard from './screens/Dashboard.jsx';
import SettingsScreen from './screens/SettingsScreen.jsx';
import UpdateBanner from './screens/UpdateBanner.jsx';

const NOT_YET_KNOWN = undefined;

function LoadingView() {
  return (
    <div className="flex h-full min-h-screen items-center justify-center bg-[#121212]">
      <div className="h-6 w-6 animate-spin rounded-full border-2 border-teal-400 border-t-transparent" />
    </div>
  );
}

export default function App() {
  const [user, setUser] = useState(NOT_YET_KNOWN);
  const [ready, setReady] = useState(false);
  const [guestMode, setGuestMode] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  // Once the update is installing, a reconnection would only race the installer; a failed
  // install leaves the program running, and the tunnel it took down may come back.
  const [updateInstalling, setUpdateInstalling] = useState(false);
  const [bannerRoom, setBannerRoom] = useState(0);
  const checked = useRef(false);

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    getUser()
      .then(
        (found) => setUser(found ?? null),
        () => setUser(null),
      )
      .then(() => {
        // The window was created hidden; show it with the screen already chosen.
        requestAnimationFrame(() => {
          setReady(true);
          showWindow().catch(() => {});
        });
      });
  }, []);

  let screen;
  if (user === NOT_YET_KNOWN) {
    screen = <LoadingView />;
  } else if (user === null && guestMode) {
    screen = (
      <GuestScreen
        onLogin={() => setGuestMode(false)}
        onConnected={(guest) => {
          setUser(guest);
          setGuestMode(false);
        }}
      />
    );
  } else if (user && settingsOpen) {
    screen = (
      <SettingsScreen
        user={user}
        onBack={() => setSettingsOpen(false)}
        onLogout={() => {
          setUser(null);
          setSettingsOpen(false);
        }}
      />
    );
  } else if (user) {
    screen = (
      <Dashboard
        user={user}
        onLogout={() => setUser(null)}
        onSettings={() => setSettingsOpen(true)}
        reconnectHeld={updateInstalling}
      />
    );
  } else {
    screen = <LoginScreen onLogin={(signedIn) => setUser(signedIn)} onGuest={() => setGuestMode(true)} />;
  }

  return (
    <div
      style={{
        opacity: ready ? 1 : 0,
        transition: 'opacity 120ms ease',
        height: '100%',
        // Each screen's BannerRoom keeps this much room at its end, so nothing stays under the banner.
        '--update-banner-room': `${bannerRoom}px`,
      }}
    >
      {screen}
      <UpdateBanner
        onInstalling={() => setUpdateInstalling(true)}
        onFailed={() => setUpdateInstalling(false)}
        onRoom={setBannerRoom}
      />
    </div>
  );
}
