// The page's queue and choices as plain data, and every change to them as a pure
// reducer over actions named for what happened. Clock readings and host calls stay
// in the handlers of MainPage; the reducer only receives their results.

export type ItemStatus = 'queued' | 'running' | 'done' | 'failed' | 'canceled';

export interface QueueItem {
  path: string;
  name: string;
  progress: number;
  status: ItemStatus;
  startedAtMs?: number;
  etaSeconds?: number;
  /** Why a failed file failed, as the backend put it. */
  reason?: string;
  /** Where a converted file was written, as the backend reported it. */
  outputPath?: string;
}

export const TARGETS = ['PSP', 'PS Vita', 'PS3'] as const;
export type Target = (typeof TARGETS)[number];

export interface PageState {
  queue: QueueItem[];
  outputDir: string;
  target: Target;
  isRunning: boolean;
  statusText: string;
  /**
   * The paths sent with the running batch whose items are still in the queue: only
   * they take the batch's events. An item removed during the batch leaves it, so the
   * same file added again is a new item that waits for the next Start.
   */
  batch: ReadonlySet<string>;
}

const NO_BATCH: ReadonlySet<string> = new Set();

export const initialState: PageState = {
  queue: [],
  outputDir: '',
  target: 'PSP',
  isRunning: false,
  statusText: 'Ready.',
  batch: NO_BATCH,
};

/** Calls whose failure the status line reports, each with its own prefix. */
export const FAILURE_PREFIX = {
  start: 'Start failed: ',
  remove: 'Remove failed: ',
  cancel: 'Cancel failed: ',
  add_files: 'Add Files failed: ',
  output_dir: 'Output folder dialog failed: ',
  open_link: 'Open link failed: ',
  reveal: 'Show in folder failed: ',
  subscribe: 'Event subscription failed: ',
} as const;
export type FailedCall = keyof typeof FAILURE_PREFIX;

export type PageAction =
  | { type: 'paths_added'; paths: readonly string[] }
  /**
   * A completed drop as the host hands it on: the paths (a dropped folder already
   * replaced by the videos in it), how many videos it left out because the drop
   * was too large, and the dropped folders that hold no video.
   */
  | { type: 'files_dropped'; paths: readonly string[]; leftOut: number; emptyFolders: readonly string[] }
  | { type: 'output_dir_chosen'; path: string }
  | { type: 'target_selected'; target: Target }
  | { type: 'start_refused'; reason: string }
  | { type: 'batch_requested'; files: readonly string[] }
  | { type: 'call_failed'; call: FailedCall; error: string }
  | { type: 'item_removed'; path: string }
  | { type: 'queue_cleared' }
  | { type: 'file_started'; path: string; nowMs: number }
  | { type: 'progress_reported'; path: string; percent: unknown; nowMs: number }
  | { type: 'file_done'; path: string; status: string; reason?: string; outputPath?: string }
  | { type: 'batch_done' };

/** The most files one drop adds; the host leaves out the rest. */
export const DROP_LIMIT = 10_000;

/** The display name: the last piece of the path, or the whole path when that piece is empty. */
export function fileNameOf(path: string): string {
  const last = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return last === '' ? path : last;
}

export function clampPercent(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

/** Seconds as "M:SS" or "H:MM:SS"; empty for anything that is not a duration. */
export function formatDuration(seconds: number | undefined | null): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '';
  const total = Math.floor(seconds + 0.5);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/**
 * Seconds remaining after `percent` of the work took the time since `startedAtMs`;
 * undefined when no usable estimate can be made.
 */
export function estimate(startedAtMs: number | undefined, percent: number, nowMs: number): number | undefined {
  if (startedAtMs === undefined || percent < 1) return undefined;
  const elapsed = (nowMs - startedAtMs) / 1000;
  const eta = (elapsed * 100) / percent - elapsed;
  return Number.isFinite(eta) && eta >= 0 ? eta : undefined;
}

/** Rounds halves upward, as the card's percent and bar width show it. */
export function roundPercent(progress: number): number {
  return Math.floor(progress + 0.5);
}

const count = (n: number) => n.toLocaleString('en-US');

/** A folder's own name: its path's last piece, whatever separators end it. */
export function folderNameOf(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  return trimmed === '' ? path : fileNameOf(trimmed);
}

/**
 * What the status line says of a drop that left something out, having added
 * `added` items; null when the drop took everything in it.
 */
export function dropNotice(added: number, leftOut: number, emptyFolders: readonly string[]): string | null {
  const notes: string[] = [];
  if (leftOut > 0) {
    notes.push(
      `${count(added)} ${added === 1 ? 'file' : 'files'} added; ${count(leftOut)} more ${leftOut === 1 ? 'was' : 'were'} ` +
        `left out (at most ${count(DROP_LIMIT)} per drop).`,
    );
  }
  if (emptyFolders.length > 0) {
    const names = emptyFolders.slice(0, 3).map(folderNameOf);
    const others = emptyFolders.length - names.length;
    const listed =
      others > 0
        ? `${names.join(', ')} and ${count(others)} ${others === 1 ? 'other folder' : 'other folders'}`
        : names.length > 1
          ? `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`
          : names[0];
    notes.push(`No video files in ${listed}.`);
  }
  return notes.length > 0 ? notes.join(' ') : null;
}

export function queuedPaths(queue: readonly QueueItem[]): string[] {
  const paths: string[] = [];
  for (const item of queue) if (item.status === 'queued') paths.push(item.path);
  return paths;
}

/** Why Start cannot go ahead in this state, or null when it can. */
export function startRefusal(state: PageState): string | null {
  if (!state.queue.some((item) => item.status === 'queued')) return 'No queued files to convert.';
  if (state.outputDir === '') return 'Please choose an output folder first.';
  return null;
}

export function newItem(path: string): QueueItem {
  return { path, name: fileNameOf(path), progress: 0, status: 'queued' };
}

// Each queue's items' places by path, made once and passed on to the queues that
// keep those places: one that differs in one item, and one that only adds items at
// its end, whose places go into the same map as long as it holds no more than that
// queue's own. A place is trusted only when the queue's item there has that path,
// since a map may hold the places of a longer queue. An event finds its item at
// once, however long the queue, and a drop builds no map of its own.
const places = new WeakMap<QueueItem[], Map<string, number>>();

function placesOf(queue: QueueItem[], toExtend = false): Map<string, number> {
  let byPath = places.get(queue);
  if (byPath === undefined || (toExtend && byPath.size !== queue.length)) {
    byPath = new Map();
    for (let i = 0; i < queue.length; i++) byPath.set(queue[i].path, i);
    places.set(queue, byPath);
  }
  return byPath;
}

/**
 * The queue with an item appended for each path not in it yet, in incoming order;
 * the same queue when there is none.
 */
export function addPaths(queue: QueueItem[], paths: readonly string[]): QueueItem[] {
  const known = placesOf(queue, true);
  const next = queue.slice();
  for (const path of paths) {
    const at = known.get(path);
    if (at !== undefined && next[at]?.path === path) continue;
    known.set(path, next.length);
    next.push(newItem(path));
  }
  if (next.length === queue.length) return queue;
  places.set(next, known);
  return next;
}

/** Replaces the item with `path` by `change(item)`; the queue is returned as is when there is none. */
function updateItem(queue: QueueItem[], path: string, change: (item: QueueItem) => QueueItem): QueueItem[] {
  const byPath = placesOf(queue);
  const index = byPath.get(path);
  if (index === undefined || queue[index]?.path !== path) return queue;
  const next = queue.slice();
  next[index] = change(queue[index]);
  places.set(next, byPath);
  return next;
}

/** The item without the facts of an earlier run: its time left, why it failed, where it went. */
function withoutEta(item: QueueItem): QueueItem {
  const next = { ...item };
  delete next.etaSeconds;
  delete next.reason;
  delete next.outputPath;
  return next;
}

function itemAfterProgress(item: QueueItem, percent: number, nowMs: number): QueueItem {
  const eta = estimate(item.startedAtMs, percent, nowMs) ?? item.etaSeconds;
  const next: QueueItem = {
    ...item,
    progress: percent,
    status: item.status === 'queued' ? 'running' : item.status,
  };
  if (eta === undefined) delete next.etaSeconds;
  else next.etaSeconds = eta;
  return next;
}

function itemAfterDone(item: QueueItem, status: string, reason: string | undefined, outputPath: string | undefined): QueueItem {
  if (status === 'success') {
    const done: QueueItem = { ...withoutEta(item), status: 'done', progress: 100, etaSeconds: 0 };
    if (outputPath !== undefined) done.outputPath = outputPath;
    return done;
  }
  if (status === 'canceled') return { ...withoutEta(item), status: 'canceled' };
  const failed: QueueItem = { ...withoutEta(item), status: 'failed' };
  if (reason !== undefined) failed.reason = reason;
  return failed;
}

export function reducer(state: PageState, action: PageAction): PageState {
  switch (action.type) {
    case 'paths_added': {
      const queue = addPaths(state.queue, action.paths);
      return queue === state.queue ? state : { ...state, queue };
    }
    case 'files_dropped': {
      const queue = addPaths(state.queue, action.paths);
      const notice = dropNotice(queue.length - state.queue.length, action.leftOut, action.emptyFolders);
      if (notice !== null) return { ...state, queue, statusText: notice };
      return queue === state.queue ? state : { ...state, queue };
    }
    case 'output_dir_chosen':
      return { ...state, outputDir: action.path };
    case 'target_selected':
      return { ...state, target: action.target };
    case 'start_refused':
      return { ...state, statusText: action.reason };
    case 'batch_requested': {
      const inQueue = new Set(state.queue.map((item) => item.path));
      return {
        ...state,
        isRunning: true,
        statusText: 'Converting...',
        queue: state.queue.map((item) => (item.status === 'queued' && item.progress !== 0 ? { ...item, progress: 0 } : item)),
        batch: new Set(action.files.filter((path) => inQueue.has(path))),
      };
    }
    case 'call_failed':
      if (action.call === 'start') {
        return { ...state, statusText: FAILURE_PREFIX.start + action.error, isRunning: false, batch: NO_BATCH };
      }
      return { ...state, statusText: FAILURE_PREFIX[action.call] + action.error };
    case 'item_removed': {
      const queue = state.queue.filter((item) => item.path !== action.path);
      if (queue.length === state.queue.length) return state;
      if (!state.batch.has(action.path)) return { ...state, queue };
      const batch = new Set(state.batch);
      batch.delete(action.path);
      return { ...state, queue, batch };
    }
    case 'queue_cleared':
      return { ...state, queue: [], batch: NO_BATCH };
    case 'batch_done':
      return { ...state, isRunning: false, statusText: 'Batch complete.', batch: NO_BATCH };
  }
  // What remains are the batch's events, for items sent with it.
  if (!state.batch.has(action.path)) return state;
  switch (action.type) {
    case 'file_started': {
      const queue = updateItem(state.queue, action.path, (item) => ({
        ...withoutEta(item),
        status: 'running',
        progress: 0,
        startedAtMs: action.nowMs,
      }));
      return queue === state.queue ? state : { ...state, queue };
    }
    case 'progress_reported': {
      const percent = clampPercent(action.percent);
      const queue = updateItem(state.queue, action.path, (item) => itemAfterProgress(item, percent, action.nowMs));
      return queue === state.queue ? state : { ...state, queue };
    }
    case 'file_done': {
      const queue = updateItem(state.queue, action.path, (item) =>
        itemAfterDone(item, action.status, action.reason, action.outputPath),
      );
      return queue === state.queue ? state : { ...state, queue };
    }
  }
}
