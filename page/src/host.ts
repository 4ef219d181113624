// The only module that speaks to the program around the page, through the
// `window.mivora` object it injects before any page script runs.

export type Unlisten = () => Promise<void>;

export interface MivoraHost {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    mivora?: MivoraHost;
  }
}

export const NO_HOST_ERROR = 'no Mivora host: the page is not running inside the Mivora program';

function host(): MivoraHost {
  const found = window.mivora;
  if (!found) throw NO_HOST_ERROR;
  return found;
}

/** The text of an error value: hosts reject with a text, anything else is described. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

async function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return host().invoke(cmd, args);
}

export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  return host().listen(event, handler);
}

export const VIDEO_EXTENSIONS = ['mp4', 'mkv', 'avi', 'mov', 'flv', 'wmv'];

/** The file chooser: the chosen paths, or null when the user cancelled. */
export async function chooseVideoFiles(): Promise<string[] | null> {
  const picked = await invoke('dialog:open', {
    multiple: true,
    filters: [{ name: 'Video', extensions: VIDEO_EXTENSIONS }],
  });
  if (picked === null || picked === undefined) return null;
  return Array.isArray(picked) ? picked.map(String) : [String(picked)];
}

/** The folder chooser: one path, or null when nothing usable came back. */
export async function chooseFolder(): Promise<string | null> {
  const picked = await invoke('dialog:open', { directory: true, multiple: false });
  return typeof picked === 'string' ? picked : null;
}

export async function openUrl(url: string): Promise<void> {
  await invoke('opener:open_url', { url });
}

/** Shows a file in the system's file manager, selected in its folder. */
export async function revealItem(path: string): Promise<void> {
  await invoke('opener:reveal_item_in_dir', { path });
}

export async function startBatch(files: string[], outputDir: string, preset: string): Promise<void> {
  await invoke('start_batch', { files, outputDir, preset });
}

export async function removeFromQueue(path: string): Promise<void> {
  await invoke('remove_from_queue', { path });
}

export async function cancelCurrent(): Promise<void> {
  await invoke('cancel_current');
}

// Events as the page reads them; anything else in a payload is ignored.

export const DROP_EVENT = 'window:drop';

/** The texts of a list: the list itself when that is all it holds, as a drop's always is. */
function texts(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  for (const item of list) if (typeof item !== 'string') return list.filter((p): p is string => typeof p === 'string');
  return list as string[];
}

/**
 * A drop's paths, and what the host says it left out: `left_out`, the videos beyond
 * the most one drop takes, and `empty_folders`, dropped folders without a video.
 */
export function dropOf(payload: unknown): { paths: string[]; leftOut: number; emptyFolders: string[] } {
  const p = payload as { paths?: unknown; left_out?: unknown; empty_folders?: unknown } | null;
  const leftOut = typeof p?.left_out === 'number' && p.left_out > 0 ? Math.floor(p.left_out) : 0;
  return { paths: texts(p?.paths), leftOut, emptyFolders: texts(p?.empty_folders) };
}

export function progressOf(payload: unknown): { path: string; percent: unknown } | null {
  const p = payload as { input_path?: unknown; percent?: unknown } | null;
  return typeof p?.input_path === 'string' ? { path: p.input_path, percent: p.percent } : null;
}

interface FileDone {
  path: string;
  status: string;
  reason?: string;
  outputPath?: string;
}

/**
 * A file_done payload; `reason` is the engine's plain words for a failed file, when
 * it gives them, and `outputPath` where the file was written.
 */
export function fileDoneOf(payload: unknown): FileDone | null {
  const p = payload as { input_path?: unknown; status?: unknown; reason?: unknown; output_path?: unknown } | null;
  if (typeof p?.input_path !== 'string') return null;
  const done: FileDone = { path: p.input_path, status: String(p.status) };
  if (typeof p.reason === 'string' && p.reason !== '') done.reason = p.reason;
  if (typeof p.output_path === 'string' && p.output_path !== '') done.outputPath = p.output_path;
  return done;
}
