import { useEffect, useState } from 'react';
import { getConnectionMode } from '../../bridge/commands.js';

const ROUTE_POLL_INTERVAL = 5000;

// The route of the running tunnel ("direct", "relay" or null), read at once and every
// ROUTE_POLL_INTERVAL while the screen is open; a failed read keeps the last answer.
export function useConnectionMode() {
  const [connectionMode, setConnectionMode] = useState(null);
  useEffect(() => {
    let open = true;
    const readRoute = () =>
      getConnectionMode().then(
        (mode) => open && setConnectionMode(mode),
        () => {},
      );
    readRoute();
    const poll = setInterval(readRoute, ROUTE_POLL_INTERVAL);
    return () => {
      open = false;
      clearInterval(poll);
    };
  }, []);
  return connectionMode;
}
