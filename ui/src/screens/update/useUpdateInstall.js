import { useEffect, useRef, useState } from 'react';
import { prepareUpdate } from '../../bridge/commands.js';
import { failureText } from '../../bridge/errorText.js';
import { checkUpdate } from '../../bridge/updater.js';

const PAUSE = 1200;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The self-update, once per life of the page: check; when a newer version is published, pause,
// download it with progress, take the tunnel down, pause and install. Any failure after the check
// ends in the "error" phase with the updater's own text; there is no retry.
// onInstalling(): the update has reached the installing phase.
// onFailed(): the sequence ended in the "error" phase; the program goes on as it is.
export function useUpdateInstall({ onInstalling, onFailed }) {
  const [update, setUpdate] = useState(null);
  const [phase, setPhase] = useState('found');
  const [progress, setProgress] = useState(0);
  const [errorMessage, setErrorMessage] = useState('');
  const checked = useRef(false);
  const started = useRef(false);
  const installing = useRef(onInstalling);
  installing.current = onInstalling;
  const failed = useRef(onFailed);
  failed.current = onFailed;

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    checkUpdate().then(
      (found) => {
        if (found) setUpdate(found);
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    if (!update || started.current) return;
    started.current = true;
    let received = 0;
    let total = 0;
    (async () => {
      await sleep(PAUSE);
      setPhase('downloading');
      try {
        await update.download((report) => {
          switch (report?.event) {
            case 'Started':
              total = report.data?.contentLength ?? 0;
              break;
            case 'Progress':
              received += report.data?.chunkLength ?? 0;
              if (total !== 0) setProgress(Math.min(99, Math.round((received * 100) / total)));
              break;
            case 'Finished':
              setProgress(100);
              break;
            default:
          }
        });
        setPhase('installing');
        installing.current?.();
        await prepareUpdate();
        await sleep(PAUSE);
        await update.install();
      } catch (failure) {
        setErrorMessage(failureText(failure));
        setPhase('error');
        failed.current?.();
      }
    })();
  }, [update]);

  return { update, phase, progress, errorMessage };
}
