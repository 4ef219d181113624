// Debian's Chromium, driven headless; never a downloaded browser.
import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';

export const fakeHostScript = fileURLToPath(new URL('./fake-host.js', import.meta.url));

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/**
 * A new page at `url` with the fake host (and any further init scripts) in place, once
 * the page has made its subscriptions.
 */
export async function openWithFakeHost(browser, url, viewport = { width: 1000, height: 720 }, scripts = []) {
  const context = await browser.newContext({ viewport });
  for (const path of [fakeHostScript, ...scripts]) await context.addInitScript({ path });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.__fake.log.includes('ready batch_done'));
  return page;
}
