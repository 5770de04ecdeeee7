import { useEffect, useRef } from 'react';
import { NetworkMap } from './NetworkMap.js';

export default function NetworkMapView({ state = 'unknown' }) {
  const host = useRef(null);
  const map = useRef(null);
  const firstState = useRef(state);

  useEffect(() => {
    const created = new NetworkMap(host.current, firstState.current);
    map.current = created;
    return () => {
      created.destroy();
      map.current = null;
    };
  }, []);

  useEffect(() => {
    map.current?.setState(state);
  }, [state]);

  // The map fills this element itself; React never renders into it.
  return <div className="network-map" ref={host} />;
}
