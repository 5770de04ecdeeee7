import { useEffect, useState } from 'react';
import { getAppVersion } from '../bridge/commands.js';

// The application's version for a screen's footer, read once when the screen opens; "" until it
// is known or when the call fails.
export function useAppVersion() {
  const [appVersion, setAppVersion] = useState('');
  useEffect(() => {
    let open = true;
    getAppVersion().then(
      (version) => open && setAppVersion(version ?? ''),
      () => {},
    );
    return () => {
      open = false;
    };
  }, []);
  return appVersion;
}
