import { useEffect, useRef, useState } from 'react';
import { connect, getStatus } from '../../bridge/commands.js';

// The dashboard's automatic reconnection. Armed when the screen opens on a tunnel that is up and
// by a user connect; a poll that finds the tunnel down while armed starts one attempt, and a
// failed attempt stays armed, so the next such poll tries again.
// onMessage(text): the alert line's text ("" clears it).
export function useAutoReconnect({ held, onMessage }) {
  // Rendered so that the buttons stay disabled while an attempt runs: two connects must not run
  // side by side.
  const [reconnecting, setReconnecting] = useState(false);
  const open = useRef(true);
  const armed = useRef(false);
  const running = useRef(false);
  // An installing update takes the tunnel down on purpose; a reconnection would race the installer.
  const heldNow = useRef(held);
  heldNow.current = held;

  useEffect(() => {
    open.current = true;
    getStatus().then(
      (status) => {
        if (open.current && status?.connected) armed.current = true;
      },
      () => {},
    );
    return () => {
      open.current = false;
      armed.current = false;
    };
  }, []);

  function reconnect(refresh) {
    running.current = true;
    setReconnecting(true);
    onMessage('Reconectando…');
    connect()
      .then(
        () => {
          running.current = false;
          if (!open.current) return;
          onMessage('');
          // The tunnel this attempt brought up shows at once, not at the next poll.
          refresh({ check: false });
        },
        () => {
          running.current = false;
          if (open.current) onMessage('Reconexión fallida. Reintentando…');
        },
      )
      .finally(() => {
        if (open.current) setReconnecting(false);
      });
  }

  // After a poll step applied `status`; `refresh` reads the status again once an attempt is up.
  function afterPoll(status, { userConnecting, refresh }) {
    if (armed.current && !status.connected && !running.current && !userConnecting && !heldNow.current) {
      reconnect(refresh);
    }
  }

  return {
    reconnecting,
    running: () => running.current,
    arm: () => {
      armed.current = true;
    },
    disarm: () => {
      armed.current = false;
    },
    afterPoll,
  };
}
