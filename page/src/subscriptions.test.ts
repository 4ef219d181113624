import { afterEach, describe, expect, it } from 'vitest';
import { NO_HOST_ERROR, type MivoraHost } from './host.ts';
import type { PageAction } from './model/queue.ts';
import { subscribe } from './subscriptions.ts';

// A host whose subscriptions come into place only when the test lets them.
function fakeHost(refused: string[] = []) {
  const log: string[] = [];
  const waiting: (() => void)[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const host: MivoraHost = {
    invoke: async () => null,
    listen: (event, handler) => {
      log.push(`listen ${event}`);
      return new Promise((resolve, reject) =>
        waiting.push(() => {
          if (refused.includes(event)) return reject(`refused ${event}`);
          handlers.set(event, handler);
          resolve(async () => {
            log.push(`unlisten ${event}`);
          });
        }),
      );
    },
  };
  /** Lets every pending subscription answer, until none is left. */
  const settle = async () => {
    for (let rounds = 0; rounds < 20; rounds++) {
      await new Promise((r) => setTimeout(r, 0));
      waiting.splice(0).forEach((answer) => answer());
    }
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.(payload);
  return { host, log, settle, emit, waiting };
}

const install = (host: MivoraHost | undefined) => {
  (globalThis as { window?: unknown }).window = { mivora: host };
};

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

const ORDER = ['window:drop', 'progress', 'file_started', 'file_done', 'batch_done'];

describe('subscribe', () => {
  it('subscribes one at a time in order, each after the previous is in place, and releases all', async () => {
    const fake = fakeHost();
    install(fake.host);
    const release = subscribe(() => {});
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.log).toEqual(['listen window:drop']);
    await fake.settle();
    expect(fake.log).toEqual(ORDER.map((e) => `listen ${e}`));
    release();
    await fake.settle();
    expect(fake.log.slice(ORDER.length).sort()).toEqual(ORDER.map((e) => `unlisten ${e}`).sort());
  });

  it('goes on without file drop when that subscription is refused', async () => {
    const fake = fakeHost(['window:drop']);
    install(fake.host);
    const actions: PageAction[] = [];
    subscribe((a) => actions.push(a));
    await fake.settle();
    expect(fake.log).toEqual(ORDER.map((e) => `listen ${e}`));
    fake.emit('batch_done', null);
    expect(actions).toEqual([{ type: 'batch_done' }]);
  });

  it('a refused batch event is reported as a failed subscription, and no more are asked for', async () => {
    const fake = fakeHost(['file_started']);
    install(fake.host);
    const actions: PageAction[] = [];
    subscribe((a) => actions.push(a));
    await fake.settle();
    expect(fake.log).toEqual(ORDER.slice(0, 3).map((e) => `listen ${e}`));
    expect(actions).toEqual([{ type: 'call_failed', call: 'subscribe', error: 'refused file_started' }]);
  });

  it('released while a subscription is on its way: that one is released when it arrives, no more follow', async () => {
    const fake = fakeHost();
    install(fake.host);
    const release = subscribe(() => {});
    await new Promise((r) => setTimeout(r, 0));
    fake.waiting.splice(0).forEach((answer) => answer()); // window:drop in place
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.log).toEqual(['listen window:drop', 'listen progress']);
    release();
    await fake.settle();
    expect(fake.log).toEqual(['listen window:drop', 'listen progress', 'unlisten window:drop', 'unlisten progress']);
  });

  it('turns payloads into actions and ignores malformed ones', async () => {
    const fake = fakeHost();
    install(fake.host);
    const actions: PageAction[] = [];
    subscribe((a) => actions.push(a));
    await fake.settle();
    fake.emit('window:drop', { paths: ['/a', 7, '/b'] });
    fake.emit('window:drop', { paths: ['/c'], left_out: 2345, empty_folders: ['/e', 3] });
    fake.emit('window:drop', { paths: 'x', left_out: 'many', empty_folders: '/e' });
    fake.emit('file_started', 'C:\\v\\a.mp4');
    fake.emit('file_started', { input_path: '/a' });
    fake.emit('progress', { input_path: '/a', percent: 'n/a' });
    fake.emit('progress', { percent: 5 });
    fake.emit('file_done', { input_path: '/a', output_path: null, status: 'canceled' });
    fake.emit('file_done', { input_path: '/b', output_path: '/o/b.mp4', status: 'failed', reason: 'Disk full' });
    fake.emit('file_done', { input_path: '/b', output_path: '/o/b.mp4', status: 'failed', reason: 7 });
    expect(actions.map(({ nowMs: _, ...rest }: PageAction & { nowMs?: number }) => rest)).toEqual([
      { type: 'files_dropped', paths: ['/a', '/b'], leftOut: 0, emptyFolders: [] },
      { type: 'files_dropped', paths: ['/c'], leftOut: 2345, emptyFolders: ['/e'] },
      { type: 'files_dropped', paths: [], leftOut: 0, emptyFolders: [] },
      { type: 'file_started', path: 'C:\\v\\a.mp4' },
      { type: 'progress_reported', path: '/a', percent: 'n/a' },
      { type: 'file_done', path: '/a', status: 'canceled' },
      { type: 'file_done', path: '/b', status: 'failed', reason: 'Disk full', outputPath: '/o/b.mp4' },
      { type: 'file_done', path: '/b', status: 'failed', outputPath: '/o/b.mp4' },
    ]);
  });

  it('without a host, nothing is subscribed and the reason is the no-host text', async () => {
    install(undefined);
    const { listen } = await import('./host.ts');
    await expect(listen('progress', () => {})).rejects.toBe(NO_HOST_ERROR);
    expect(() => subscribe(() => {})).not.toThrow();
  });
});
