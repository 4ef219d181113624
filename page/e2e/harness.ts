// Shared set-up of the browser tests: one server and one Chromium per test file, a
// fresh page with the fake host per test, and short ways to drive and read it.
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { launchChromium, openWithFakeHost } from './browser.mjs';
import { serveDist } from './serve.mjs';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Rule = { reply: unknown } | { error: string } | { hold: true };

export const outputDir = fileURLToPath(new URL('../test-output/', import.meta.url));
const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

export function useBrowser() {
  const env = {} as { browser: Browser; url: string; close: () => Promise<void> };
  beforeAll(async () => {
    const server = await serveDist();
    env.url = server.url;
    env.close = server.close;
    env.browser = await launchChromium();
    mkdirSync(outputDir, { recursive: true });
  });
  const opened: Page[] = [];
  afterEach(async () => {
    for (const page of opened.splice(0)) await page.context().close();
  });
  afterAll(async () => {
    await env.browser?.close();
    await env.close?.();
  });
  return {
    open: async (viewport?: { width: number; height: number }, scripts: string[] = []) => {
      const page: Page = await openWithFakeHost(env.browser, env.url, viewport, scripts);
      opened.push(page);
      return new Driver(page);
    },
    get browser() {
      return env.browser;
    },
    get url() {
      return env.url;
    },
  };
}

export class Driver {
  constructor(readonly page: Page) {}

  calls(): Promise<Call[]> {
    return this.page.evaluate(() => window.__fake.calls);
  }
  async commands(): Promise<string[]> {
    return (await this.calls()).map((c) => c.cmd);
  }
  /** Resolves once the page has invoked `cmd` at least `count` times in all. */
  async called(cmd: string, count = 1): Promise<Call> {
    await expect.poll(async () => (await this.commands()).filter((c) => c === cmd).length).toBeGreaterThanOrEqual(count);
    return (await this.calls()).filter((c) => c.cmd === cmd)[count - 1];
  }
  rule(cmd: string, rule: Rule) {
    return this.page.evaluate(([c, r]) => void (window.__fake.rules[c as string] = r), [cmd, rule] as const);
  }
  emit(event: string, payload?: unknown) {
    return this.page.evaluate(([e, p]) => window.__fake.emit(e as string, p), [event, payload] as const);
  }
  /** Answers the oldest held call of `cmd`, waiting for it to be made first. */
  async settle(cmd: string, outcome: { value: unknown } | { error: string }) {
    await expect.poll(() => this.page.evaluate(() => window.__fake.heldCommands())).toContain(cmd);
    await this.page.evaluate(([c, o]) => window.__fake.settle(c as string, o), [cmd, outcome] as const);
  }
  /** Adds files through a drop on the window and waits for their cards. */
  async drop(paths: string[]) {
    const before = await this.cards().count();
    await this.emit('window:drop', { paths });
    await expect.poll(() => this.cards().count()).toBeGreaterThan(before);
  }

  status(): Locator {
    return this.page.getByRole('status');
  }
  button(name: string | RegExp): Locator {
    return this.page.getByRole('button', { name, exact: typeof name === 'string' });
  }
  cards(): Locator {
    return this.page.locator('[aria-label="Queue"] > *');
  }
  card(path: string): Locator {
    return this.cards().filter({ has: this.page.getByTitle(path, { exact: true }) });
  }
  /** What a card shows: name, path, status word, ETA text, fill width and colours. */
  cardView(path: string) {
    return this.card(path).evaluate((li) => {
      const [name, shownPath] = [...li.querySelectorAll('[title]')].slice(0, 2) as HTMLElement[];
      const right = li.querySelector('.text-right') as HTMLElement;
      const [word, second] = [...right.children] as HTMLElement[];
      // Under the word: a running card's time left, or a failed card's reason (the card's description).
      const isReason = second !== undefined && second.id !== '' && li.getAttribute('aria-describedby') === second.id;
      const eta = isReason ? undefined : second;
      const fill = li.querySelector('[role="progressbar"]') as HTMLElement;
      // The fill is slid into its track: its width is where its right end shows.
      const track = fill.parentElement!;
      const left = track.getBoundingClientRect().left + track.clientLeft;
      const shown = (fill.getBoundingClientRect().right - left) / track.clientWidth;
      return {
        name: name.textContent,
        path: shownPath.textContent,
        word: word.textContent,
        wordColour: getComputedStyle(word).color,
        eta: eta?.textContent ?? null,
        width: `${Math.round(shown * 100)}%`,
        fillColour: getComputedStyle(fill).backgroundColor,
        shimmer: fill.children.length > 0,
        reason: isReason
          ? { text: second.textContent, title: second.title, cutShort: second.scrollWidth > second.clientWidth }
          : null,
      };
    });
  }
  /**
   * axe-core's serious and critical findings on the page as it is now, one line each.
   * Let through: low contrast of the two muted greys (#737373, #525252), which the
   * design gives all secondary text, and of the status line while it pulses.
   */
  async accessibilityViolations(): Promise<string[]> {
    if (!(await this.page.evaluate(() => 'axe' in window))) await this.page.addScriptTag({ path: axeScript });
    return this.page.evaluate(async () => {
      type Node = { target: string[]; failureSummary?: string };
      type Violation = { id: string; impact: string | null; nodes: Node[] };
      const axe = (window as unknown as { axe: { run(): Promise<{ violations: Violation[] }> } }).axe;
      const muted = ['rgb(115, 115, 115)', 'rgb(82, 82, 82)'];
      const designed = (id: string, node: Node) => {
        if (id !== 'color-contrast') return false;
        const element = document.querySelector<HTMLElement>(node.target[0])!;
        return muted.includes(getComputedStyle(element).color) || element.dataset.motion === 'pulse';
      };
      const { violations } = await axe.run();
      return violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .flatMap((v) => v.nodes.filter((n) => !designed(v.id, n)).map((n) => `${v.id} at ${n.target.join(' ')}: ${n.failureSummary}`));
    });
  }
  async screenshot(name: string) {
    await this.page.mouse.move(0, 0);
    await this.page.screenshot({ path: `${outputDir}${name}.png` });
  }
}

/** "#rrggbb" or "#rrggbbaa" as the browser reports a computed colour. */
export function rgb(hex: string): string {
  const n = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  if (hex.length === 9) {
    // Chromium prints the shortest alpha that maps back to the same byte.
    const exact = n(7) / 255;
    const two = Math.round(exact * 100) / 100;
    const alpha = Math.round(two * 255) === n(7) ? two : Math.round(exact * 1000) / 1000;
    return `rgba(${n(1)}, ${n(3)}, ${n(5)}, ${alpha})`;
  }
  return `rgb(${n(1)}, ${n(3)}, ${n(5)})`;
}

declare global {
  interface Window {
    __fake: {
      calls: Call[];
      log: string[];
      rules: Record<string, unknown>;
      refused: Set<string>;
      emit(event: string, payload: unknown): void;
      heldCommands(): string[];
      settle(cmd: string, outcome: unknown): void;
      listeners(event: string): number;
    };
  }
}
