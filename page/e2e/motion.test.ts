// The page's endless motion: the shimmer and the pulse move on one 500 ms beat,
// with no animation for the web view to run in between, stop while the
// document is hidden, and never move when the person asked for less motion.
import { describe, expect, it } from 'vitest';
import { outputDir, useBrowser, type Driver } from './harness.ts';

const env = useBrowser();
const BEAT_MS = 500;

/** A batch of two files whose first is running at 40 %. */
async function running(d: Driver) {
  await d.drop(['/v/a.mp4', '/v/b.mp4']);
  await d.page.getByLabel('Output Directory').click();
  await d.settle('dialog:open', { value: '/out' });
  await d.button(/Start/).click();
  await d.called('start_batch');
  await d.emit('file_started', '/v/a.mp4');
  await d.emit('progress', { input_path: '/v/a.mp4', percent: 40 });
  await expect.poll(async () => (await d.cardView('/v/a.mp4')).word).toBe('Running 40%');
}

/** Every animation of the document: what it animates and its play state. */
function animations(d: Driver) {
  return d.page.evaluate(() =>
    document.getAnimations().map((a) => ({
      name: (a as CSSAnimation).animationName ?? (a as CSSTransition).transitionProperty,
      playState: a.playState,
    })),
  );
}

/** The running card's bar as painted, for comparing frames. */
function barPixels(d: Driver) {
  return d.card('/v/a.mp4').locator('[role=progressbar]').locator('..').screenshot();
}

function setHidden(d: Driver, hidden: boolean) {
  return d.page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

/**
 * Watches the moving elements' styles for `ms`: each change the page made in
 * one task, as [time in its beat (ms), what moved and to what].
 */
function watchFrames(d: Driver, ms: number) {
  return d.page.evaluate(async ([ms, beat]) => {
    const frames: [number, string[]][] = [];
    const observer = new MutationObserver((records) => {
      const moved = records.map((r) => {
        const e = r.target as HTMLElement;
        return `${e.getAttribute('role') ?? 'band'} ${e.style.transform || e.style.opacity}`;
      });
      frames.push([performance.now() % beat, [...new Set(moved)].sort()]);
    });
    observer.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['style'] });
    await new Promise((resolve) => setTimeout(resolve, ms));
    observer.disconnect();
    return frames;
  }, [ms, BEAT_MS]);
}

describe('the shimmer and the pulse', () => {
  it('move while a file converts, in frames on one shared beat, with no animation for the web view to run', async () => {
    const d = await env.open();
    await running(d);
    const frames = await watchFrames(d, 12 * BEAT_MS);
    // Every change moves the band and the status line together, just after a
    // beat; a loaded machine may run a timer late, but never early.
    expect(frames.length).toBeGreaterThanOrEqual(6);
    for (const [, moved] of frames) expect(moved.map((m) => m.split(' ')[0])).toEqual(['band', 'status']);
    expect(frames.filter(([inBeat]) => inBeat < 50).length).toBeGreaterThanOrEqual(frames.length / 2);
    // Over the frames the band crosses the fill and the status line fades and comes back.
    const values = (who: string) => new Set(frames.flatMap(([, moved]) => moved.filter((m) => m.startsWith(who))));
    expect(values('band').size).toBe(4);
    expect(values('status').size).toBe(3);
    // The web view has nothing to run between the frames.
    expect((await animations(d)).filter((a) => a.playState === 'running')).toEqual([]);
    const painted = new Set<string>();
    for (let i = 0; i < 12 && painted.size < 2; i++) {
      painted.add((await barPixels(d)).toString('base64'));
      await d.page.waitForTimeout(BEAT_MS);
    }
    expect(painted.size).toBe(2);
    await d.screenshot('motion-running');
  });

  it('stop while the document is hidden and come back on the beat; a finished file stands still', async () => {
    const d = await env.open();
    await running(d);
    await setHidden(d, true);
    // A file that starts while hidden does not move either.
    await d.emit('file_done', { input_path: '/v/a.mp4', output_path: '/out/PSP_a.mp4', status: 'success' });
    await d.emit('file_started', '/v/b.mp4');
    await expect.poll(async () => (await d.cardView('/v/b.mp4')).shimmer).toBe(true);
    expect(await watchFrames(d, 4 * BEAT_MS)).toEqual([]);
    await setHidden(d, false);
    expect((await watchFrames(d, 4 * BEAT_MS)).length).toBeGreaterThanOrEqual(2);
    // The end of the batch leaves everything still, at full strength.
    await d.emit('file_done', { input_path: '/v/b.mp4', output_path: '/out/PSP_b.mp4', status: 'success' });
    await d.emit('batch_done', null);
    await expect.poll(async () => (await d.cardView('/v/b.mp4')).shimmer).toBe(false);
    expect(await d.status().evaluate((e) => [(e as HTMLElement).style.opacity, (e as HTMLElement).dataset.motion])).toEqual([
      '',
      undefined,
    ]);
    expect(await watchFrames(d, 3 * BEAT_MS)).toEqual([]);
  });
});

describe('progress', () => {
  it('is shown on the beat: reports that arrive between two beats make one change, the latest', async () => {
    const d = await env.open();
    await running(d);
    const shown = await d.page.evaluate(async (beat) => {
      const word = [...document.querySelectorAll('[aria-label="Queue"] > * .text-right > div')][0];
      const texts: string[] = [];
      new MutationObserver(() => texts.push(word.textContent ?? '')).observe(word, { subtree: true, characterData: true, childList: true });
      // Each report in a task of its own, as the host delivers them; the page
      // renders at the end of each task (a microtask) unless it holds them.
      const nextTask = () => new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
      // Just after a beat, far from the next one.
      while (performance.now() % beat < 10 || performance.now() % beat > 100) await new Promise((r) => setTimeout(r, 5));
      for (const percent of [50, 60, 70]) {
        window.__fake.emit('progress', { input_path: '/v/a.mp4', percent });
        await nextTask();
      }
      const before = word.textContent;
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return { before, texts };
    }, BEAT_MS);
    expect(shown).toEqual({ before: 'Running 40%', texts: ['Running 70%'] });
    // A file's end first shows what is held for it.
    await d.page.evaluate(() => {
      window.__fake.emit('progress', { input_path: '/v/a.mp4', percent: 90 });
      window.__fake.emit('file_done', { input_path: '/v/a.mp4', output_path: '/out/PSP_a.mp4', status: 'failed' });
    });
    await expect.poll(() => d.cardView('/v/a.mp4')).toMatchObject({ word: 'Failed', width: '90%' });
  });
});

describe('with reduced motion asked for', () => {
  it('nothing animates: no shimmer, no pulse, the fill and colours change at once', async () => {
    const d = await env.open();
    await running(d);
    // Asked for while a file converts: the motion stops where it is.
    await d.page.emulateMedia({ reducedMotion: 'reduce' });
    await d.page.screenshot({ path: `${outputDir}motion-reduced.png` });
    expect(await animations(d)).toEqual([]);
    // The look is otherwise the same: the band is there, still.
    expect(await d.cardView('/v/a.mp4')).toMatchObject({ shimmer: true, width: '40%' });
    const still = await barPixels(d);
    expect(await watchFrames(d, 3 * BEAT_MS)).toEqual([]);
    expect((await barPixels(d)).equals(still)).toBe(true);
    expect(await d.status().evaluate((e) => getComputedStyle(e).opacity)).toBe('1');

    await d.emit('progress', { input_path: '/v/a.mp4', percent: 70 });
    await d.emit('file_done', { input_path: '/v/a.mp4', output_path: '/out/PSP_a.mp4', status: 'failed' });
    await expect.poll(async () => (await d.cardView('/v/a.mp4')).word).toBe('Failed');
    expect(await animations(d)).toEqual([]);
    // A file that starts now stands still from the first.
    await d.emit('file_started', '/v/b.mp4');
    await expect.poll(async () => (await d.cardView('/v/b.mp4')).shimmer).toBe(true);
    expect(await watchFrames(d, 3 * BEAT_MS)).toEqual([]);
    await d.button(/Remove/).first().hover();
    expect(await animations(d)).toEqual([]);
  });
});
