// The shell's updater, as the update banner uses it.
import { invoke, openChannel } from './bridge.js';

// Resolves to null when no newer version is published, else to an update
// with `version`, `download(onEvent)` and `install()`.
export async function checkUpdate() {
  const found = await invoke('shell.updater.check', {});
  if (found === null || found === undefined) return null;
  const { rid } = found;
  return {
    version: found.version,
    notes: found.notes ?? null,
    date: found.pub_date ?? null,
    // Progress reports ({event: "Started" | "Progress" | "Finished", data}) arrive on a channel.
    async download(onEvent) {
      const channel = openChannel((message) => onEvent(message));
      try {
        await invoke('shell.updater.download', { rid, onEvent: channel.id });
      } finally {
        channel.close();
      }
    },
    install: () => invoke('shell.updater.install', { rid }),
  };
}
