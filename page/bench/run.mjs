// The built page's size, its start-up against a one-line page, what a running file's
// motion costs Chromium (motion.mjs), then its figures at a large queue (queue.mjs),
// measured in Chromium on the built page with the fake host:
//   1. the time from one drop of 10,000 paths to the next painted frame that shows them,
//      in a fresh page, as the first drop into a page in a browser of its own, and as a
//      second drop into that page;
//   2. a progress event in a running batch of 10,000 items and of 10: how long after the
//      start of the 500 ms beat that shows it the card changed, and whether that was
//      the beat right after the event;
//   3. scrolling from the first to the last of 10,000 items: the longest task;
//   4. the web process's memory with 10,000 items against an empty queue.
// Run from page/: `npm run bench` (builds first when dist/ is missing). With
// `-- --baseline DIR`, the large-queue figures of another build of the page (its
// dist/ folder) are measured too, alternately, and printed side by side.
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { launchChromium } from '../e2e/browser.mjs';
import { distDir, serveDist } from '../e2e/serve.mjs';
import { printSizes } from './size.mjs';
import { startup } from './startup.mjs';
import { motion } from './motion.mjs';
import { dropMs, firstDropMs, memoryMB, progressAfterBeat, scrollTasks } from './queue.mjs';

const ITEMS = 10_000;
const FEW = 10;
const DROPS = 5;
const FIRST_DROPS = 5;
const EVENTS = 24;
const EVENT_ROUNDS = 2;
const LOADS = 15;
const STRIDE = 2000; // px a frame: a quick drag of the scroll bar

const { values: options } = parseArgs({ options: { baseline: { type: 'string' } } });

if (!existsSync(`${distDir}index.html`)) {
  spawnSync('npm', ['run', '--silent', 'build'], { cwd: new URL('..', import.meta.url).pathname, stdio: 'inherit' });
}

printSizes();
if (options.baseline) printSizes(resolve(options.baseline) + '/', 'baseline total');
console.log('');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (t) => `${t.toFixed(1)} ms`;

// The build as it was at the start, whatever happens to dist/ meanwhile.
const snapshot = mkdtempSync(join(tmpdir(), 'mivora-page-bench-'));
cpSync(distDir, snapshot, { recursive: true });
const builds = [{ name: 'this build', server: await serveDist(`${snapshot}/`) }];
if (options.baseline) builds.push({ name: 'baseline', server: await serveDist(resolve(options.baseline) + '/') });
const browser = await launchChromium();

try {
  const url = builds[0].server.url;
  const loads = await startup(browser, url, LOADS);
  const [pageMs, floorMs] = [median(loads.page), median(loads.floor)];
  console.log(`start-up, navigation to the first host call (median of ${LOADS} loads, Chromium headless):`);
  console.log(`  page ${pageMs.toFixed(1)} ms, one-line floor ${floorMs.toFixed(1)} ms, ratio ${(pageMs / floorMs).toFixed(2)}x`);
  console.log('');

  const cost = await motion(browser, url, 3);
  console.log('a running file with two progress events a second, CPU of all Chromium processes (median of 3, headless):');
  console.log(`  page ${cost.normal.toFixed(3)} cores, with reduced motion (nothing moves) ${cost.reduced.toFixed(3)} cores`);
  console.log('');

  for (const build of builds) Object.assign(build, { drops: [], firstDrops: [], againDrops: [], late: { [FEW]: [], [ITEMS]: [] }, offBeat: 0, events: 0, foreign: 0 });
  for (let i = 0; i < DROPS; i++) for (const build of builds) build.drops.push(await dropMs(browser, build.server.url, ITEMS));
  for (let i = 0; i < FIRST_DROPS; i++) {
    for (const build of builds) {
      const { first, again } = await firstDropMs(launchChromium, build.server.url, ITEMS);
      build.firstDrops.push(first);
      build.againDrops.push(again);
    }
  }
  for (let i = 0; i < EVENT_ROUNDS; i++) {
    for (const build of builds) {
      for (const items of [FEW, ITEMS]) {
        const result = await progressAfterBeat(browser, build.server.url, items, EVENTS);
        build.late[items].push(...result.late);
        build.offBeat += result.offBeat;
        build.events += result.late.length;
        if (items === ITEMS) build.foreign += result.foreign;
      }
    }
  }
  for (const build of builds) build.scroll = await scrollTasks(browser, build.server.url, ITEMS, STRIDE);
  for (const build of builds) build.memory = await memoryMB(launchChromium, build.server.url, ITEMS);

  const n = ITEMS.toLocaleString('en');
  console.log(`page at ${n} items, Chromium headless${builds.length > 1 ? `; baseline: ${options.baseline}` : ''}`);
  for (const build of builds) {
    const { drops, firstDrops, againDrops, late, scroll, memory } = build;
    const runs = (times) => times.map((t) => t.toFixed(0)).join(', ');
    console.log(`${build.name}:`);
    console.log(`  add ${n} paths in one drop, to the next painted frame: median ${ms(median(drops))} (runs: ${runs(drops)} ms; goal: at most 100 ms)`);
    console.log(
      `  the same, the first drop into a page in a browser of its own: median ${ms(median(firstDrops))} (runs: ${runs(firstDrops)} ms; goal: at most 100 ms); a second drop into that page: median ${ms(median(againDrops))} (runs: ${runs(againDrops)} ms)`,
    );
    console.log(
      `  one progress event, its card changed after the start of the 500 ms beat that shows it: median ${ms(median(late[ITEMS]))} with ${n} items, ${ms(median(late[FEW]))} with ${FEW} (${late[ITEMS].length} and ${late[FEW].length} events; on a later beat than the next: ${build.offBeat} of ${build.events}; goal: the next beat, no later with ${n} than with ${FEW})`,
    );
    console.log(`  DOM changes outside the event's own card: ${build.foreign}`);
    console.log(
      `  scrolling from the first to the last item (${scroll.frames} frames of ${STRIDE} px), then Home and End: longest task ${ms(scroll.longest)}, tasks over 50 ms: ${scroll.over50} (goal: none)`,
    );
    console.log(
      `  web process memory: ${memory.empty.toFixed(1)} MB with an empty queue, ${memory.full.toFixed(1)} MB with ${n} items: ${(memory.full - memory.empty).toFixed(1)} MB more (goal: at most 30 MB)`,
    );
  }
} finally {
  await browser.close();
  for (const build of builds) await build.server.close();
  rmSync(snapshot, { recursive: true, force: true });
}
