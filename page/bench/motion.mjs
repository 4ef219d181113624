// What the page costs Chromium (the engine of the Windows host's WebView2) while a file
// converts: CPU of every Chromium process over 10 s of a running item with two
// `progress` events a second, as the encoder sends them, against the same page with
// reduced motion asked for (nothing moves: the events' own cost). Alternating, median.
import { readFileSync, readdirSync } from 'node:fs';
import { openWithFakeHost } from '../e2e/browser.mjs';

const SECONDS = 10;
const TICK = 100; // clock ticks a second on Linux

function cpuOfDescendants(root) {
  const parent = new Map();
  const cpu = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const fields = readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ');
      parent.set(Number(entry), Number(fields[1]));
      cpu.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / TICK);
    } catch {
      // gone
    }
  }
  let total = 0;
  for (const [pid, seconds] of cpu) {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) {
      if (p === root) {
        total += seconds;
        break;
      }
    }
  }
  return total;
}

async function coresWhileRunning(browser, url, reduced) {
  const page = await openWithFakeHost(browser, url);
  try {
    if (reduced) await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.evaluate(() => {
      window.__fake.rules['dialog:open'] = { reply: '/out' };
      window.__fake.emit('window:drop', { paths: ['/v/a.mp4', '/v/b.mp4'] });
    });
    await page.getByLabel('Output Directory').click();
    await page.waitForFunction(() => document.querySelector('#output-dir').value === '/out');
    await page.locator('button', { hasText: 'Start' }).click();
    await page.waitForFunction(() => window.__fake.calls.some((call) => call.cmd === 'start_batch'));
    await page.evaluate(() => {
      window.__fake.emit('file_started', '/v/a.mp4');
      let percent = 0;
      window.__ticker = setInterval(() => window.__fake.emit('progress', { input_path: '/v/a.mp4', percent: (percent += 0.7) }), 500);
    });
    await page.waitForTimeout(1000);
    const before = cpuOfDescendants(process.pid);
    const t0 = performance.now();
    await page.waitForTimeout(SECONDS * 1000);
    return (cpuOfDescendants(process.pid) - before) / ((performance.now() - t0) / 1000);
  } finally {
    await page.context().close();
  }
}

/** Medians over `rounds` alternating rounds: { normal, reduced } in cores. */
export async function motion(browser, url, rounds) {
  const normal = [];
  const reduced = [];
  for (let i = 0; i < rounds; i++) {
    normal.push(await coresWhileRunning(browser, url, false));
    reduced.push(await coresWhileRunning(browser, url, true));
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  return { normal: median(normal), reduced: median(reduced) };
}
