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
    const list = area.querySelector('[aria-label="Queue"]')!;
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

const focusedName = (d: Driver) =>
  d.page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent);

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

  it('is one stop for Tab: the keys move the focus through every item, and the focused card outlives any scroll', async () => {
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
    const press = async (key: string, name: string) => {
      await d.page.keyboard.press(key);
      expect(await focusedName(d)).toBe(name);
    };
    const row = (i: number, word = 'Queued') => `${nameOf(i)}, ${word}`;

    // Into the list from the toolbar, while it shows its middle: the first item.
    await wheelTo(5000 * PITCH);
    await d.button('Clear Queue').focus();
    await press('Tab', row(0));
    await expect.poll(() => inView(0)).toBe(true);
    await press('ArrowDown', row(1));
    await press('ArrowDown', row(2));
    await press('ArrowUp', row(1));
    // Right and Left go to the card's button and back; Tab leaves the list from either.
    await press('ArrowRight', `Remove ${nameOf(1)}`);
    await press('ArrowRight', `Remove ${nameOf(1)}`);
    await press('ArrowLeft', row(1));
    await press('Tab', 'Click here to connect with me!');
    await press('Shift+Tab', row(1));
    await d.button(`Remove ${nameOf(1)}`).focus();
    await press('Shift+Tab', 'Clear Queue');
    await press('Tab', row(1));

    // Scrolled far away, the focused card stays; the next key brings the list back to it.
    await wheelTo(3000 * PITCH);
    expect(await focusedName(d)).toBe(row(1));
    expect(await inView(1)).toBe(false);
    await press('ArrowDown', row(2));
    await expect.poll(() => inView(2)).toBe(true);
    const page = Math.floor((await shown(d)).client / PITCH);
    expect(page).toBeGreaterThan(2);
    await press('PageDown', row(2 + page));
    await press('PageUp', row(2));
    await press('PageUp', row(0));
    await press('End', row(ITEMS - 1));
    await expect.poll(() => inView(ITEMS - 1)).toBe(true);
    const end = await shown(d);
    expect(end.scrollTop).toBe(end.height - end.client);
    // A key that goes nowhere leaves nothing to do later: the list stays where the
    // wheel takes it when the queue changes next.
    await press('ArrowDown', row(ITEMS - 1));
    await wheelTo(5000 * PITCH);
    const before = (await shown(d)).scrollTop;
    await d.emit('window:drop', { paths: ['/videos/late.mp4'] });
    await expect.poll(() => d.cards().first().getAttribute('aria-setsize')).toBe(String(ITEMS + 1));
    expect((await shown(d)).scrollTop).toBe(before);
    await press('Home', row(0));
    await expect.poll(async () => (await shown(d)).scrollTop).toBe(0);
    await expectWhole(d, ITEMS + 1, (at) => [...paths, '/videos/late.mp4'][at - 1]);
  });

  it('removed while the person has scrolled elsewhere: the focus goes on without moving the list', async () => {
    const d = await env.open();
    await longQueue(d);
    await d.page.getByLabel('Output Directory').click();
    await d.settle('dialog:open', { value: '/out' });
    await expect.poll(() => d.button(/Start/).isEnabled()).toBe(true);
    await d.button(/Start/).click();
    await d.called('start_batch');
    await d.rule('remove_from_queue', { hold: true });
    await d.button('Clear Queue').focus();
    await d.page.keyboard.press('Tab');
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowRight', 'Enter']) await d.page.keyboard.press(key);
    await d.called('remove_from_queue');
    await scroller(d).evaluate((area) => (area.scrollTop = 6000 * 86));
    await expect.poll(async () => (await shown(d)).inView).toEqual((await shown(d)).due);
    await d.settle('remove_from_queue', { value: null });
    await expect.poll(() => d.card(paths[2]).count()).toBe(0);
    expect(await focusedName(d)).toBe(`Remove ${nameOf(3)}`);
    expect((await shown(d)).scrollTop).toBe(6000 * 86);
  });

  it("a keyboard walk to item 5,000: a screen reader hears each item's name, status, place and reason, also on its buttons", async () => {
    const d = await env.open({ width: 1000, height: 2000 });
    await longQueue(d);
    await d.page.getByLabel('Output Directory').click();
    await d.settle('dialog:open', { value: '/out' });
    await expect.poll(() => d.button(/Start/).isEnabled()).toBe(true);
    await d.button(/Start/).click();
    await d.called('start_batch');
    const reason = 'Not a video Mivora can read';
    await d.emit('file_started', paths[4999]);
    await d.emit('file_done', { input_path: paths[4999], output_path: '/out/x.mp4', status: 'failed', reason });
    await d.emit('file_started', paths[5000]);
    await d.emit('file_done', { input_path: paths[5000], output_path: `/out/PSP_${nameOf(5000)}`, status: 'success' });

    // Page Down to near item 5,000, then Down to it: every press a real key.
    await d.button('Clear Queue').focus();
    await d.page.keyboard.press('Tab');
    const at = () => d.page.evaluate(() => Number(document.activeElement!.getAttribute('aria-posinset')));
    const page = Math.floor((await shown(d)).client / PITCH);
    for (let i = 0; i < Math.floor(4999 / page); i++) await d.page.keyboard.press('PageDown');
    expect(await at()).toBe(1 + Math.floor(4999 / page) * page);
    while ((await at()) < 5000) await d.page.keyboard.press('ArrowDown');
    await expect.poll(async () => (await shown(d)).inView).toContain(5000);

    // What a screen reader is given: the browser's own accessibility tree, each row's
    // place read from the node the tree names.
    const cdp = await d.page.context().newCDPSession(d.page);
    type AXNode = {
      role?: { value: string };
      name?: { value: string };
      description?: { value: string };
      properties?: { name: string; value: { value: unknown } }[];
      backendDOMNodeId?: number;
    };
    const tree = async () => ((await cdp.send('Accessibility.getFullAXTree')) as { nodes: AXNode[] }).nodes;
    const placeOf = async (n: AXNode) => {
      const { object } = await cdp.send('DOM.resolveNode', { backendNodeId: n.backendDOMNodeId! });
      const { result } = await cdp.send('Runtime.callFunctionOn', {
        objectId: object.objectId!,
        functionDeclaration: 'function () { const row = this.closest("[role=row]"); return [row.ariaPosInSet, row.ariaSetSize, row.querySelectorAll("[title]")[1].textContent]; }',
        returnByValue: true,
      });
      return result.value as [string, string, string];
    };
    const focusedNode = async () => {
      const found = (await tree()).filter(
        (n) => n.role?.value !== 'RootWebArea' && n.properties?.some((p) => p.name === 'focused' && p.value.value === true),
      );
      expect(found.length).toBe(1);
      const [n] = found;
      return { role: n.role?.value, name: n.name?.value, description: n.description?.value ?? '', place: await placeOf(n) };
    };
    const fifthThousand = ['5000', String(ITEMS), paths[4999]];
    expect(await focusedNode()).toEqual({ role: 'row', name: `${nameOf(4999)}, Failed`, description: reason, place: fifthThousand });
    await d.page.keyboard.press('ArrowRight');
    expect(await focusedNode()).toEqual({
      role: 'button',
      name: `Remove ${nameOf(4999)}`,
      description: `Failed ${reason}`,
      place: fifthThousand,
    });
    await d.page.keyboard.press('ArrowDown');
    await d.page.keyboard.press('ArrowRight');
    expect(await focusedNode()).toMatchObject({ role: 'button', name: `Show ${nameOf(5000)} in folder`, description: 'Done' });
    await d.page.keyboard.press('Enter');
    expect((await d.called('opener:reveal_item_in_dir')).args).toEqual({ path: `/out/PSP_${nameOf(5000)}` });

    const nodes = await tree();
    expect(nodes.filter((n) => n.role?.value === 'treegrid').map((n) => n.name?.value)).toEqual(['Queue']);
    const rows = nodes.filter((n) => n.role?.value === 'row');
    const places = await Promise.all(rows.map(placeOf));
    expect(places.length).toBe((await shown(d)).cards.length);
    for (const [at, of, path] of places) expect([of, path]).toEqual([String(ITEMS), paths[Number(at) - 1]]);
    expect(places.map(([at]) => Number(at))).toEqual(expect.arrayContaining([4999, 5000, 5001]));
    await d.screenshot('long-queue-keyboard-5000');
    expect(await d.accessibilityViolations()).toEqual([]);
  });
});
