// The page's endless motion, the running fill's shimmer and the status line's
// pulse, painted by one timer on a 500 ms beat. A CSS animation, even one held
// in steps, has the web view run and paint a frame at the display's rate for
// as long as it lasts; here the page changes twice a second and the web view
// rests in between. Each change costs the web view a rendering turn (a few ms
// of its processes' time, however little it paints), taken from the encoder:
// a 250 ms beat cost the window twice the turns and the batch about 2 % more
// time. Both move in the same task, so they share a painted frame, and
// progress, which the encoder reports twice a second, is shown on the same
// beat (subscriptions.ts). Nothing moves while the document is hidden (a
// minimised or covered window) or when the person asked the system for less
// motion.
import { useLayoutEffect, useRef } from 'preact/hooks';

/** The length of one frame of the motion, in ms. */
export const BEAT_MS = 500;

/**
 * Each motion's frames, one per beat, a 2 s cycle: its curve sampled at the
 * start of each beat and held until the next.
 */
const FRAMES = {
  // ease, from a shift left by the band's own width to one right by it (translateX, %)
  shimmer: [-100, -18.3, 60.5, 92.1],
  // cubic-bezier(0.4, 0, 0.6, 1), from 1 to 0.5 at half time and back (opacity)
  pulse: [1, 0.75, 0.5, 0.75],
} as const;

export type Motion = keyof typeof FRAMES;

const CYCLE = FRAMES.shimmer.length;

const moving = new Map<HTMLElement, Motion>();
let timer: ReturnType<typeof setTimeout> | undefined;
let lessMotion: MediaQueryList | undefined;

/** How long until the next beat, in ms. */
export function msToNextBeat(): number {
  return BEAT_MS - (performance.now() % BEAT_MS);
}

function show(element: HTMLElement, motion: Motion, frame: number | null) {
  if (motion === 'shimmer') element.style.transform = frame === null ? '' : `translateX(${FRAMES.shimmer[frame]}%)`;
  else element.style.opacity = frame === null ? '' : String(FRAMES.pulse[frame]);
}

/** The frame of the current beat. */
function currentFrame(): number {
  return Math.floor(performance.now() / BEAT_MS) % CYCLE;
}

function still(): boolean {
  return document.hidden || (lessMotion?.matches ?? false);
}

/** Shows the current beat's frame and waits for the next, while anything moves. */
function beat() {
  clearTimeout(timer);
  timer = undefined;
  if (moving.size === 0 || still()) return;
  const frame = currentFrame();
  for (const [element, motion] of moving) show(element, motion, frame);
  // A timer may fire a little early: one more ms lands it in the next beat.
  timer = setTimeout(beat, msToNextBeat() + 1);
}

function restart() {
  if (lessMotion?.matches) for (const [element, motion] of moving) show(element, motion, null);
  beat();
}

/**
 * Moves `element` with `motion` from now on; returns the end of it. The end
 * leaves the element as it is, for it is usually on its way out of the page;
 * `rest` puts back one that stays.
 */
export function startMotion(element: HTMLElement, motion: Motion): () => void {
  if (lessMotion === undefined) {
    lessMotion = matchMedia('(prefers-reduced-motion: reduce)');
    lessMotion.addEventListener('change', restart);
    document.addEventListener('visibilitychange', restart);
  }
  element.dataset.motion = motion;
  moving.set(element, motion);
  if (timer === undefined) beat();
  else if (!still()) show(element, motion, currentFrame());
  return () => {
    moving.delete(element);
    if (moving.size === 0) beat();
  };
}

/** Puts an element that moved with `motion` back at rest, at full strength. */
export function rest(element: HTMLElement, motion: Motion) {
  if (element.dataset.motion === undefined) return;
  delete element.dataset.motion;
  show(element, motion, null);
}

/** A ref for an element that moves with `motion` while `on`, and rests otherwise. */
export function useMotion<T extends HTMLElement>(motion: Motion, on = true) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    if (on) return startMotion(element, motion);
    rest(element, motion);
  }, [motion, on]);
  return ref;
}
