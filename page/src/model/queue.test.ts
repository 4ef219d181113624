import { describe, expect, it } from 'vitest';
import {
  clampPercent,
  dropNotice,
  estimate,
  fileNameOf,
  formatDuration,
  initialState,
  queuedPaths,
  reducer,
  startRefusal,
  type ItemStatus,
  type PageAction,
  type PageState,
  type QueueItem,
} from './queue.ts';

const replay = (actions: PageAction[], from: PageState = initialState) => actions.reduce(reducer, from);

const item = (path: string, status: ItemStatus, extra: Partial<QueueItem> = {}): QueueItem => ({
  path,
  name: fileNameOf(path),
  progress: 0,
  status,
  ...extra,
});

const withQueue = (...queue: QueueItem[]): PageState => ({ ...initialState, queue });
/** A batch under way that was sent every item of `queue`. */
const running = (...queue: QueueItem[]): PageState => ({
  ...initialState,
  queue,
  isRunning: true,
  statusText: 'Converting...',
  batch: new Set(queue.map((i) => i.path)),
});
const only = (state: PageState) => state.queue[0];

describe('fileNameOf', () => {
  it.each([
    ['C:\\videos\\clip.mkv', 'clip.mkv'],
    ['/home/me/clip.mp4', 'clip.mp4'],
    ['D:/mixed\\sep/a b.avi', 'a b.avi'],
    ['clip.mov', 'clip.mov'],
    ['C:\\videos\\', 'C:\\videos\\'],
    ['/home/me/', '/home/me/'],
    ['', ''],
  ])('%j -> %j', (path, name) => expect(fileNameOf(path)).toBe(name));
});

describe('formatDuration', () => {
  it.each([
    [0, '0:00'],
    [59.5, '1:00'],
    [59.4, '0:59'],
    [90, '1:30'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [90061, '25:01:01'],
    [-1, ''],
    [undefined, ''],
    [NaN, ''],
    [Infinity, ''],
  ])('%s -> %j', (seconds, text) => expect(formatDuration(seconds)).toBe(text));
});

describe('clampPercent', () => {
  it.each([
    [42.5, 42.5],
    [150, 100],
    [-3, 0],
    [undefined, 0],
    [null, 0],
    ['50', 0],
    [NaN, 0],
    [Infinity, 0],
    [-Infinity, 0],
  ])('%j -> %j', (value, expected) => expect(clampPercent(value)).toBe(expected));
});

describe('estimate', () => {
  it('30 s after the start, 25 % done leaves 90 s', () => {
    expect(estimate(1_000, 25, 31_000)).toBe(90);
    expect(formatDuration(estimate(1_000, 25, 31_000))).toBe('1:30');
  });
  it('gives none without a start time or below 1 %, and none when it would be negative', () => {
    expect(estimate(undefined, 50, 10_000)).toBeUndefined();
    expect(estimate(0, 0.9, 10_000)).toBeUndefined();
    expect(estimate(10_000, 50, 5_000)).toBeUndefined();
  });
  it('is 0 at 100 %', () => expect(estimate(0, 100, 10_000)).toBe(0));
});

describe('adding paths', () => {
  it('appends new items in incoming order, once per path, leaving existing items alone', () => {
    const done = item('/v/a.mp4', 'done', { progress: 100, etaSeconds: 0 });
    const state = replay([{ type: 'paths_added', paths: ['/v/b.mp4', '/v/a.mp4', '/v/c.mkv', '/v/b.mp4'] }], withQueue(done));
    expect(state.queue.map((i) => i.path)).toEqual(['/v/a.mp4', '/v/b.mp4', '/v/c.mkv']);
    expect(state.queue[0]).toBe(done);
    expect(state.queue[1]).toEqual({ path: '/v/b.mp4', name: 'b.mp4', progress: 0, status: 'queued' });
  });
  it('queues that went two ways from one still find and keep their own items', () => {
    const a = running(item('/v/a.mp4', 'queued'));
    const b = reducer(a, { type: 'paths_added', paths: ['/v/x.mp4'] });
    const c = reducer(a, { type: 'paths_added', paths: ['/v/y.mp4', '/v/x.mp4'] });
    expect(reducer(b, { type: 'paths_added', paths: ['/v/x.mp4'] }).queue).toBe(b.queue);
    expect(reducer(c, { type: 'paths_added', paths: ['/v/x.mp4', '/v/y.mp4'] }).queue).toBe(c.queue);
    const started = reducer(b, { type: 'file_started', path: '/v/a.mp4', nowMs: 1 });
    expect(started.queue.map((i) => i.status)).toEqual(['running', 'queued']);
    expect(reducer(a, { type: 'paths_added', paths: ['/v/x.mp4', '/v/a.mp4'] }).queue.map((i) => i.path)).toEqual(['/v/a.mp4', '/v/x.mp4']);
  });

  it('treats paths differing in case or separator as different files', () => {
    const state = replay([{ type: 'paths_added', paths: ['C:\\v\\A.mp4', 'C:\\v\\a.mp4', 'C:/v/A.mp4'] }]);
    expect(state.queue).toHaveLength(3);
  });
  it('keeps the same state when nothing new comes in', () => {
    const state = withQueue(item('/a', 'failed'));
    expect(reducer(state, { type: 'paths_added', paths: ['/a'] })).toBe(state);
  });
});

describe('a drop that the host cut short', () => {
  const drop = (paths: string[], leftOut = 0, emptyFolders: string[] = []): PageAction => ({
    type: 'files_dropped',
    paths,
    leftOut,
    emptyFolders,
  });

  it.each([
    [10_000, 2_345, [], '10,000 files added; 2,345 more were left out (at most 10,000 per drop).'],
    [9_998, 1, [], '9,998 files added; 1 more was left out (at most 10,000 per drop).'],
    [0, 0, ['/media/Season 1'], 'No video files in Season 1.'],
    [0, 0, ['C:\\Videos\\Empty\\', '/x/Two/'], 'No video files in Empty and Two.'],
    [0, 0, ['/a', '/b', '/c'], 'No video files in a, b and c.'],
    [0, 0, ['/a', '/b', '/c', '/d', '/e'], 'No video files in a, b, c and 2 other folders.'],
    [0, 0, ['/a', '/b', '/c', '/d'], 'No video files in a, b, c and 1 other folder.'],
    [0, 0, ['/'], 'No video files in /.'],
    [1, 3, ['/e'], '1 file added; 3 more were left out (at most 10,000 per drop). No video files in e.'],
  ] as const)('%d added, %d left out, empty %j: %j', (added, leftOut, empty, text) => {
    expect(dropNotice(added, leftOut, empty)).toBe(text);
  });

  it('says nothing of a whole drop; counts only the files that joined the queue', () => {
    const state = replay([{ type: 'start_refused', reason: 'No queued files to convert.' }, drop(['/v/a.mp4', '/v/b.mp4'])]);
    expect(state.statusText).toBe('No queued files to convert.');
    expect(state.queue.map((i) => i.path)).toEqual(['/v/a.mp4', '/v/b.mp4']);
    const again = reducer(state, drop(['/v/a.mp4', '/v/c.mp4'], 7));
    expect(again.queue.map((i) => i.path)).toEqual(['/v/a.mp4', '/v/b.mp4', '/v/c.mp4']);
    expect(again.statusText).toBe('1 file added; 7 more were left out (at most 10,000 per drop).');
    const empty = reducer(again, drop([], 0, ['/v/empty']));
    expect(empty.queue).toBe(again.queue);
    expect(empty.statusText).toBe('No video files in empty.');
  });
});

describe('starting a batch', () => {
  it('refuses with nothing queued, then without a folder', () => {
    expect(startRefusal(withQueue(item('/a', 'done')))).toBe('No queued files to convert.');
    expect(startRefusal(withQueue(item('/a', 'queued')))).toBe('Please choose an output folder first.');
    expect(startRefusal({ ...withQueue(item('/a', 'queued')), outputDir: '/out' })).toBeNull();
  });
  it('runs, says so and resets only the queued items', () => {
    const from = withQueue(item('/a', 'queued', { progress: 40 }), item('/b', 'failed', { progress: 30 }), item('/c', 'queued'));
    const state = reducer(from, { type: 'batch_requested', files: ['/a', '/c'] });
    expect(state.isRunning).toBe(true);
    expect(state.statusText).toBe('Converting...');
    expect(state.queue.map((i) => [i.status, i.progress])).toEqual([
      ['queued', 0],
      ['failed', 30],
      ['queued', 0],
    ]);
    expect(queuedPaths(state.queue)).toEqual(['/a', '/c']);
  });
  it('a failed start returns to idle with the error; other failures leave the batch running', () => {
    const running = { ...initialState, isRunning: true };
    expect(reducer(running, { type: 'call_failed', call: 'start', error: 'boom' })).toMatchObject({
      isRunning: false,
      statusText: 'Start failed: boom',
    });
    expect(reducer(running, { type: 'call_failed', call: 'remove', error: 'x' })).toMatchObject({
      isRunning: true,
      statusText: 'Remove failed: x',
    });
  });
});

describe('backend events', () => {
  const statuses: ItemStatus[] = ['queued', 'running', 'done', 'failed', 'canceled'];
  const before = (status: ItemStatus) => item('/v/a.mp4', status, { progress: 37, startedAtMs: 5, etaSeconds: 12 });

  it.each(statuses)('file_started makes a %s item running from 0 with a fresh start time', (status) => {
    const state = reducer(running(before(status)), { type: 'file_started', path: '/v/a.mp4', nowMs: 1_000 });
    expect(only(state)).toEqual({ path: '/v/a.mp4', name: 'a.mp4', progress: 0, status: 'running', startedAtMs: 1_000 });
  });

  it.each([
    ['queued', 'running'],
    ['running', 'running'],
    ['done', 'done'],
    ['failed', 'failed'],
    ['canceled', 'canceled'],
  ] as const)('progress on a %s item records the percent and leaves it %s', (status, after) => {
    const state = reducer(running(before(status)), { type: 'progress_reported', path: '/v/a.mp4', percent: 150, nowMs: 10_005 });
    expect(only(state)).toMatchObject({ status: after, progress: 100, etaSeconds: 0 });
  });

  it.each(statuses)('file_done on a %s item: success is done at 100 %% with ETA 0', (status) => {
    const state = reducer(running(before(status)), { type: 'file_done', path: '/v/a.mp4', status: 'success' });
    expect(only(state)).toMatchObject({ status: 'done', progress: 100, etaSeconds: 0 });
  });

  it.each(
    statuses.flatMap((status) => [
      [status, 'canceled', 'canceled'],
      [status, 'failed', 'failed'],
      [status, 'weird', 'failed'],
    ]),
  )('file_done on a %s item with %j makes it %s, keeping its percent and dropping the ETA', (status, sent, after) => {
    const state = reducer(running(before(status)), { type: 'file_done', path: '/v/a.mp4', status: sent });
    expect(only(state)).toMatchObject({ status: after, progress: 37 });
    expect(only(state)).not.toHaveProperty('etaSeconds');
  });

  it('a failed file keeps its reason; other outcomes, and a new run of the same file, carry none', () => {
    const failed = reducer(running(before('running')), {
      type: 'file_done',
      path: '/v/a.mp4',
      status: 'failed',
      reason: 'Disk full',
    });
    expect(only(failed)).toMatchObject({ status: 'failed', reason: 'Disk full' });
    for (const status of ['success', 'canceled']) {
      const state = reducer(failed, { type: 'file_done', path: '/v/a.mp4', status, reason: 'Disk full' });
      expect(only(state)).not.toHaveProperty('reason');
    }
    const again = reducer(failed, { type: 'file_started', path: '/v/a.mp4', nowMs: 20_000 });
    expect(only(again)).not.toHaveProperty('reason');
  });

  it('a converted file keeps where it went, for Show in folder; a failure or a new run forgets it', () => {
    const done = reducer(running(before('running')), {
      type: 'file_done',
      path: '/v/a.mp4',
      status: 'success',
      outputPath: '/out/PSP_a.mp4',
    });
    expect(only(done)).toMatchObject({ status: 'done', outputPath: '/out/PSP_a.mp4' });
    expect(only(reducer(done, { type: 'file_started', path: '/v/a.mp4', nowMs: 1 }))).not.toHaveProperty('outputPath');
    const failed = reducer(done, { type: 'file_done', path: '/v/a.mp4', status: 'failed', outputPath: '/out/PSP_a.mp4' });
    expect(only(failed)).not.toHaveProperty('outputPath');
  });

  it('follows one file: no estimate below 1 %, then from elapsed time, kept through a bad percent', () => {
    const state = replay([
      { type: 'paths_added', paths: ['/v/a.mp4'] },
      { type: 'batch_requested', files: ['/v/a.mp4'] },
      { type: 'file_started', path: '/v/a.mp4', nowMs: 0 },
      { type: 'progress_reported', path: '/v/a.mp4', percent: 0.5, nowMs: 1_000 },
    ]);
    expect(only(state)).not.toHaveProperty('etaSeconds');
    const later = replay(
      [
        { type: 'progress_reported', path: '/v/a.mp4', percent: 25, nowMs: 30_000 },
        { type: 'progress_reported', path: '/v/a.mp4', percent: 'x', nowMs: 31_000 },
      ],
      state,
    );
    expect(only(later)).toMatchObject({ status: 'running', progress: 0, etaSeconds: 90 });
  });

  it('progress for a queued item without a start gives no estimate', () => {
    const state = reducer(running(item('/a', 'queued')), { type: 'progress_reported', path: '/a', percent: 50, nowMs: 9 });
    expect(only(state)).toEqual({ ...item('/a', 'running'), progress: 50 });
  });

  it('an event for a path not in the queue changes nothing', () => {
    const state = running(item('/a', 'queued'));
    const events: PageAction[] = [
      { type: 'file_started', path: '/A', nowMs: 1 },
      { type: 'progress_reported', path: '/b', percent: 5, nowMs: 1 },
      { type: 'file_done', path: 'a', status: 'success' },
    ];
    for (const event of events) expect(reducer(state, event)).toBe(state);
  });

  it('an event changes only its own item; the others keep their identity', () => {
    const a = item('/a', 'running');
    const b = item('/b', 'queued');
    const state = reducer(running(a, b), { type: 'progress_reported', path: '/a', percent: 10, nowMs: 1 });
    expect(state.queue[1]).toBe(b);
    expect(state.queue[0]).not.toBe(a);
  });

  it.each<[string, PageState]>([
    ['while idle', withQueue(item('/a', 'queued'))],
    ['after batch_done', reducer(running(item('/a', 'queued')), { type: 'batch_done' })],
    ['after a failed start', reducer(running(item('/a', 'queued')), { type: 'call_failed', call: 'start', error: 'x' })],
    ['added after Start', replay([{ type: 'paths_added', paths: ['/a'] }], running(item('/b', 'running')))],
    ['not sent with Start', { ...running(item('/b', 'queued')), queue: [item('/a', 'failed'), item('/b', 'queued')] }],
  ])('no event reaches an item %s', (_, state) => {
    const events: PageAction[] = [
      { type: 'file_started', path: '/a', nowMs: 1 },
      { type: 'progress_reported', path: '/a', percent: 5, nowMs: 1 },
      { type: 'file_done', path: '/a', status: 'success' },
    ];
    for (const event of events) expect(reducer(state, event)).toBe(state);
  });

  it('batch_done returns to idle and leaves the items as they are', () => {
    const from = running(item('/a', 'queued'), item('/b', 'running', { progress: 20 }));
    const state = reducer(from, { type: 'batch_done' });
    expect(state).toMatchObject({ isRunning: false, statusText: 'Batch complete.' });
    expect(state.queue).toBe(from.queue);
    expect(reducer(initialState, { type: 'batch_done' }).isRunning).toBe(false);
  });
});

describe('removing', () => {
  it('removes the item; a late file_done for it changes nothing', () => {
    const from = running(item('/a', 'running'), item('/b', 'queued'));
    const state = replay([{ type: 'item_removed', path: '/a' }], from);
    expect(state.queue.map((i) => i.path)).toEqual(['/b']);
    expect(reducer(state, { type: 'file_done', path: '/a', status: 'canceled' })).toBe(state);
  });
  it.each(['running', 'queued'] as const)(
    'a %s file removed and added again during the batch keeps none of its events and goes with the next Start',
    (status) => {
      const sent = running(item('/a', 'running', { progress: 40, startedAtMs: 0 }), item('/b', 'queued'));
      const path = status === 'running' ? '/a' : '/b';
      const state = replay(
        [
          { type: 'item_removed', path },
          { type: 'paths_added', paths: [path] },
          { type: 'file_started', path, nowMs: 5 },
          { type: 'progress_reported', path, percent: 60, nowMs: 9 },
          { type: 'file_done', path, status: 'canceled' },
          { type: 'batch_done' },
        ],
        sent,
      );
      expect(state.queue.find((i) => i.path === path)).toEqual(item(path, 'queued'));
      expect(queuedPaths(state.queue)).toContain(path);
      const next = reducer({ ...state, outputDir: '/out' }, { type: 'batch_requested', files: [path] });
      expect(reducer(next, { type: 'file_started', path, nowMs: 10 }).queue.find((i) => i.path === path)?.status).toBe('running');
    },
  );
  it('clearing empties the queue; the path can then be added anew', () => {
    const state = replay([{ type: 'queue_cleared' }, { type: 'paths_added', paths: ['/a'] }], withQueue(item('/a', 'done')));
    expect(state.queue).toEqual([item('/a', 'queued')]);
  });
});
