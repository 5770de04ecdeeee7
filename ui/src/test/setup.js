import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// Testing Library advances fake timers only through a `jest` global; this
// lets user-event and waitFor run under Vitest's fake timers.
globalThis.jest = { advanceTimersByTime: (ms) => vi.advanceTimersByTime(ms) };

// The findBy and waitFor bound, for the same reason as the tests' own: the default 1 s is a
// speed the machine may not have.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
