import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import NetworkMapView from './NetworkMapView.jsx';

const maps = vi.hoisted(() => []);
vi.mock('./NetworkMap.js', () => ({
  NetworkMap: class {
    constructor(host, state) {
      this.host = host;
      this.states = [state];
      this.destroyed = false;
      maps.push(this);
    }
    setState(state) {
      if (state !== this.states.at(-1)) this.states.push(state);
    }
    destroy() {
      this.destroyed = true;
    }
  },
}));

describe('NetworkMapView', () => {
  it('creates one map on its div with the first state, passes changes on and destroys it on unmount', () => {
    const { container, rerender, unmount } = render(<NetworkMapView state="connecting" />);
    expect(maps).toHaveLength(1);
    expect(maps[0].host).toBe(container.firstChild);
    expect(container.firstChild).toHaveClass('network-map');
    rerender(<NetworkMapView state="connected" />);
    rerender(<NetworkMapView state="disconnected" />);
    expect(maps[0].states).toEqual(['connecting', 'connected', 'disconnected']);
    unmount();
    expect(maps[0].destroyed).toBe(true);
    expect(maps).toHaveLength(1);
  });
});
