import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, fakeBridge } from '../test/fakeBridge.js';
import { DOWNLOAD_SITE_HOST } from '../config.js';
import UpdateBanner from './UpdateBanner.jsx';

vi.mock('../bridge/bridge.js', () => import('../test/fakeBridge.js'));

const OFFER = { version: '0.7.0', notes: 'Mejoras', pub_date: '2026-01-01T00:00:00Z', rid: 42 };

beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
  fakeBridge.reply('shell.updater.check', OFFER);
});

// Holds the download open and hands back a way to push its progress reports.
function holdDownload() {
  const download = fakeBridge.hold('shell.updater.download');
  const report = (message) => fakeBridge.push(fakeBridge.calls('shell.updater.download')[0].args.onEvent, message);
  return { download, report };
}

const percent = () => screen.getByText(/^\d+%$/).textContent;

describe('UpdateBanner', () => {
  it.each([
    ['no newer version', () => fakeBridge.reply('shell.updater.check', null)],
    ['the check fails', () => fakeBridge.fail('shell.updater.check', 'Could not fetch a valid release JSON')],
  ])('shows nothing when %s', async (_name, arrange) => {
    arrange();
    const { container } = render(<UpdateBanner />);
    await advance(10000);
    expect(container).toBeEmptyDOMElement();
    expect(fakeBridge.calls('shell.updater.download')).toHaveLength(0);
  });

  it('announces the version, starts the download 1,200 ms later and counts 50 %, 99 %, then 100 % at the finish', async () => {
    const { download, report } = holdDownload();
    render(<UpdateBanner />);
    await advance();
    expect(screen.getByText('Nueva versión v0.7.0 disponible')).toBeInTheDocument();
    expect(screen.getByText('Descarga automática iniciando…')).toBeInTheDocument();
    await advance(1199);
    expect(fakeBridge.calls('shell.updater.download')).toHaveLength(0);
    await advance(1);
    expect(fakeBridge.calls('shell.updater.download')[0].args).toMatchObject({ rid: 42 });
    expect(screen.getByText('Descargando actualización v0.7.0…')).toBeInTheDocument();
    expect(percent()).toBe('0%');

    report({ event: 'Started', data: { contentLength: 1000 } });
    report({ event: 'Progress', data: { chunkLength: 500 } });
    await advance();
    expect(percent()).toBe('50%');
    report({ event: 'Progress', data: { chunkLength: 500 } });
    await advance();
    expect(percent()).toBe('99%');
    report({ event: 'Finished' });
    await advance();
    expect(percent()).toBe('100%');
    download.resolve(null);
    await advance();
    expect(screen.getByText('Instalando actualización…')).toBeInTheDocument();
  });

  it('without a length stays at 0 % until the finish', async () => {
    const { report } = holdDownload();
    render(<UpdateBanner />);
    await advance();
    await advance(1200);
    report({ event: 'Started', data: { contentLength: null } });
    report({ event: 'Progress', data: { chunkLength: 4096 } });
    report({ event: 'Progress', data: { chunkLength: 4096 } });
    await advance();
    expect(percent()).toBe('0%');
    report({ event: 'Finished' });
    await advance();
    expect(percent()).toBe('100%');
  });

  it('takes the tunnel down, waits 1,200 ms and installs', async () => {
    const prepare = fakeBridge.hold('cmd_prepare_update');
    const onInstalling = vi.fn();
    const onFailed = vi.fn();
    render(<UpdateBanner onInstalling={onInstalling} onFailed={onFailed} />);
    await advance();
    await advance(1200);
    await advance();
    expect(screen.getByText('Instalando actualización…')).toBeInTheDocument();
    expect(screen.getByText('La app se cerrará y se reabrirá automáticamente.')).toBeInTheDocument();
    expect(onInstalling).toHaveBeenCalledTimes(1);
    expect(fakeBridge.calls('cmd_prepare_update')).toHaveLength(1);
    await advance(5000);
    expect(fakeBridge.calls('shell.updater.install')).toHaveLength(0);

    prepare.resolve(null);
    await advance(1199);
    expect(fakeBridge.calls('shell.updater.install')).toHaveLength(0);
    await advance(1);
    expect(fakeBridge.calls('shell.updater.install')).toEqual([{ cmd: 'shell.updater.install', args: { rid: 42 } }]);
    await advance();
    expect(onFailed).not.toHaveBeenCalled();
  });

  it.each([
    ['a bad signature shows the updater text unchanged', 'shell.updater.download', 'Error: The signature verification failed', 'Error: The signature verification failed'],
    ['a failed teardown', 'cmd_prepare_update', 'no se pudo', 'no se pudo'],
    ['a failed install, error object', 'shell.updater.install', new Error('installer missing'), 'installer missing'],
    ['an empty failure shows the download hint', 'shell.updater.download', '', `Instala la última versión desde ${DOWNLOAD_SITE_HOST}.`],
  ])('error state: %s', async (_name, cmd, failure, shown) => {
    fakeBridge.fail(cmd, failure);
    const onFailed = vi.fn();
    render(<UpdateBanner onFailed={onFailed} />);
    await advance();
    await advance(3000);
    expect(screen.getByText('No se pudo verificar la actualización')).toBeInTheDocument();
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(onFailed).toHaveBeenCalledTimes(1);
    await advance(60000);
    expect(screen.getByText('No se pudo verificar la actualización')).toBeInTheDocument();
    expect(fakeBridge.calls('shell.updater.download')).toHaveLength(1);
  });

  it('checks once per life of the page, even when rendered again', async () => {
    const { rerender } = render(<UpdateBanner />);
    rerender(<UpdateBanner onInstalling={() => {}} />);
    await advance();
    await advance(3000);
    expect(fakeBridge.calls('shell.updater.check')).toHaveLength(1);
    expect(fakeBridge.calls('shell.updater.download')).toHaveLength(1);
  });
});
