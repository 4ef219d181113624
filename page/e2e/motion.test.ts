// The page's endless motion: the shimmer and the pulse run on one 250 ms beat,
// stop while the document is hidden, and never run when the person asked the
// system for less motion.
import { describe, expect, it } from 'vitest';
import { outputDir, useBrowser, type Driver } from './harness.ts';

const env = useBrowser();
const BEAT_MS = 250;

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

/** Every animation of the document: its name, play state and start time. */
function animations(d: Driver) {
  return d.page.evaluate(() =>
    document.getAnimations().map((a) => ({
      name: (a as CSSAnimation).animationName ?? (a as CSSTransition).transitionProperty,
      playState: a.playState,
      startTime: a.startTime as number | null,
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

describe('the shimmer and the pulse', () => {
  it('run while a file converts, in frames on one shared beat, and the painted bar changes', async () => {
    const d = await env.open();
    await running(d);
    await expect
      .poll(async () => (await animations(d)).filter((a) => a.playState === 'running').map((a) => a.name).sort())
      .toEqual(['pulse', 'shimmer']);
    // Both started on a beat, so their frames fall together.
    await expect
      .poll(async () => (await animations(d)).every((a) => typeof a.startTime === 'number' && a.startTime % BEAT_MS === 0))
      .toBe(true);
    // Each frame holds the curve's value for one beat; over a cycle the band crosses the fill.
    const band = d.card('/v/a.mp4').locator('[role=progressbar] > div > div');
    const shifts = new Set<string>();
    for (let i = 0; i < 12 && shifts.size < 3; i++) {
      shifts.add(await band.evaluate((e) => getComputedStyle(e).transform));
      await d.page.waitForTimeout(BEAT_MS);
    }
    expect(shifts.size).toBeGreaterThanOrEqual(3);
    const frames = new Set<string>();
    for (let i = 0; i < 12 && frames.size < 2; i++) {
      frames.add((await barPixels(d)).toString('base64'));
      await d.page.waitForTimeout(BEAT_MS);
    }
    expect(frames.size).toBe(2);
    await d.screenshot('motion-running');
  });

  it('stop while the document is hidden and come back on the beat', async () => {
    const d = await env.open();
    await running(d);
    await expect.poll(async () => (await animations(d)).length).toBe(2);
    await setHidden(d, true);
    expect((await animations(d)).map((a) => a.playState)).toEqual(['paused', 'paused']);
    // A file that starts while hidden starts paused too.
    await d.emit('file_done', { input_path: '/v/a.mp4', output_path: '/out/PSP_a.mp4', status: 'success' });
    await d.emit('file_started', '/v/b.mp4');
    await expect.poll(async () => (await d.cardView('/v/b.mp4')).shimmer).toBe(true);
    await expect
      .poll(async () => (await animations(d)).filter((a) => a.name === 'shimmer' || a.name === 'pulse').map((a) => a.playState))
      .toEqual(['paused', 'paused']);
    await setHidden(d, false);
    await expect
      .poll(async () =>
        (await animations(d))
          .filter((a) => a.name === 'shimmer' || a.name === 'pulse')
          .every((a) => a.playState === 'running' && (a.startTime ?? 1) % BEAT_MS === 0),
      )
      .toBe(true);
  });
});

describe('progress', () => {
  it('is shown on the beat: reports that arrive between two beats make one change, the latest', async () => {
    const d = await env.open();
    await running(d);
    const shown = await d.page.evaluate(async () => {
      const word = [...document.querySelectorAll('ul[aria-label="Queue"] > li .text-right > div')][0];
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
      while (performance.now() % 250 < 10 || performance.now() % 250 > 100) await new Promise((r) => setTimeout(r, 5));
      for (const percent of [50, 60, 70]) {
        window.__fake.emit('progress', { input_path: '/v/a.mp4', percent });
        await nextTask();
      }
      const before = word.textContent;
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return { before, texts };
    });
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
    await d.page.emulateMedia({ reducedMotion: 'reduce' });
    await running(d);
    await d.page.screenshot({ path: `${outputDir}motion-reduced.png` });
    expect(await animations(d)).toEqual([]);
    expect(await d.status().evaluate((e) => getComputedStyle(e).animationName)).toBe('none');
    // The look is otherwise the same: the band is there, still.
    expect(await d.cardView('/v/a.mp4')).toMatchObject({ shimmer: true, width: '40%' });
    const still = await barPixels(d);
    await d.page.waitForTimeout(3 * BEAT_MS);
    expect((await barPixels(d)).equals(still)).toBe(true);

    await d.emit('progress', { input_path: '/v/a.mp4', percent: 70 });
    await d.emit('file_done', { input_path: '/v/a.mp4', output_path: '/out/PSP_a.mp4', status: 'failed' });
    await expect.poll(async () => (await d.cardView('/v/a.mp4')).word).toBe('Failed');
    expect(await animations(d)).toEqual([]);
    await d.button(/Remove/).first().hover();
    expect(await animations(d)).toEqual([]);
  });
});
