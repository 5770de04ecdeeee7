const BYTE_UNITS = ['B', 'KB', 'MB', 'GB'];
const RATE_UNITS = ['B/s', 'KB/s', 'MB/s', 'GB/s'];

function formatScaled(n, units) {
  if (!n || typeof n !== 'number' || Number.isNaN(n)) return `0 ${units[0]}`;
  const index = Math.min(3, Math.max(0, Math.floor(Math.log(n) / Math.log(1024)) || 0));
  return `${(n / 1024 ** index).toFixed(index === 0 ? 0 : 1)} ${units[index]}`;
}

export const formatBytes = (n) => formatScaled(n, BYTE_UNITS);
export const formatRate = (n) => formatScaled(n, RATE_UNITS);

const twoDigits = (value) => String(value).padStart(2, '0');

export function formatDuration(seconds) {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = seconds % 60;
  if (hours > 0) return `${hours}:${twoDigits(minutes)}:${twoDigits(rest)}`;
  return `${twoDigits(minutes)}:${twoDigits(rest)}`;
}
