// Random sequences of what can happen to the page (adds, removes, starts,
// replies and the backend's events, for known and unknown paths, also before a
// start's reply) keep the queue model sound.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { initialState, queuedPaths, reducer, type PageAction, type PageState } from './queue';

const STATUSES = new Set(['queued', 'running', 'done', 'failed', 'canceled']);
const path = fc.constantFrom('/v/a.mkv', '/v/b.mkv', 'C:\\v\\c.avi', '/v/d e.mov', '/elsewhere/unknown.mp4');

// A start as the page makes it carries the queued paths; `null` stands for that.
const action: fc.Arbitrary<PageAction | { type: 'start' }> = fc.oneof(
  fc.record({ type: fc.constant('paths_added' as const), paths: fc.array(path, { maxLength: 4 }) }),
  fc.record({ type: fc.constant('item_removed' as const), path }),
  fc.constant({ type: 'queue_cleared' as const }),
  fc.constant({ type: 'start' as const }),
  fc.record({
    type: fc.constant('call_failed' as const),
    call: fc.constantFrom('start' as const, 'cancel' as const, 'remove' as const),
    error: fc.string(),
  }),
  fc.record({ type: fc.constant('file_started' as const), path, nowMs: fc.nat() }),
  fc.record({
    type: fc.constant('progress_reported' as const),
    path,
    percent: fc.oneof(fc.double(), fc.constant(Number.NaN), fc.string(), fc.constant(null)),
    nowMs: fc.nat(),
  }),
  fc.record({
    type: fc.constant('file_done' as const),
    path,
    status: fc.constantFrom('success', 'canceled', 'failed', 'bogus'),
  }),
  fc.constant({ type: 'batch_done' as const }),
);

const EVENTS = new Set(['file_started', 'progress_reported', 'file_done', 'batch_done']);

describe('queue model under random sequences', () => {
  it('keeps its invariants', () => {
    fc.assert(
      fc.property(fc.array(action, { maxLength: 60 }), (actions) => {
        let state: PageState = initialState;
        // Items added while a batch runs and not sent with it: they wait for the next Start.
        let waiting = new Set<string>();
        for (const raw of actions) {
          const step: PageAction =
            raw.type === 'start' ? { type: 'batch_requested', files: queuedPaths(state.queue) } : raw;
          const before = state;
          state = reducer(state, step);

          const paths = state.queue.map((item) => item.path);
          expect(new Set(paths).size).toBe(paths.length);
          for (const item of state.queue) {
            expect(STATUSES.has(item.status)).toBe(true);
            expect(Number.isFinite(item.progress)).toBe(true);
            expect(item.progress).toBeGreaterThanOrEqual(0);
            expect(item.progress).toBeLessThanOrEqual(100);
          }
          if (step.type === 'batch_done') expect(state.isRunning).toBe(false);
          if (EVENTS.has(step.type)) {
            // An event never loses an item, and never touches one waiting for the next Start.
            expect(paths).toEqual(before.queue.map((item) => item.path));
            for (const item of before.queue) {
              if (item.status === 'queued' && waiting.has(item.path)) {
                expect(state.queue.find((i) => i.path === item.path)?.status).toBe('queued');
              }
            }
          }

          if (step.type === 'paths_added' && before.isRunning) {
            for (const p of step.paths) if (!before.queue.some((item) => item.path === p)) waiting.add(p);
          }
          if (step.type === 'batch_requested') waiting = new Set();
          if (step.type === 'item_removed') waiting.delete(step.path);
          if (step.type === 'queue_cleared') waiting = new Set();
        }
      }),
      { numRuns: 2000 },
    );
  });
});
