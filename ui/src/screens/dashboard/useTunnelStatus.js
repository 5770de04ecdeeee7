import { useCallback, useEffect, useRef, useState } from 'react';
import { getStatus } from '../../bridge/commands.js';

export const POLL_INTERVAL = 5000;

// The tunnel's status as the dashboard shows it: read when the screen opens and every
// POLL_INTERVAL, with the rates between two connected replies and the connected-since clock.
//
// connectRunning(): a connect is in flight. The tunnel service may then already be up (a relay
// fallback reinstalls it after a missed handshake), so a reply that finds it running says nothing
// yet and is dropped when the connect ran as it was asked for or as it arrived: only the connect's
// own success does, through refresh({ afterConnect: true }).
// onPoll(status, refresh): runs after each poll step that applied a reply.
export function useTunnelStatus({ connectRunning, onPoll }) {
  const [status, setStatus] = useState(null);
  const [rxRate, setRxRate] = useState(0);
  const [txRate, setTxRate] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  const open = useRef(true);
  const shown = useRef(null);
  const lastSample = useRef(null);
  const connectedSince = useRef(null);
  // Read when a reply arrives, so that the poll timer never has to be restarted for them.
  const gate = useRef({ connectRunning, onPoll });
  gate.current = { connectRunning, onPoll };

  const connected = status?.connected === true;

  const apply = useCallback((reply) => {
    const previous = shown.current;
    const now = Date.now();
    const sample = lastSample.current;
    if (reply.connected && previous?.connected && sample) {
      const dt = (now - sample.ts) / 1000;
      if (dt > 0) {
        setRxRate(Math.max(0, (reply.bytesReceived - sample.rx) / dt));
        setTxRate(Math.max(0, (reply.bytesSent - sample.tx) / dt));
      }
    } else {
      setRxRate(0);
      setTxRate(0);
    }
    lastSample.current = reply.connected ? { rx: reply.bytesReceived, tx: reply.bytesSent, ts: now } : null;
    if (reply.connected && !previous?.connected) connectedSince.current = now;
    if (!reply.connected) {
      connectedSince.current = null;
      setElapsed(0);
    }
    shown.current = reply;
    setStatus(reply);
  }, []);

  // One poll step; with `check` false it only applies the reply. `afterConnect`: the read that a
  // connect's own success makes, which the gate lets through.
  const refresh = useCallback(
    async ({ check = true, afterConnect = false } = {}) => {
      const gated = () => !afterConnect && gate.current.connectRunning();
      const askedWhileConnecting = gated();
      let reply;
      try {
        reply = await getStatus();
      } catch {
        return;
      }
      if (!open.current || reply === null || typeof reply !== 'object') return;
      if (reply.connected && (askedWhileConnecting || gated())) return;
      apply(reply);
      if (check) gate.current.onPoll(reply, refresh);
    },
    [apply],
  );

  useEffect(() => {
    open.current = true;
    refresh();
    const poll = setInterval(() => refresh(), POLL_INTERVAL);
    return () => {
      open.current = false;
      clearInterval(poll);
    };
  }, [refresh]);

  // Connected-since clock.
  useEffect(() => {
    if (!connected) return undefined;
    const tick = setInterval(() => {
      if (connectedSince.current !== null) {
        setElapsed(Math.floor((Date.now() - connectedSince.current) / 1000));
      }
    }, 1000);
    return () => clearInterval(tick);
  }, [connected]);

  return { status, connected, rxRate, txRate, elapsed, refresh };
}
