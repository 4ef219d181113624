// Keeps the page's endless animations cheap: every one runs on one shared beat,
// so that the shimmer and the pulse change in the same painted frame, and none
// runs while the document is hidden (a minimised or covered window). Progress
// is shown on the same beat (subscriptions.ts), so it adds no frames of its own.

/** The length of one frame of the decorative motion, in ms (index.css's keyframes). */
export const BEAT_MS = 250;

/** How long until the next beat of the document's timeline, in ms (0 without a document). */
export function msToNextBeat(): number {
  const now = typeof document === 'undefined' ? null : document.timeline.currentTime;
  return typeof now === 'number' ? BEAT_MS - (now % BEAT_MS) : 0;
}

function endless(animation: Animation): boolean {
  return animation instanceof CSSAnimation && animation.effect?.getComputedTiming().iterations === Infinity;
}

/** Starts `animation` on the last beat of the document's timeline. */
function onBeat(animation: Animation) {
  const now = document.timeline.currentTime;
  if (typeof now !== 'number') return;
  animation.startTime = now - (now % BEAT_MS);
}

function follow(animation: Animation) {
  if (!endless(animation)) return;
  if (document.hidden) animation.pause();
  else onBeat(animation);
}

function onVisibility() {
  for (const animation of document.getAnimations().filter(endless)) {
    if (document.hidden) {
      animation.pause();
    } else {
      animation.play();
      onBeat(animation);
    }
  }
}

/** Follows the document's animations from now on. */
export function keepMotionCheap() {
  document.addEventListener('animationstart', (event) => {
    const target = event.target as Element;
    for (const animation of target.getAnimations()) {
      if ((animation as CSSAnimation).animationName === event.animationName) follow(animation);
    }
  });
  document.addEventListener('visibilitychange', onVisibility);
}
