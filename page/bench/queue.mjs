// The page at a large queue, in Chromium with the fake host. Each figure only reads
// what any build of the page shows (its cards by their path tooltips, the list's
// scroll height), so the same code measures an older build side by side.
import { readFileSync, readdirSync } from 'node:fs';
import { openWithFakeHost } from '../e2e/browser.mjs';

/** Every card is 78 px high, 8 px apart, inside 8 px of padding. */
const listHeight = (items) => items * 86 + 8;

export const pathsOf = (items) => Array.from({ length: items }, (_, i) => `C:\\Videos\\batch\\clip-${String(i).padStart(5, '0')}.mkv`);

async function dropped(page, items, tag = '') {
  return page.evaluate(
    async ({ paths, height, tag }) => {
      const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const shown = () => {
        const list = document.querySelector('[aria-label="Queue"]');
        return list !== null && list.firstElementChild !== null && list.parentElement.scrollHeight >= height;
      };
      const dropping = tag === '' ? paths : paths.map((path) => path + tag);
      const t0 = performance.now();
      window.__fake.emit('window:drop', { paths: dropping });
      do {
        await painted();
        if (performance.now() - t0 > 60_000) throw new Error('the dropped paths were never shown');
      } while (!shown());
      return performance.now() - t0;
    },
    { paths: pathsOf(items), height: listHeight(items), tag },
  );
}

/** The time from one drop of `items` paths to the next painted frame that shows them, in ms. */
export async function dropMs(browser, url, items) {
  const page = await openWithFakeHost(browser, url);
  try {
    return await dropped(page, items);
  } finally {
    await page.context().close();
  }
}

/**
 * The first drop of `items` paths into a freshly loaded page in a browser of its own
 * (nothing of the page compiled or laid out before), and a second drop of as many
 * other paths into the same page once its queue has been cleared: each to the next
 * painted frame that shows them, in ms.
 */
export async function firstDropMs(launch, url, items) {
  const browser = await launch();
  try {
    const page = await openWithFakeHost(browser, url);
    await page.waitForTimeout(300);
    const first = await dropped(page, items);
    await page.locator('button', { hasText: 'Clear Queue' }).click();
    await page.waitForFunction(() => document.querySelector('[aria-label="Queue"]') === null);
    await page.waitForTimeout(300);
    const again = await dropped(page, items, '.2');
    return { first, again };
  } finally {
    await browser.close();
  }
}

async function startBatch(page) {
  await page.evaluate(() => void (window.__fake.rules['dialog:open'] = { reply: '/out' }));
  await page.getByLabel('Output Directory').click();
  await page.waitForFunction(() => document.querySelector('#output-dir').value === '/out');
  await page.locator('button', { hasText: 'Start' }).click();
  await page.waitForFunction(() => window.__fake.calls.some((call) => call.cmd === 'start_batch'));
}

/**
 * `events` progress events in a running batch of `items`, each for an item scrolled
 * into view first: how long after the start of the beat that shows it each one's card
 * changed (committed and laid out), whether that was the beat after the event, and
 * how many DOM changes fell outside that card.
 */
export async function progressAfterBeat(browser, url, items, events) {
  const page = await openWithFakeHost(browser, url);
  try {
    await dropped(page, items);
    await startBatch(page);
    return await page.evaluate(
      async ({ paths, events }) => {
        const BEAT = 500;
        const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const scroller = document.querySelector('[aria-label="Queue"]').parentElement;
        const list = scroller.firstElementChild;
        const late = [];
        let offBeat = 0;
        let foreign = 0;
        for (let i = 0; i < events; i++) {
          const index = (i * 997) % paths.length;
          scroller.scrollTop = index * 86 - 100;
          await frame();
          await frame();
          const card = [...list.children].find((li) => li.querySelector(`[title="${CSS.escape(paths[index])}"]`));
          const word = card.querySelector('.text-right > div');
          const before = word.textContent;
          // The frames of the running items' motion are no change of the event's.
          const foreignChange = (r) => !card.contains(r.target) && !(r.attributeName === 'style' && r.target.dataset.motion);
          const watch = new MutationObserver((records) => {
            for (const r of records) if (foreignChange(r)) foreign++;
          });
          watch.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
          const t0 = performance.now();
          const changed = new Promise((resolve) => {
            const seen = new MutationObserver(() => {
              if (word.textContent === before) return;
              card.getBoundingClientRect();
              seen.disconnect();
              resolve(performance.now());
            });
            seen.observe(card, { subtree: true, childList: true, characterData: true });
          });
          window.__fake.emit('progress', { input_path: paths[index], percent: 1 + ((i * 7) % 98) + 0.25 });
          const t1 = await changed;
          const beat = Math.floor(t1 / BEAT);
          if (beat !== Math.floor(t0 / BEAT) + 1) offBeat++;
          late.push(t1 - beat * BEAT);
          watch.takeRecords().forEach((r) => foreignChange(r) && foreign++);
          watch.disconnect();
        }
        return { late, offBeat, foreign };
      },
      { paths: pathsOf(items), events },
    );
  } finally {
    await page.context().close();
  }
}

/** The renderer main threads' tasks in a Chromium trace: their durations in ms. */
function rendererTasks(trace) {
  const { traceEvents } = JSON.parse(trace.toString());
  const main = new Set(
    traceEvents.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  return traceEvents.filter((e) => (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask') && e.ph === 'X' && main.has(`${e.pid}:${e.tid}`)).map((e) => e.dur / 1000);
}

/**
 * Scrolling through a queue of `items`: from the first to the last item `stride`
 * pixels a frame (as a quick drag of the scroll bar), then to the top and to the
 * bottom at once (Home and End), all traced. The page's tasks meanwhile: the
 * longest, in ms, and how many took over 50 ms.
 */
export async function scrollTasks(browser, url, items, stride) {
  const page = await openWithFakeHost(browser, url);
  try {
    await dropped(page, items);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    await browser.startTracing(page, { categories: ['toplevel'] });
    const frames = await page.evaluate(async (stride) => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const scroller = document.querySelector('[aria-label="Queue"]').parentElement;
      let frames = 0;
      const bottom = () => scroller.scrollHeight - scroller.clientHeight;
      while (scroller.scrollTop < bottom()) {
        scroller.scrollTop += stride;
        await frame();
        frames++;
      }
      for (const top of [0, bottom()]) {
        scroller.scrollTop = top;
        await frame();
        await frame();
      }
      return frames;
    }, stride);
    const tasks = rendererTasks(await browser.stopTracing());
    return { frames, longest: Math.max(...tasks), over50: tasks.filter((t) => t > 50).length };
  } finally {
    await page.context().close();
  }
}

/** Descendants of `root` whose command line says they are Chromium renderers. */
function renderers(root) {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      parent.set(Number(entry), Number(readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]));
    } catch {
      // gone
    }
  }
  const found = [];
  for (const pid of parent.keys()) {
    let p = parent.get(pid);
    while (p !== undefined && p > 1 && p !== root) p = parent.get(p);
    if (p !== root) continue;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) found.push(pid);
    } catch {
      // gone
    }
  }
  return found;
}

/** The memory only these processes hold (private clean and dirty pages), in MB. */
function privateMB(pids) {
  let kB = 0;
  for (const pid of pids) {
    try {
      for (const line of readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n')) {
        const m = /^Private_(?:Clean|Dirty):\s+(\d+) kB/.exec(line);
        if (m) kB += Number(m[1]);
      }
    } catch {
      // gone
    }
  }
  return kB / 1024;
}

/**
 * The web processes' memory (every renderer of a browser of its own, after a
 * garbage collection) with an empty queue, and with `items` after scrolling to the
 * last and back to the first, in MB.
 */
export async function memoryMB(launch, url, items) {
  const others = new Set(renderers(process.pid));
  const browser = await launch();
  try {
    const page = await openWithFakeHost(browser, url);
    const cdp = await page.context().newCDPSession(page);
    const settled = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await page.waitForTimeout(1500);
      await cdp.send('HeapProfiler.collectGarbage');
      await page.waitForTimeout(500);
      return privateMB(renderers(process.pid).filter((pid) => !others.has(pid)));
    };
    const empty = await settled();
    await dropped(page, items);
    await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const scroller = document.querySelector('[aria-label="Queue"]').parentElement;
      scroller.scrollTop = scroller.scrollHeight;
      await frame();
      scroller.scrollTop = 0;
      await frame();
    });
    return { empty, full: await settled() };
  } finally {
    await browser.close();
  }
}
