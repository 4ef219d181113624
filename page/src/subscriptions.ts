import { DROP_EVENT, dropOf, errorText, fileDoneOf, listen, progressOf, type Unlisten } from './host.ts';
import type { PageAction } from './model/queue.ts';
import { msToNextBeat } from './motion.ts';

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

  // Progress is shown on the next beat of the page's motion, so that it is
  // painted in the same frame as the shimmer: the latest report of each file
  // is held until then. Every other event first shows what is held.
  const heldProgress = new Map<string, PageAction>();
  let beat: ReturnType<typeof setTimeout> | undefined;
  const showProgress = () => {
    clearTimeout(beat);
    beat = undefined;
    const actions = [...heldProgress.values()];
    heldProgress.clear();
    for (const action of actions) dispatch(action);
  };

  const events: [string, (payload: unknown) => void][] = [
    [
      'progress',
      (payload) => {
        const p = progressOf(payload);
        if (!p) return;
        heldProgress.delete(p.path); // keeps the order of arrival
        heldProgress.set(p.path, { type: 'progress_reported', path: p.path, percent: p.percent, nowMs: Date.now() });
        beat ??= setTimeout(showProgress, msToNextBeat() + 1);
      },
    ],
    [
      'file_started',
      (payload) => {
        showProgress();
        if (typeof payload === 'string') dispatch({ type: 'file_started', path: payload, nowMs: Date.now() });
      },
    ],
    [
      'file_done',
      (payload) => {
        showProgress();
        const p = fileDoneOf(payload);
        if (p) dispatch({ type: 'file_done', ...p });
      },
    ],
    [
      'batch_done',
      () => {
        showProgress();
        dispatch({ type: 'batch_done' });
      },
    ],
  ];

  void (async () => {
    try {
      keep(await listen(DROP_EVENT, (payload) => dispatch({ type: 'files_dropped', ...dropOf(payload) })));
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
    clearTimeout(beat);
    heldProgress.clear();
    for (const unlisten of held.splice(0)) void unlisten().catch(() => {});
  };
}
