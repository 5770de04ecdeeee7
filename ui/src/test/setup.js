import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// Testing Library advances fake timers only through a `jest` global; this
// lets user-event and waitFor run under Vitest's fake timers.
globalThis.jest = { advanceTimersByTime: (ms) => vi.advanceTimersByTime(ms) };

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
