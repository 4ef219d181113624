// The page's layout and visual design at the window's sizes, with screenshots to look at.
import { describe, expect, it } from 'vitest';
import { outputDir, rgb, useBrowser, type Driver } from './harness.ts';

const env = useBrowser();

function box(d: Driver, selector: string) {
  return d.page.locator(selector).first().evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
  });
}

function style(d: Driver, selector: string, ...properties: string[]) {
  return d.page
    .locator(selector)
    .first()
    .evaluate((e, props) => {
      const s = getComputedStyle(e);
      return Object.fromEntries(props.map((p) => [p, s.getPropertyValue(p)]));
    }, properties);
}

describe('the first look at 1000 x 720', () => {
  it('shows the idle page: texts, colours, type, controls and the empty hint', async () => {
    const d = await env.open({ width: 1000, height: 720 });
    await d.screenshot('idle-1000x720');

    expect(await style(d, 'body', 'margin')).toEqual({ margin: '0px' });
    expect(await style(d, '#root > div', 'background-color', 'color')).toEqual({
      'background-color': rgb('#0a0a0a'),
      color: rgb('#e5e5e5'),
    });
    expect((await box(d, '#root > div')).height).toBe(720);
    expect(await style(d, 'main', 'max-width', 'padding', 'height')).toEqual({ 'max-width': '1024px', padding: '24px', height: '720px' });
    expect(await style(d, 'h1', 'color', 'font-size', 'line-height', 'font-weight', 'letter-spacing')).toEqual({
      color: rgb('#ffffff'),
      'font-size': '30px',
      'line-height': '36px',
      'font-weight': '700',
      'letter-spacing': '-0.75px',
    });
    expect((await style(d, 'h1', 'font-family'))['font-family']).toMatch(/^ui-sans-serif, system-ui, sans-serif/);
    expect(await d.page.locator('header p').textContent()).toBe('High-performance batch video converter.');
    expect(await style(d, 'header', 'border-bottom-color', 'padding-bottom', 'margin-bottom')).toEqual({
      'border-bottom-color': rgb('#262626'),
      'padding-bottom': '16px',
      'margin-bottom': '24px',
    });
    expect(await d.status().textContent()).toBe('Ready.');
    expect(await style(d, '[role=status]', 'color', 'font-weight', 'animation-name')).toEqual({
      color: rgb('#d4d4d4'),
      'font-weight': '500',
      'animation-name': 'none',
    });
    expect(await d.page.locator('label[for=target]').innerText()).toBe('TARGET');
    expect(await style(d, 'label[for=target]', 'color', 'letter-spacing', 'margin-bottom')).toEqual({
      color: rgb('#737373'),
      'letter-spacing': '0.6px',
      'margin-bottom': '6px',
    });

    expect(await d.page.getByLabel('Target').inputValue()).toBe('PSP');
    expect(await d.page.locator('#target option').allTextContents()).toEqual(['PSP', 'PS Vita', 'PS3']);
    expect(await style(d, '#target', 'appearance', 'background-color', 'border-radius', 'padding', 'color')).toEqual({
      appearance: 'none',
      'background-color': rgb('#171717'),
      'border-radius': '8px',
      padding: '10px 12px',
      color: rgb('#ffffff'),
    });
    expect(await d.page.getByLabel('Output Directory').getAttribute('placeholder')).toBe('Select destination...');
    expect(await style(d, '#output-dir', 'cursor', 'color')).toEqual({ cursor: 'default', color: rgb('#d4d4d4') });

    const start = d.button(/Start/);
    expect(await start.isDisabled()).toBe(true);
    expect(await style(d, 'main section > div:nth-child(3) button', 'background-color', 'opacity', 'cursor', 'font-weight')).toEqual({
      'background-color': rgb('#4f46e5'),
      opacity: '0.5',
      cursor: 'not-allowed',
      'font-weight': '700',
    });
    expect(await d.button('Clear Queue').isDisabled()).toBe(true);
    expect(await d.button('Add Files').isEnabled()).toBe(true);

    const hint = d.page.getByRole('button', { name: /Drag & drop video files here/ });
    expect(await hint.innerText()).toBe('Drag & drop video files here\nor click to browse');
    const list = await box(d, '.custom-scrollbar');
    const hintBox = await hint.boundingBox();
    expect([hintBox!.x - list.x, hintBox!.y - list.y]).toEqual([9, 9]); // 8 inset inside the 1 px border
    expect(await style(d, '.custom-scrollbar > button', 'border-style', 'border-width', 'border-color', 'cursor')).toEqual({
      'border-style': 'dashed',
      'border-width': '2px',
      'border-color': rgb('#262626'),
      cursor: 'pointer',
    });
    expect(await d.page.locator('.custom-scrollbar svg').getAttribute('width')).toBe('32');
    expect(await d.button('Click here to connect with me!').isVisible()).toBe(true);
    expect(await d.page.title()).toBe('Mivora');
  });

  it('puts the three controls in one row of 3, 7 and 2 columns, and the footer at the bottom', async () => {
    const d = await env.open({ width: 1000, height: 720 });
    const [target, output, start] = await Promise.all(
      ['main section > div:nth-child(1)', 'main section > div:nth-child(2)', 'main section > div:nth-child(3)'].map((s) => box(d, s)),
    );
    expect(new Set([target.y, output.y, start.y]).size).toBe(1);
    const column = (952 - 11 * 16) / 12;
    const span = (n: number) => Math.round(n * column + (n - 1) * 16);
    expect([target.width, output.width, start.width]).toEqual([span(3), span(7), span(2)]);
    const footer = await box(d, 'footer');
    expect(footer.y + footer.height).toBe(720 - 24);
  });
});

describe('narrow and crowded', () => {
  it('below 768 px the controls stack; header and toolbar keep their rows', async () => {
    const d = await env.open({ width: 700, height: 720 });
    await d.drop(['/v/a.mp4']);
    await d.screenshot('narrow-700x720');
    const [target, output, start] = await Promise.all(
      ['main section > div:nth-child(1)', 'main section > div:nth-child(2)', 'main section > div:nth-child(3)'].map((s) => box(d, s)),
    );
    expect(target.y).toBeLessThan(output.y);
    expect(output.y).toBeLessThan(start.y);
    expect(output.y - (target.y + target.height)).toBe(16);
    expect([target.width, output.width, start.width]).toEqual([652, 652, 652]);
    const [title, status] = await Promise.all([box(d, 'h1'), box(d, '[role=status]')]);
    expect(status.x).toBeGreaterThan(title.x + title.width);
    const [add, clear] = await Promise.all([d.button('Add Files').boundingBox(), d.button('Clear Queue').boundingBox()]);
    expect(add!.y).toBe(clear!.y);
  });

  it('a long name and path are cut with an ellipsis, in full as a tooltip; the status and button keep their size', async () => {
    const d = await env.open({ width: 1000, height: 720 });
    const long = '/media/' + 'a-very-long-folder-name/'.repeat(8) + 'an-extremely-long-video-file-name-'.repeat(5) + 'end.mkv';
    await d.drop([long, '/v/short.mp4']);
    await d.screenshot('long-name');
    const name = d.card(long).getByTitle(long.split('/').pop()!, { exact: true });
    expect(await name.evaluate((e) => [getComputedStyle(e).textOverflow, getComputedStyle(e).whiteSpace, e.scrollWidth > e.clientWidth])).toEqual([
      'ellipsis',
      'nowrap',
      true,
    ]);
    const path = d.card(long).getByTitle(long, { exact: true });
    expect(await path.evaluate((e) => e.scrollWidth > e.clientWidth)).toBe(true);
    const remove = await d.card(long).getByTitle('Remove item').boundingBox();
    expect([remove!.width, remove!.height]).toEqual([32, 32]);
    const [longCard, shortCard] = await Promise.all([d.card(long).boundingBox(), d.card('/v/short.mp4').boundingBox()]);
    expect(longCard!.height).toBe(shortCard!.height);
    const [longWord, shortWord] = await Promise.all(
      [long, '/v/short.mp4'].map((p) => d.card(p).locator('.text-right').boundingBox()),
    );
    expect(longWord!.x).toBe(shortWord!.x);
  });

  it('with many items only the list scrolls', async () => {
    const d = await env.open({ width: 1000, height: 720 });
    await d.drop(Array.from({ length: 60 }, (_, i) => `/videos/clip-${String(i).padStart(2, '0')}.mp4`));
    const before = await Promise.all([box(d, 'header'), box(d, 'footer'), box(d, 'main section')]);
    const scrolled = await d.page.locator('.custom-scrollbar').evaluate((list) => {
      list.scrollTop = 2000;
      return { list: list.scrollHeight > list.clientHeight, top: list.scrollTop, page: document.documentElement.scrollHeight };
    });
    expect(scrolled).toEqual({ list: true, top: 2000, page: 720 });
    await d.screenshot('many-items-scrolled');
    expect(await Promise.all([box(d, 'header'), box(d, 'footer'), box(d, 'main section')])).toEqual(before);
    expect(await style(d, '.custom-scrollbar', 'overflow-y')).toEqual({ 'overflow-y': 'auto' });
  });
});

describe('under the pointer and in focus', () => {
  it('Start glows, cards and buttons change colour, the select shows its focus ring', async () => {
    const d = await env.open({ width: 1000, height: 720 });
    await d.drop(['/v/a.mp4']);
    // Each change runs a 150 ms transition: poll until it has arrived.
    const start = 'main section > div:nth-child(3) button';
    await d.button(/Start/).hover();
    await expect.poll(() => style(d, start, 'background-color')).toEqual({ 'background-color': rgb('#6366f1') });
    await expect.poll(async () => (await style(d, start, 'box-shadow'))['box-shadow']).toContain('rgba(99, 102, 241, 0.4) 0px 0px 15px 0px');
    await d.page.screenshot({ path: `${outputDir}hover-start.png` });

    await d.card('/v/a.mp4').getByTitle('Remove item').hover();
    await expect.poll(() => style(d, 'button[title="Remove item"]', 'background-color', 'color')).toEqual({
      'background-color': rgb('#ef44441a'),
      color: rgb('#f87171'),
    });
    await expect.poll(() => style(d, '[aria-label=Queue] > *', 'border-color')).toEqual({ 'border-color': rgb('#404040') });

    await d.button('Add Files').hover();
    await expect.poll(() => style(d, 'main > div.mb-4 button', 'background-color', 'color')).toEqual({
      'background-color': rgb('#262626'),
      color: rgb('#ffffff'),
    });

    await d.page.getByLabel('Target').focus();
    await expect.poll(() => style(d, '#target', 'border-color')).toEqual({ 'border-color': rgb('#6366f1') });
    const focused = await style(d, '#target', 'box-shadow', 'outline-style');
    expect(focused['box-shadow']).toContain('rgb(99, 102, 241) 0px 0px 0px 1px');
    expect(focused['outline-style']).toBe('none');
  });

  it('while running: a disabled Start has no glow, the running fill shimmers, the status pulses', async () => {
    const d = await env.open({ width: 1000, height: 720 });
    await d.drop(['/v/a.mp4', '/v/b.mp4']);
    await d.page.getByLabel('Output Directory').click();
    await d.settle('dialog:open', { value: '/out' });
    await expect.poll(() => d.button(/Start/).isEnabled()).toBe(true);
    await d.button(/Start/).click();
    await d.emit('file_started', '/v/a.mp4');
    await d.emit('progress', { input_path: '/v/a.mp4', percent: 55 });
    // Progress shows on the motion's next beat.
    await expect.poll(async () => (await d.cardView('/v/a.mp4')).word).toBe('Running 55%');
    // Straight to the disabled button: the pointer is over it all the same.
    const converting = (await d.button('Converting...').boundingBox())!;
    await d.page.mouse.move(converting.x + 20, converting.y + 10);
    await expect.poll(() => style(d, 'main section > div:nth-child(3) button', 'background-color')).toEqual({
      'background-color': rgb('#6366f1'),
    });
    await d.page.screenshot({ path: `${outputDir}running-1000x720.png` });

    const startStyle = await style(d, 'main section > div:nth-child(3) button', 'box-shadow', 'opacity', 'background-color');
    expect(startStyle['box-shadow']).not.toContain('15px');
    expect(startStyle.opacity).toBe('0.5');
    expect(startStyle['background-color']).toBe(rgb('#6366f1'));
    // The motion itself (its beat, reduced motion, a hidden window) is motion.test.ts's.
    const motion = (selector: string) => d.page.locator(selector).first().evaluate((e) => (e as HTMLElement).dataset.motion);
    expect(await motion('[role=progressbar] > div > div')).toBe('shimmer');
    // The running fill follows each event at once; the others slide over 300 ms.
    expect(await style(d, '[aria-label=Queue] > *:nth-child(2) [role=progressbar]', 'transition-property', 'transition-duration', 'transition-timing-function')).toEqual({
      'transition-property': 'transform, background-color',
      'transition-duration': '0.3s',
      'transition-timing-function': 'cubic-bezier(0, 0, 0.2, 1)',
    });
    expect(await style(d, '[role=progressbar]', 'transition-duration')).toEqual({ 'transition-duration': '0s' });
    // The status word keeps its place at the top of the row, with or without an ETA line.
    const wordOffset = (path: string) =>
      d.card(path).evaluate((li) => li.querySelector('.text-right')!.getBoundingClientRect().top - li.getBoundingClientRect().top);
    expect((await d.cardView('/v/a.mp4')).eta).toMatch(/^ETA: /);
    expect(await wordOffset('/v/a.mp4')).toBe(13);
    expect(await wordOffset('/v/b.mp4')).toBe(13);
    expect(await motion('[role=status]')).toBe('pulse');
  });
});

/**
 * The cards that exist, in queue order: each one's height, and the space from each
 * to the next one in the queue; and the root font size.
 */
function cardGeometry(d: Driver) {
  return d.page.locator('[aria-label="Queue"]').evaluate((list) => {
    const cards = [...list.children]
      .map((card) => ({ at: Number(card.getAttribute('aria-posinset')), box: card.getBoundingClientRect() }))
      .sort((a, b) => a.at - b.at);
    // To a tenth of a pixel: layout rounds to 1/64.
    const px = (n: number) => Math.round(n * 10) / 10;
    const gaps = cards.slice(1).flatMap((card, i) => (card.at === cards[i].at + 1 ? [px(card.box.top - cards[i].box.bottom)] : []));
    return {
      rem: parseFloat(getComputedStyle(document.documentElement).fontSize),
      heights: [...new Set(cards.map((card) => px(card.box.height)))],
      gaps: [...new Set(gaps)],
      count: cards.length,
    };
  });
}

describe('at any font size and window size', () => {
  it('cards follow the default font size, also when it changes, and never overlap: 20, 24 and 16 px', async () => {
    const d = await env.open({ width: 1000, height: 720 });
    const cdp = await d.page.context().newCDPSession(d.page);
    const fontSize = (px: number) => cdp.send('Page.setFontSizes', { fontSizes: { standard: px, fixed: 13 } });
    await fontSize(20);
    const files = Array.from({ length: 40 }, (_, i) => `/videos/clip-${String(i).padStart(2, '0')}.mp4`);
    await d.drop(files);
    // One card of each kind: done (with its second button), failed with a reason, running with an estimate.
    await d.page.getByLabel('Output Directory').click();
    await d.settle('dialog:open', { value: '/out' });
    await d.button(/Start/).click();
    await d.page.clock.setFixedTime(1_000_000);
    await d.emit('file_done', { input_path: files[0], output_path: '/out/PSP_clip-00.mp4', status: 'success' });
    await d.emit('file_done', { input_path: files[1], output_path: null, status: 'failed', reason: 'Not a video Mivora can read' });
    await d.emit('file_started', files[2]);
    await d.page.clock.setFixedTime(1_030_000);
    await d.emit('progress', { input_path: files[2], percent: 25 });
    await expect.poll(async () => (await d.cardView(files[2])).eta).toBe('ETA: 1:30');

    for (const px of [20, 24, 16]) {
      await fontSize(px);
      // A card is 4.75rem and its borders high, 0.5rem from the next.
      await expect.poll(() => cardGeometry(d)).toMatchObject({ rem: px, heights: [4.75 * px + 2], gaps: [px / 2] });
      await d.screenshot(`font-${px}px`);
      // Placed by index further down too.
      await d.page.locator('.custom-scrollbar').evaluate((area) => (area.scrollTop = area.scrollHeight / 2));
      await expect.poll(() => cardGeometry(d)).toMatchObject({ heights: [4.75 * px + 2], gaps: [px / 2] });
      const list = await d.page.locator('[aria-label="Queue"]').evaluate((e) => e.getBoundingClientRect().height);
      // To within a pixel over the 40 cards: a measured card is a 1/64 px short of its rem.
      expect(Math.abs(list - (40 * (5.25 * px + 2) + px / 2))).toBeLessThan(1);
      await d.page.locator('.custom-scrollbar').evaluate((area) => (area.scrollTop = 0));
    }
  });

  it('in a window too short for the page, the page scrolls and the list keeps room for two cards', async () => {
    const d = await env.open({ width: 1000, height: 330 });
    await d.drop(Array.from({ length: 12 }, (_, i) => `/videos/clip-${i}.mp4`));
    const view = () =>
      d.page.evaluate(() => {
        const area = document.querySelector('.custom-scrollbar')!;
        const cards = [...area.querySelectorAll('[role=row]')].map((c) => c.getBoundingClientRect());
        const shown = area.getBoundingClientRect();
        const whole = cards.filter((c) => c.top >= shown.top && c.bottom <= shown.bottom && c.bottom <= innerHeight);
        return { page: document.documentElement.scrollHeight, list: area.clientHeight, whole: whole.length };
      });
    const short = await view();
    expect(short.page).toBeGreaterThan(330);
    // Two cards of 78 px, 8 px apart, with the list's padding of 8 px.
    expect(short.list).toBe(180);
    await d.page.mouse.move(500, 100);
    await d.page.mouse.wheel(0, 1000);
    await expect.poll(async () => (await view()).whole).toBe(2);
    await d.screenshot('short-1000x330');

    // The least height that shows the page whole, with the controls in one row and
    // stacked: there, nothing scrolls but the list.
    // At 480 px wide nothing is cut off at the side either.
    for (const width of [1000, 700, 480]) {
      await d.page.setViewportSize({ width, height: 200 });
      const least = (await view()).page;
      await d.page.setViewportSize({ width, height: least });
      expect(await view()).toEqual({ page: least, list: 180, whole: 2 });
      expect(await d.page.evaluate(() => document.documentElement.scrollWidth)).toBe(width);
      console.log(`the page whole at ${width} px wide: at least ${least} px high`);
      await d.screenshot(`least-${width}x${least}`);
    }
  });
});
