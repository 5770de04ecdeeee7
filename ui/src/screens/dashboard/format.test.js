import { describe, expect, it } from 'vitest';
import { formatBytes, formatDuration, formatRate } from './format.js';

describe('formatBytes', () => {
  it.each([
    ['zero', 0, '0 B'],
    ['missing', undefined, '0 B'],
    ['null', null, '0 B'],
    ['not a number', 'abc', '0 B'],
    ['NaN', Number.NaN, '0 B'],
    ['just under a kilobyte stays in bytes', 1023, '1023 B'],
    ['one kilobyte', 1024, '1.0 KB'],
    ['rounds up to 1024.0 KB rather than switching unit', 1048575, '1024.0 KB'],
    ['one megabyte', 1048576, '1.0 MB'],
    ['nothing above GB', 5 * 1024 ** 4, '5120.0 GB'],
  ])('%s: %s → %s', (_name, input, expected) => {
    expect(formatBytes(input)).toBe(expected);
  });
});

describe('formatRate', () => {
  it.each([
    ['zero', 0, '0 B/s'],
    ['below half a byte rounds down', 0.4, '0 B/s'],
    ['above half a byte rounds up', 0.6, '1 B/s'],
    ['one and a half kilobytes', 1536, '1.5 KB/s'],
    ['megabytes', 3 * 1024 * 1024, '3.0 MB/s'],
  ])('%s: %s → %s', (_name, input, expected) => {
    expect(formatRate(input)).toBe(expected);
  });
});

describe('formatDuration', () => {
  it.each([
    ['zero', 0, '00:00'],
    ['under a minute', 59, '00:59'],
    ['last second before an hour', 3599, '59:59'],
    ['one hour, hours not padded', 3600, '1:00:00'],
    ['ten hours', 36000, '10:00:00'],
    ['minutes and seconds padded inside hours', 3661, '1:01:01'],
  ])('%s: %s → %s', (_name, input, expected) => {
    expect(formatDuration(input)).toBe(expected);
  });
});
