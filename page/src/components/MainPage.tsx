import { useCallback, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import { cancelCurrent, chooseFolder, chooseVideoFiles, errorText, openUrl, removeFromQueue, revealItem, startBatch } from '../host.ts';
import { initialState, queuedPaths, reducer, startRefusal, type QueueItem, type Target } from '../model/queue.ts';
import { contactUrl } from '../settings.ts';
import { subscribe } from '../subscriptions.ts';
import Controls from './Controls.tsx';
import Footer from './Footer.tsx';
import Header from './Header.tsx';
import QueueList from './QueueList.tsx';
import Toolbar from './Toolbar.tsx';

export default function MainPage() {
  const [state, dispatch] = useReducer(reducer, initialState);

  // The state as the user last saw it: what a click acts upon.
  const shown = useRef(state);
  useLayoutEffect(() => {
    shown.current = state;
  });

  // Subscribes as soon as the page is in the document: the host answers while the
  // browser paints it, rather than after a frame spent waiting for the paint.
  useLayoutEffect(() => subscribe(dispatch), []);

  const addFiles = useCallback(async () => {
    try {
      const paths = await chooseVideoFiles();
      if (paths) dispatch({ type: 'paths_added', paths });
    } catch (error) {
      dispatch({ type: 'call_failed', call: 'add_files', error: errorText(error) });
    }
  }, []);

  const chooseOutputDir = useCallback(async () => {
    try {
      const path = await chooseFolder();
      if (path !== null) dispatch({ type: 'output_dir_chosen', path });
    } catch (error) {
      dispatch({ type: 'call_failed', call: 'output_dir', error: errorText(error) });
    }
  }, []);

  const startConversion = useCallback(async () => {
    const seen = shown.current;
    if (seen.isRunning) return;
    const refusal = startRefusal(seen);
    if (refusal !== null) {
      dispatch({ type: 'start_refused', reason: refusal });
      return;
    }
    const files = queuedPaths(seen.queue);
    dispatch({ type: 'batch_requested', files });
    try {
      await startBatch(files, seen.outputDir, seen.target);
    } catch (error) {
      dispatch({ type: 'call_failed', call: 'start', error: errorText(error) });
    }
  }, []);

  // Paths whose removal waits for the backend's answers; a second click on such a
  // card would otherwise send a second cancel_current, which can hit the next file.
  const removing = useRef(new Set<string>());

  // `item` is the card as the user saw it; the backend hears of the removal only
  // during a batch, or when the item still shows as running.
  const removeItem = useCallback(async (item: QueueItem) => {
    if (removing.current.has(item.path)) return;
    removing.current.add(item.path);
    if (shown.current.isRunning) {
      try {
        await removeFromQueue(item.path);
      } catch (error) {
        dispatch({ type: 'call_failed', call: 'remove', error: errorText(error) });
      }
    }
    if (item.status === 'running') {
      try {
        await cancelCurrent();
      } catch (error) {
        dispatch({ type: 'call_failed', call: 'cancel', error: errorText(error) });
      }
    }
    dispatch({ type: 'item_removed', path: item.path });
    removing.current.delete(item.path);
  }, []);

  const showInFolder = useCallback(async (item: QueueItem) => {
    try {
      await revealItem(item.outputPath!);
    } catch (error) {
      dispatch({ type: 'call_failed', call: 'reveal', error: errorText(error) });
    }
  }, []);

  const clearQueue = useCallback(() => dispatch({ type: 'queue_cleared' }), []);
  const selectTarget = useCallback((target: Target) => dispatch({ type: 'target_selected', target }), []);

  const openContactLink = useCallback(async () => {
    try {
      await openUrl(contactUrl);
    } catch (error) {
      dispatch({ type: 'call_failed', call: 'open_link', error: errorText(error) });
    }
  }, []);

  const { queue, isRunning } = state;
  const anyQueued = queue.some((item) => item.status === 'queued');

  return (
    <div className="min-h-full bg-neutral-950 text-neutral-200">
      {/*
        As high as the window, the list taking what the other parts leave; in a
        window too short for a list of two cards, the page scrolls instead.
      */}
      <main className="mx-auto flex min-h-screen max-w-5xl flex-col p-6">
        <Header statusText={state.statusText} isRunning={isRunning} />
        <Controls
          target={state.target}
          outputDir={state.outputDir}
          isRunning={isRunning}
          canStart={!isRunning && anyQueued}
          onSelectTarget={selectTarget}
          onChooseOutputDir={chooseOutputDir}
          onStart={startConversion}
        />
        <Toolbar isRunning={isRunning} queueEmpty={queue.length === 0} onAddFiles={addFiles} onClearQueue={clearQueue} />
        <QueueList queue={queue} onAddFiles={addFiles} onRemove={removeItem} onReveal={showInFolder} />
        <Footer onOpenLink={openContactLink} />
      </main>
    </div>
  );
}
