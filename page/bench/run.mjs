// The built page's size, its start-up against a one-line page, then its figures at a
// large queue, measured in Chromium on the built page with the fake host:
//   1. the time from one drop of 5,000 paths until their cards are on screen;
//   2. the median time to handle one `progress` event for one item of a running batch of
//      5,000 (from the event to the committed, laid-out card).
// Before them, what a running file's motion costs Chromium (motion.mjs).
// Run from page/: `npm run bench` (builds first when dist/ is missing).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { launchChromium, openWithFakeHost } from '../e2e/browser.mjs';
import { distDir, serveDist } from '../e2e/serve.mjs';
import { printSizes } from './size.mjs';
import { startup } from './startup.mjs';
import { motion } from './motion.mjs';

const ITEMS = 5_000;
const EVENTS = 300;
const ROUNDS = 3;
const LOADS = 15;

if (!existsSync(`${distDir}index.html`)) {
  spawnSync('npm', ['run', '--silent', 'build'], { cwd: new URL('..', import.meta.url).pathname, stdio: 'inherit' });
}

printSizes();
console.log('');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const server = await serveDist();
const browser = await launchChromium();
const dropTimes = [];
const eventTimes = [];
let foreignMutations = 0;

try {
  const loads = await startup(browser, server.url, LOADS);
  const [pageMs, floorMs] = [median(loads.page), median(loads.floor)];
  console.log(`start-up, navigation to the first host call (median of ${LOADS} loads, Chromium headless):`);
  console.log(`  page ${pageMs.toFixed(1)} ms, one-line floor ${floorMs.toFixed(1)} ms, ratio ${(pageMs / floorMs).toFixed(2)}x`);
  console.log('');

  const cost = await motion(browser, server.url, 3);
  console.log('a running file with two progress events a second, CPU of all Chromium processes (median of 3, headless):');
  console.log(`  page ${cost.normal.toFixed(3)} cores, with reduced motion (nothing moves) ${cost.reduced.toFixed(3)} cores`);
  console.log('');

  for (let round = 0; round < ROUNDS; round++) {
    const page = await openWithFakeHost(browser, server.url);
    const paths = Array.from({ length: ITEMS }, (_, i) => `C:\\Videos\\batch\\clip-${String(i).padStart(5, '0')}.mkv`);

    dropTimes.push(
      await page.evaluate(async (paths) => {
        const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const t0 = performance.now();
        window.__fake.emit('window:drop', { paths });
        while (document.querySelectorAll('ul[aria-label="Queue"] > li').length !== paths.length) await painted();
        return performance.now() - t0;
      }, paths),
    );

    // Events reach only the items of a running batch: choose a folder and start one.
    await page.evaluate(() => void (window.__fake.rules['dialog:open'] = { reply: '/out' }));
    await page.getByLabel('Output Directory').click();
    await page.waitForFunction(() => document.querySelector('#output-dir').value === '/out');
    await page.locator('button', { hasText: 'Start' }).click();
    await page.waitForFunction(() => window.__fake.calls.some((call) => call.cmd === 'start_batch'));

    const result = await page.evaluate(
      async ({ paths, events }) => {
        const cards = document.querySelectorAll('ul[aria-label="Queue"] > li');
        const list = document.querySelector('ul[aria-label="Queue"]');
        const times = [];
        let foreign = 0;
        for (let i = 0; i < events; i++) {
          const index = (i * 997) % paths.length;
          const card = cards[index];
          const word = card.querySelector('.text-right > div');
          const before = word.textContent;
          const percent = 1 + ((i * 7) % 98) + 0.25;
          // The frames of the running items' motion are no change of the event's.
          const foreignChange = (r) => !card.contains(r.target) && !(r.attributeName === 'style' && r.target.dataset.motion);
          const watch = new MutationObserver((records) => {
            for (const r of records) if (foreignChange(r)) foreign++;
          });
          watch.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
          const t0 = performance.now();
          const done = new Promise((resolve) => {
            const seen = new MutationObserver(() => {
              if (word.textContent === before) return;
              card.getBoundingClientRect();
              seen.disconnect();
              resolve(performance.now() - t0);
            });
            seen.observe(card, { subtree: true, childList: true, characterData: true });
          });
          window.__fake.emit('progress', { input_path: paths[index], percent });
          times.push(await done);
          watch.takeRecords().forEach((r) => foreignChange(r) && foreign++);
          watch.disconnect();
          await new Promise((r) => setTimeout(r, 0));
        }
        return { times, foreign };
      },
      { paths, events: EVENTS },
    );
    eventTimes.push(...result.times);
    foreignMutations += result.foreign;
    await page.context().close();
  }
} finally {
  await browser.close();
  await server.close();
}

console.log(`page bench: ${ITEMS} items, ${ROUNDS} rounds, Chromium headless`);
console.log(`add ${ITEMS} paths in one drop:            median ${median(dropTimes).toFixed(1)} ms (runs: ${dropTimes.map((t) => t.toFixed(0)).join(', ')} ms)`);
console.log(
  `one progress event in a batch of ${ITEMS} items: median ${median(eventTimes).toFixed(2)} ms over ${eventTimes.length} events (each waits for the next 250 ms beat, which comes almost a whole beat later here; goal: at most 4 ms past the beat)`,
);
console.log(`DOM changes outside the event's own card: ${foreignMutations}`);
