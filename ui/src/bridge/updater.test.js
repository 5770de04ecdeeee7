import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../test/fakeBridge.js';
import { checkUpdate } from './updater.js';

vi.mock('./bridge.js', () => import('../test/fakeBridge.js'));

beforeEach(() => fakeBridge.reset());

describe('updater client', () => {
  it('reports no update as null', async () => {
    await expect(checkUpdate()).resolves.toBeNull();
    expect(fakeBridge.calls('shell.updater.check')[0].args).toEqual({});
  });

  it('downloads with progress on a channel and installs by resource id', async () => {
    fakeBridge.reply('shell.updater.check', { version: '0.7.0', notes: null, pub_date: null, rid: 9 });
    fakeBridge.on('shell.updater.download', ({ onEvent }) => {
      fakeBridge.push(onEvent, { event: 'Started', data: { contentLength: 10 } });
      fakeBridge.push(onEvent, { event: 'Finished' });
      return null;
    });
    const update = await checkUpdate();
    expect(update.version).toBe('0.7.0');
    const reports = [];
    await update.download((report) => reports.push(report));
    expect(reports).toEqual([{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }]);
    const { args } = fakeBridge.calls('shell.updater.download')[0];
    expect(args.rid).toBe(9);
    fakeBridge.push(args.onEvent, { event: 'Progress', data: { chunkLength: 1 } });
    expect(reports).toHaveLength(2);

    await update.install();
    expect(fakeBridge.calls('shell.updater.install')[0].args).toEqual({ rid: 9 });
  });

  it('passes a failed download on', async () => {
    fakeBridge.reply('shell.updater.check', { version: '0.7.0', rid: 1 });
    fakeBridge.fail('shell.updater.download', 'The signature verification failed');
    const update = await checkUpdate();
    await expect(update.download(() => {})).rejects.toBe('The signature verification failed');
  });
});
