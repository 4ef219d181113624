// A queue of 10,000 items: only the cards in view exist, and the list scrolls, removes,
// hands on the focus and counts its items as if every card were there.
import { describe, expect, it } from 'vitest';
import { useBrowser, type Driver } from './harness.ts';

const env = useBrowser();

const ITEMS = 10_000;
const PITCH = 86; // a card's 78 px and the 8 px below it
const nameOf = (i: number) => `clip-${String(i).padStart(5, '0')}.mp4`;
const paths = Array.from({ length: ITEMS }, (_, i) => `/videos/${nameOf(i)}`);

async function longQueue(d: Driver) {
  await d.drop(paths);
  await expect.poll(() => d.cards().first().getAttribute('aria-setsize')).toBe(String(ITEMS));
}

const scroller = (d: Driver) => d.page.locator('.custom-scrollbar');

/**
 * What the list shows: each card that exists, as its position (aria-posinset), total,
 * path and offset from the top of the list; the indexes of the cards that are in view
 * by the geometry alone; and the scroll position.
 */
function shown(d: Driver) {
  return scroller(d).evaluate((area) => {
    const list = area.querySelector('ul')!;
    const cards = [...list.children].map((li) => ({
      at: Number(li.getAttribute('aria-posinset')),
      of: Number(li.getAttribute('aria-setsize')),
      path: li.querySelectorAll('[title]')[1].textContent,
      top: li.getBoundingClientRect().top - list.getBoundingClientRect().top,
    }));
    const view = area.getBoundingClientRect();
    const inView = [...list.children]
      .filter((li) => {
        const r = li.getBoundingClientRect();
        return r.bottom > view.top + 1 && r.top < view.bottom - 1;
      })
      .map((li) => Number(li.getAttribute('aria-posinset')));
    // Every position whose card's box meets the visible part of the list.
    const top = area.scrollTop;
    const bottom = top + area.clientHeight;
    const count = Number(list.firstElementChild!.getAttribute('aria-setsize'));
    const due: number[] = [];
    for (let i = Math.max(0, Math.floor(top / 86) - 1); i < count && 8 + i * 86 < bottom; i++) {
      if (8 + i * 86 + 78 > top) due.push(i + 1);
    }
    return { cards, inView, due, scrollTop: top, height: area.scrollHeight, client: area.clientHeight };
  });
}

/** The list as a person sees it: every card in view exists, in place, with its own path and count. */
async function expectWhole(d: Driver, count: number, itemAt: (position: number) => string) {
  const s = await shown(d);
  expect(s.height).toBe(count * PITCH + 8);
  expect(s.inView).toEqual(s.due);
  expect(s.due.length).toBeGreaterThan(3);
  for (const card of s.cards) {
    expect(card).toEqual({ at: card.at, of: count, path: itemAt(card.at), top: 8 + (card.at - 1) * PITCH });
  }
  // Only those near the view, and the first and the last, exist.
  expect(s.cards.length).toBeLessThan(s.due.length + 16);
  return s;
}

const focusedName = (d: Driver) => d.page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent);

describe('a queue of 10,000 items', () => {
  it('scrolls to the last item by wheel and keys, with each card in its place', async () => {
    const d = await env.open();
    await longQueue(d);
    const original = (at: number) => paths[at - 1];
    expect((await expectWhole(d, ITEMS, original)).due[0]).toBe(1);

    const list = (await scroller(d).boundingBox())!;
    await d.page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
    await d.page.mouse.wheel(0, 40_000);
    await expect.poll(async () => (await shown(d)).scrollTop).toBeGreaterThan(30_000);
    await expect.poll(async () => (await shown(d)).inView).toEqual((await shown(d)).due);
    await expectWhole(d, ITEMS, original);

    // The keys scroll the list that holds the focus.
    await d.button(`Remove ${nameOf(0)}`).focus();
    await d.page.keyboard.press('End');
    await expect.poll(async () => (await shown(d)).due.at(-1)).toBe(ITEMS);
    await expect.poll(async () => (await shown(d)).inView.at(-1)).toBe(ITEMS);
    const end = await expectWhole(d, ITEMS, original);
    expect(end.scrollTop).toBe(end.height - end.client);
    await d.screenshot('long-queue-end');
    await d.page.keyboard.press('Home');
    await expect.poll(async () => (await shown(d)).inView[0]).toBe(1);
    await expectWhole(d, ITEMS, original);
    // Headless Chromium has no scroll bar to drag: the desktop test drags the window's.
  });

  it('removes a card far down the list: the cards after it move up, the counts follow, Start sends the rest', async () => {
    const d = await env.open();
    await longQueue(d);
    await scroller(d).evaluate((area) => (area.scrollTop = 8 + 9000 * 86 - 120));
    await d.button(`Remove ${nameOf(9000)}`).click();
    await expect.poll(() => d.card(paths[9000]).count()).toBe(0);
    const rest = paths.filter((_, i) => i !== 9000);
    await expectWhole(d, ITEMS - 1, (at) => rest[at - 1]);
    expect((await shown(d)).inView).toContain(9001); // clip-09001, in the place of the one removed

    // The last card, at the bottom of the list: the list grows shorter under the view.
    await scroller(d).evaluate((area) => (area.scrollTop = area.scrollHeight));
    await d.button(`Remove ${nameOf(ITEMS - 1)}`).click();
    await expect.poll(() => d.card(paths[ITEMS - 1]).count()).toBe(0);
    const left = rest.slice(0, -1);
    const end = await expectWhole(d, ITEMS - 2, (at) => left[at - 1]);
    expect(end.inView.at(-1)).toBe(ITEMS - 2);

    await d.page.getByLabel('Output Directory').click();
    await d.settle('dialog:open', { value: '/out' });
    await expect.poll(() => d.page.getByLabel('Output Directory').inputValue()).toBe('/out');
    await d.button(/Start/).click();
    expect((await d.called('start_batch')).args.files).toEqual(left);
  });

  it('keeps the focused card while the list scrolls; Tab and Shift+Tab go through the items in order', async () => {
    const d = await env.open();
    await longQueue(d);
    const wheelTo = async (top: number) => {
      const list = (await scroller(d).boundingBox())!;
      await d.page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
      const now = (await shown(d)).scrollTop;
      await d.page.mouse.wheel(0, top - now);
      await expect.poll(async () => Math.abs((await shown(d)).scrollTop - top)).toBeLessThan(500);
      await expect.poll(async () => (await shown(d)).inView).toEqual((await shown(d)).due);
    };
    const inView = async (i: number) => (await shown(d)).inView.includes(i + 1);

    // Into the list from the toolbar, while it shows its middle: the first item.
    await wheelTo(5000 * PITCH);
    await d.button('Clear Queue').focus();
    await d.page.keyboard.press('Tab');
    expect(await focusedName(d)).toBe(`Remove ${nameOf(0)}`);
    await expect.poll(() => inView(0)).toBe(true);
    await d.page.keyboard.press('Tab');
    expect(await focusedName(d)).toBe(`Remove ${nameOf(1)}`);

    // Scrolled far away, the focused button stays where it is, and Tab goes on from it.
    await wheelTo(3000 * PITCH);
    expect(await focusedName(d)).toBe(`Remove ${nameOf(1)}`);
    expect(await inView(1)).toBe(false);
    await d.page.keyboard.press('Tab');
    expect(await focusedName(d)).toBe(`Remove ${nameOf(2)}`);
    await expect.poll(() => inView(2)).toBe(true);
    await wheelTo(7000 * PITCH);
    await d.page.keyboard.press('Shift+Tab');
    expect(await focusedName(d)).toBe(`Remove ${nameOf(1)}`);
    await expect.poll(() => inView(1)).toBe(true);

    // Removed from the keyboard while out of view, its place's card takes the focus.
    await wheelTo(4000 * PITCH);
    await d.page.keyboard.press('Enter');
    await expect.poll(() => d.card(paths[1]).count()).toBe(0);
    expect(await focusedName(d)).toBe(`Remove ${nameOf(2)}`);
    await expect.poll(() => inView(1)).toBe(true);

    // Back into the list from the footer: the last item.
    await d.button('Click here to connect with me!').focus();
    await d.page.keyboard.press('Shift+Tab');
    expect(await focusedName(d)).toBe(`Remove ${nameOf(ITEMS - 1)}`);
    await expect.poll(() => inView(ITEMS - 2)).toBe(true);
  });

  it('gives a screen reader the list by name and each card with its place among all items; axe finds nothing', async () => {
    const d = await env.open();
    await longQueue(d);
    await scroller(d).evaluate((area) => (area.scrollTop = 8 + 6000 * 86));
    await expect.poll(async () => (await shown(d)).inView).toEqual((await shown(d)).due);
    // What a screen reader is given: the browser's own accessibility tree.
    const cdp = await d.page.context().newCDPSession(d.page);
    type AXNode = { role?: { value: string }; name?: { value: string }; backendDOMNodeId?: number };
    const { nodes } = (await cdp.send('Accessibility.getFullAXTree')) as { nodes: AXNode[] };
    const lists = nodes.filter((n) => n.role?.value === 'list');
    expect(lists.map((n) => n.name?.value)).toEqual(['Queue']);
    const items = nodes.filter((n) => n.role?.value === 'listitem');
    const positions = await Promise.all(
      items.map(async (n) => {
        const { object } = await cdp.send('DOM.resolveNode', { backendNodeId: n.backendDOMNodeId! });
        const { result } = await cdp.send('Runtime.callFunctionOn', {
          objectId: object.objectId!,
          functionDeclaration: 'function () { return [this.ariaPosInSet, this.ariaSetSize, this.querySelectorAll("[title]")[1].textContent]; }',
          returnByValue: true,
        });
        return result.value as [string, string, string];
      }),
    );
    expect(positions.length).toBe((await shown(d)).cards.length);
    for (const [at, of, path] of positions) expect([of, path]).toEqual([String(ITEMS), paths[Number(at) - 1]]);
    expect(positions.map(([at]) => Number(at))).toEqual(expect.arrayContaining([1, 6001, ITEMS]));
    expect(await d.accessibilityViolations()).toEqual([]);
  });
});
