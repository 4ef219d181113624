import { DROP_EVENT, dropPaths, errorText, fileDoneOf, listen, progressOf, type Unlisten } from './host.ts';
import type { PageAction } from './model/queue.ts';

type Dispatch = (action: PageAction) => void;

/**
 * Subscribes one after another, each once the previous is in place: the window's
 * file drop (a host without it is fine), then the batch events; a refused batch
 * event ends the line and is reported as a failed call. Returns the release of
 * everything subscribed so far, also of a subscription still on its way.
 */
export function subscribe(dispatch: Dispatch): () => void {
  let released = false;
  const held: Unlisten[] = [];
  const keep = (unlisten: Unlisten) => {
    if (released) void unlisten().catch(() => {});
    else held.push(unlisten);
  };

  const events: [string, (payload: unknown) => void][] = [
    [
      'progress',
      (payload) => {
        const p = progressOf(payload);
        if (p) dispatch({ type: 'progress_reported', path: p.path, percent: p.percent, nowMs: Date.now() });
      },
    ],
    [
      'file_started',
      (payload) => {
        if (typeof payload === 'string') dispatch({ type: 'file_started', path: payload, nowMs: Date.now() });
      },
    ],
    [
      'file_done',
      (payload) => {
        const p = fileDoneOf(payload);
        if (p) dispatch({ type: 'file_done', path: p.path, status: p.status });
      },
    ],
    ['batch_done', () => dispatch({ type: 'batch_done' })],
  ];

  void (async () => {
    try {
      keep(await listen(DROP_EVENT, (payload) => dispatch({ type: 'paths_added', paths: dropPaths(payload) })));
    } catch {
      // Without drops the file chooser still adds files.
    }
    for (const [name, handler] of events) {
      if (released) return;
      keep(await listen(name, handler));
    }
  })().catch((error: unknown) => {
    if (!released) dispatch({ type: 'call_failed', call: 'subscribe', error: errorText(error) });
  });

  return () => {
    released = true;
    for (const unlisten of held.splice(0)) void unlisten().catch(() => {});
  };
}
