// The page's start-up in Chromium: from navigation to its first call of the host, the
// moment the desktop program's start-up benchmark also stops at, against a floor page
// of one line that calls its host at once. Loads alternate between the two.
import { createServer } from 'node:http';
import { fakeHostScript } from '../e2e/browser.mjs';

const FLOOR = "<!doctype html><script>window.mivora.listen('floor', () => {})</script>";

// Records the time of the page's first call of its host, however it calls.
const firstCall = () => {
  const host = window.mivora;
  for (const name of ['invoke', 'listen']) {
    const call = host[name].bind(host);
    host[name] = (...args) => {
      window.__firstCall ??= performance.now();
      return call(...args);
    };
  }
};

async function firstCallMs(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 720 } });
  try {
    await context.addInitScript({ path: fakeHostScript });
    await context.addInitScript(firstCall);
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.__firstCall !== undefined);
    return await page.evaluate(() => window.__firstCall);
  } finally {
    await context.close();
  }
}

/** The times of `loads` loads each of the page at `url` and of the floor, in ms. */
export async function startup(browser, url, loads) {
  const floorServer = createServer((_, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(FLOOR);
  });
  await new Promise((resolve) => floorServer.listen(0, '127.0.0.1', resolve));
  const floorUrl = `http://127.0.0.1:${floorServer.address().port}/`;
  const times = { page: [], floor: [] };
  try {
    await firstCallMs(browser, floorUrl); // warm both
    await firstCallMs(browser, url);
    for (let i = 0; i < loads; i++) {
      times.floor.push(await firstCallMs(browser, floorUrl));
      times.page.push(await firstCallMs(browser, url));
    }
  } finally {
    await new Promise((resolve) => floorServer.close(resolve));
  }
  return times;
}
