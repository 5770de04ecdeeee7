import { useEffect, useState } from 'react';
import { getPublicIp } from '../../bridge/commands.js';

const PUBLIC_IP_DELAY_CONNECTED = 1500;

// The public IP: null while unknown or being fetched. Asked when the screen opens and after every
// change of the connected flag; the address changes with the tunnel, a little after it comes up.
// An answer that belongs to an earlier value of the flag is dropped.
export function usePublicIp(connected) {
  const [publicIp, setPublicIp] = useState(null);
  useEffect(() => {
    let current = true;
    setPublicIp(null);
    const timer = setTimeout(
      () => {
        getPublicIp().then(
          (address) => {
            if (current) setPublicIp(address);
          },
          () => {},
        );
      },
      connected ? PUBLIC_IP_DELAY_CONNECTED : 0,
    );
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [connected]);
  return publicIp;
}
