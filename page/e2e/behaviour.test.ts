// The page's behaviour against the fake host: what it sends, what it shows.
import { describe, expect, it } from 'vitest';
import { fakeHostScript } from './browser.mjs';
import { rgb, useBrowser, type Driver } from './harness.ts';

const env = useBrowser();

const VIDEO_FILTER = [{ name: 'Video', extensions: ['mp4', 'mkv', 'avi', 'mov', 'flv', 'wmv'] }];

async function paths(d: Driver) {
  return d.cards().evaluateAll((cards) => cards.map((c) => c.querySelectorAll('[title]')[1].textContent));
}

async function chooseFolder(d: Driver, folder: string) {
  await d.page.getByLabel('Output Directory').click();
  await d.settle('dialog:open', { value: folder });
  await expect.poll(() => d.page.getByLabel('Output Directory').inputValue()).toBe(folder);
}

/** A running batch over `files`, started from an idle page. */
async function startBatch(d: Driver, files: string[]) {
  if (files.length > 0) await d.drop(files);
  await chooseFolder(d, '/out');
  await d.button(/Start/).click();
  await d.called('start_batch');
}

describe('adding files', () => {
  it('through the chooser: the Video filter, many paths, one path, cancel, duplicates', async () => {
    const d = await env.open();
    await d.button('Add Files').click();
    expect(await d.called('dialog:open')).toEqual({ cmd: 'dialog:open', args: { multiple: true, filters: VIDEO_FILTER } });
    await d.settle('dialog:open', { value: ['C:\\v\\b.mkv', '/v/a.mp4'] });
    await expect.poll(() => paths(d)).toEqual(['C:\\v\\b.mkv', '/v/a.mp4']);

    await d.button('Add Files').click();
    await d.settle('dialog:open', { value: null });
    await d.button('Add Files').click();
    await d.settle('dialog:open', { value: '/v/c.avi' });
    await d.button('Add Files').click();
    await d.settle('dialog:open', { value: ['/v/a.mp4', '/v/A.mp4', '/v/d.mov', '/v/d.mov'] });
    await expect.poll(() => paths(d)).toEqual(['C:\\v\\b.mkv', '/v/a.mp4', '/v/c.avi', '/v/A.mp4', '/v/d.mov']);
    expect((await d.cardView('C:\\v\\b.mkv')).name).toBe('b.mkv');
    expect(await d.status().textContent()).toBe('Ready.');
  });

  it('by drop, anything dropped, without duplicates; dragging alone changes nothing', async () => {
    const d = await env.open();
    await d.emit('window:drag-enter', { paths: ['/v/x.mp4'], position: { x: 1, y: 1 } });
    await d.emit('window:drag-over', { position: { x: 5, y: 5 } });
    await d.emit('window:drag-leave');
    await d.drop(['/v/a.mp4', '/v/folder/', '/v/notes.txt', '/v/a.mp4']);
    await d.drop(['/v/notes.txt', '/v/b.mp4']);
    expect(await paths(d)).toEqual(['/v/a.mp4', '/v/folder/', '/v/notes.txt', '/v/b.mp4']);
    expect((await d.cardView('/v/folder/')).name).toBe('/v/folder/');
  });

  it('a drop the host cut short, or a folder without videos, says so in the status line', async () => {
    const d = await env.open();
    const many = Array.from({ length: 10_000 }, (_, i) => `/season/ep${i + 1}.mkv`);
    await d.emit('window:drop', { paths: many, left_out: 2345 });
    await expect.poll(() => d.status().textContent()).toBe('10,000 files added; 2,345 more were left out (at most 10,000 per drop).');
    expect(await d.cards().first().getAttribute('aria-setsize')).toBe('10000');
    await d.button('Clear Queue').click();
    await d.drop(['/v/a.mp4']);
    expect(await d.status().textContent()).toBe('10,000 files added; 2,345 more were left out (at most 10,000 per drop).');
    await d.emit('window:drop', { paths: [], empty_folders: ['/media/Holiday 2025/'] });
    await expect.poll(() => d.status().textContent()).toBe('No video files in Holiday 2025.');
    await d.emit('window:drop', { paths: ['/v/b.mp4'], empty_folders: ['C:\\Videos\\Raw', '/x/Old'] });
    await expect.poll(() => d.status().textContent()).toBe('No video files in Raw and Old.');
    expect(await paths(d)).toEqual(['/v/a.mp4', '/v/b.mp4']);
  });

  it('dropped during a batch: queued, not sent, and sent alone with the next Start', async () => {
    const d = await env.open();
    await startBatch(d, ['/v/a.mp4']);
    await d.drop(['/v/a.mp4', '/v/late.mp4']);
    expect((await d.cardView('/v/late.mp4')).word).toBe('Queued');
    expect(await d.button(/Start|Converting/).isDisabled()).toBe(true);

    await d.emit('file_started', '/v/a.mp4');
    await d.emit('file_done', { input_path: '/v/a.mp4', output_path: '/out/x.mp4', status: 'success' });
    await d.emit('batch_done', null);
    await expect.poll(() => d.status().textContent()).toBe('Batch complete.');
    await d.button(/Start/).click();
    expect((await d.called('start_batch', 2)).args).toEqual({ files: ['/v/late.mp4'], outputDir: '/out', preset: 'PSP' });
  });

  it('drops and events that arrive while a chooser is open are kept when it answers', async () => {
    const d = await env.open();
    await d.drop(['/v/a.mp4']);
    await d.button('Add Files').click();
    await d.called('dialog:open');
    await d.drop(['/v/b.mp4']);
    await d.settle('dialog:open', { value: ['/v/c.mp4', '/v/b.mp4'] });
    await expect.poll(() => paths(d)).toEqual(['/v/a.mp4', '/v/b.mp4', '/v/c.mp4']);

    await startBatch(d, []);
    await d.page.getByLabel('Output Directory').click();
    await d.called('dialog:open', 3);
    await d.emit('file_started', '/v/a.mp4');
    await d.drop(['/v/d.mp4']);
    await d.settle('dialog:open', { value: '/elsewhere' });
    await expect.poll(() => d.page.getByLabel('Output Directory').inputValue()).toBe('/elsewhere');
    expect((await d.cardView('/v/a.mp4')).word).toBe('Running 0%');
    expect(await paths(d)).toEqual(['/v/a.mp4', '/v/b.mp4', '/v/c.mp4', '/v/d.mp4']);
  });

  it('the empty list opens the chooser, also during a batch once every item is removed', async () => {
    const d = await env.open();
    await d.page.getByText('Drag & drop video files here').click();
    await d.settle('dialog:open', { value: ['/v/a.mp4'] });
    await startBatch(d, []);
    await d.card('/v/a.mp4').getByTitle('Remove item').click();
    await expect.poll(() => d.cards().count()).toBe(0);
    expect(await d.button('Add Files').isDisabled()).toBe(true);
    await d.page.getByText('or click to browse').click();
    expect((await d.called('dialog:open', 3)).args).toEqual({ multiple: true, filters: VIDEO_FILTER });
  });
});

describe('Start', () => {
  it('is disabled with nothing queued; without a folder it asks for one and sends nothing', async () => {
    const d = await env.open();
    expect(await d.button(/Start/).isDisabled()).toBe(true);
    await d.drop(['/v/a.mp4']);
    expect(await d.button(/Start/).isEnabled()).toBe(true);
    await d.button(/Start/).click();
    await expect.poll(() => d.status().textContent()).toBe('Please choose an output folder first.');
    expect(await d.commands()).not.toContain('start_batch');

    await chooseFolder(d, '/out');
    await d.button(/Start/).click();
    await d.emit('file_done', { input_path: '/v/a.mp4', output_path: null, status: 'failed' });
    await d.emit('batch_done', null);
    await expect.poll(() => d.status().textContent()).toBe('Batch complete.');
    expect(await d.button(/Start/).isDisabled()).toBe(true);
  });

  it('sends the queued paths in order with the folder and target, and locks the controls', async () => {
    const d = await env.open();
    await startBatch(d, ['/v/b.mp4']);
    await d.emit('file_done', { input_path: '/v/b.mp4', output_path: null, status: 'failed' });
    await d.emit('batch_done', null);
    await d.drop(['/v/a.mp4', '/v/c.mp4']);
    await d.page.getByLabel('Target').selectOption('PS Vita');
    await chooseFolder(d, 'D:\\out');
    await d.rule('start_batch', { hold: true });
    await d.button(/Start/).click();

    expect((await d.called('start_batch', 2)).args).toEqual({ files: ['/v/a.mp4', '/v/c.mp4'], outputDir: 'D:\\out', preset: 'PS Vita' });
    await expect.poll(() => d.status().textContent()).toBe('Converting...');
    const start = d.button('Converting...');
    expect(await start.isDisabled()).toBe(true);
    for (const locked of [d.page.getByLabel('Target'), d.button('Choose output folder'), d.button('Add Files'), d.button('Clear Queue')]) {
      expect(await locked.isDisabled()).toBe(true);
    }
    expect(await d.status().evaluate((e) => [getComputedStyle(e).color, (e as HTMLElement).dataset.motion])).toEqual([
      rgb('#818cf8'),
      'pulse',
    ]);

    // The output field still chooses a folder; it counts from the next Start.
    await d.page.getByLabel('Output Directory').click();
    await d.settle('dialog:open', { value: '/elsewhere' });
    await expect.poll(() => d.page.getByLabel('Output Directory').inputValue()).toBe('/elsewhere');
    await d.settle('start_batch', { value: null });
    expect(await d.status().textContent()).toBe('Converting...');
  });

  it('a failed start shows the error and unlocks the page', async () => {
    const d = await env.open();
    await d.rule('start_batch', { error: 'invalid args `files` for command `start_batch`: boom' });
    await startBatch(d, ['/v/a.mp4']);
    await expect.poll(() => d.status().textContent()).toBe('Start failed: invalid args `files` for command `start_batch`: boom');
    expect(await d.button(/Start/).isEnabled()).toBe(true);
    expect(await d.button('Add Files').isEnabled()).toBe(true);
    expect(await d.status().evaluate((e) => getComputedStyle(e).color)).toBe(rgb('#d4d4d4'));
  });
});

describe('a batch followed through its events', () => {
  it('shows statuses, percents, the estimate, colours and bar widths', async () => {
    const d = await env.open();
    const files = ['/v/done.mp4', '/v/failed.mp4', '/v/canceled.mp4', '/v/never.mp4'];
    await d.page.clock.setFixedTime(1_000_000);
    await startBatch(d, files);

    await d.emit('file_started', files[0]);
    await expect.poll(async () => (await d.cardView(files[0])).word).toBe('Running 0%');
    expect((await d.cardView(files[0])).eta).toBeNull();
    await d.page.clock.setFixedTime(1_030_000);
    await d.emit('progress', { input_path: files[0], percent: 25 });
    await expect.poll(() => d.cardView(files[0])).toMatchObject({ word: 'Running 25%', eta: 'ETA: 1:30', width: '25%', shimmer: true });
    await d.emit('progress', { input_path: files[0], percent: 42.5 });
    await expect.poll(async () => (await d.cardView(files[0])).word).toBe('Running 43%');
    await d.screenshot('batch-running');
    await d.emit('file_done', { input_path: files[0], output_path: '/out/a.mp4', status: 'success' });

    await d.emit('file_started', files[1]);
    await d.emit('progress', { input_path: files[1], percent: 61.2 });
    await d.emit('file_done', { input_path: files[1], output_path: '/out/b.mp4', status: 'failed' });
    await d.emit('file_started', files[2]);
    await d.emit('progress', { input_path: files[2], percent: 150 });
    await d.emit('progress', { input_path: files[2], percent: 12.4 });
    await d.emit('file_done', { input_path: files[2], output_path: '/out/c.mp4', status: 'canceled' });
    await d.emit('progress', { input_path: '/v/unknown.mp4', percent: 50 });
    await d.emit('batch_done', null);

    await expect.poll(() => d.status().textContent()).toBe('Batch complete.');
    const expected = [
      { word: 'Done', wordColour: rgb('#34d399'), width: '100%', fillColour: rgb('#10b981') },
      { word: 'Failed', wordColour: rgb('#f87171'), width: '61%', fillColour: rgb('#ef4444') },
      { word: 'Canceled', wordColour: rgb('#f87171'), width: '12%', fillColour: rgb('#ef4444') },
      { word: 'Queued', wordColour: rgb('#737373'), width: '0%', fillColour: rgb('#6366f1') },
    ];
    // Polled: the fill's colour changes over a 300 ms transition.
    for (const [i, path] of files.entries()) {
      await expect.poll(() => d.cardView(path)).toMatchObject({ ...expected[i], eta: null, shimmer: false });
    }
    expect(await d.cards().count()).toBe(4);
    expect(await d.button(/Start/).isEnabled()).toBe(true);
    expect(await d.button('Clear Queue').isEnabled()).toBe(true);
    await d.screenshot('batch-complete');
  });

  it('a failed card says why, in the place of the estimate and as its accessible description', async () => {
    const d = await env.open({ width: 700, height: 720 });
    const files = ['/v/text.mp4', '/v/pixel.gif', '/v/ok.mp4', '/v/stopped.mp4'];
    await startBatch(d, files);
    for (const [path, status, reason] of [
      [files[0], 'failed', 'Not a video Mivora can read'],
      [files[1], 'failed', 'A reason far longer than the room beside the status word, as a future encoder might give'],
      [files[2], 'success', undefined],
      [files[3], 'canceled', undefined],
    ]) {
      await d.emit('file_started', path);
      await d.emit('file_done', { input_path: path, output_path: '/out/x.mp4', status, ...(reason ? { reason } : {}) });
    }
    await d.emit('batch_done', null);
    await expect.poll(() => d.cardView(files[0])).toMatchObject({
      word: 'Failed',
      eta: null,
      reason: { text: 'Not a video Mivora can read', title: 'Not a video Mivora can read', cutShort: false },
    });
    const long = (await d.cardView(files[1])).reason!;
    expect(long.text).toBe(long.title);
    expect(long.cutShort).toBe(true);
    for (const path of files.slice(2)) expect((await d.cardView(path)).reason).toBeNull();
    // What a screen reader is given: the browser's own accessibility tree.
    const cdp = await d.page.context().newCDPSession(d.page);
    const { nodes } = (await cdp.send('Accessibility.getFullAXTree')) as {
      nodes: { role?: { value: string }; description?: { value: string } }[];
    };
    const descriptions = nodes.filter((n) => n.role?.value === 'row').map((n) => n.description?.value ?? '');
    expect(descriptions).toEqual(['Not a video Mivora can read', long.text, '', '']);
    // The status word keeps its place above the reason.
    const wordOffset = await d.card(files[0]).evaluate(
      (li) => li.querySelector('.text-right')!.getBoundingClientRect().top - li.getBoundingClientRect().top,
    );
    expect(wordOffset).toBe(13);
    await d.screenshot('failed-reasons-700x720');
  });

  it('a running item with an estimate of 0 shows ETA 0:00', async () => {
    const d = await env.open();
    await d.page.clock.setFixedTime(5_000);
    await startBatch(d, ['/v/a.mp4']);
    await d.emit('file_started', '/v/a.mp4');
    await d.page.clock.setFixedTime(9_000);
    await d.emit('progress', { input_path: '/v/a.mp4', percent: 100 });
    await expect.poll(() => d.cardView('/v/a.mp4')).toMatchObject({ word: 'Running 100%', eta: 'ETA: 0:00' });
  });

  it('an event for one item changes that one card only', async () => {
    const d = await env.open();
    const files = Array.from({ length: 300 }, (_, i) => `/v/clip-${i}.mp4`);
    await startBatch(d, files);
    await d.page.locator('.custom-scrollbar').evaluate((area) => (area.scrollTop = 150 * 86));
    await expect.poll(() => d.card(files[150]).count()).toBe(1);
    // Every DOM change under the list, recorded as the path of the card it fell in.
    await d.page.evaluate(() => {
      const list = document.querySelector('[aria-label="Queue"]')!;
      const seen: string[] = [];
      const where = (node: Node) => {
        const card = (node instanceof Element ? node : node.parentElement)?.closest('[aria-posinset]');
        return card?.querySelectorAll('[title]')[1]?.textContent ?? 'outside any card';
      };
      const observer = new MutationObserver((records) => records.forEach((r) => seen.push(where(r.target))));
      observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
      (window as unknown as { __changed: () => string[] }).__changed = () => {
        observer.takeRecords().forEach((r) => seen.push(where(r.target)));
        return seen.splice(0);
      };
    });
    const changed = () => d.page.evaluate(() => (window as unknown as { __changed: () => string[] }).__changed());
    for (const [event, payload, word] of [
      ['file_started', files[150], 'Running 0%'],
      ['progress', { input_path: files[150], percent: 40 }, 'Running 40%'],
      ['file_done', { input_path: files[150], output_path: null, status: 'failed' }, 'Failed'],
    ] as const) {
      await d.emit(event, payload);
      await expect.poll(async () => (await d.cardView(files[150])).word).toBe(word);
      const where = new Set(await changed());
      expect([...where]).toEqual([files[150]]);
    }
  });
});

describe('Show in folder', () => {
  it('a converted card reveals its output file; other cards and a file without an output have none', async () => {
    const d = await env.open();
    const files = ['/v/done.mp4', '/v/failed.mp4', '/v/canceled.mp4', '/v/running.mp4', '/v/queued.mp4', '/v/nowhere.mp4'];
    await startBatch(d, files);
    await d.emit('file_done', { input_path: files[0], output_path: '/out/PSP_done.mp4', status: 'success' });
    await d.emit('file_done', { input_path: files[1], output_path: '/out/PSP_failed.mp4', status: 'failed' });
    await d.emit('file_done', { input_path: files[2], output_path: '/out/PSP_canceled.mp4', status: 'canceled' });
    await d.emit('file_done', { input_path: files[5], output_path: null, status: 'success' });
    await d.emit('file_started', files[3]);
    await expect.poll(async () => (await d.cardView(files[3])).word).toBe('Running 0%');
    const reveal = d.button('Show done.mp4 in folder');
    expect(await reveal.getAttribute('title')).toBe('Show in folder');
    expect(await d.page.getByTitle('Show in folder').count()).toBe(1);
    // Beside the remove button, the same size.
    const [shown, remove] = await Promise.all([reveal.boundingBox(), d.button('Remove done.mp4').boundingBox()]);
    expect([shown!.width, shown!.height, shown!.y]).toEqual([remove!.width, remove!.height, remove!.y]);
    expect(shown!.x).toBeLessThan(remove!.x);
    await d.screenshot('show-in-folder');

    await reveal.click();
    expect((await d.called('opener:reveal_item_in_dir')).args).toEqual({ path: '/out/PSP_done.mp4' });
    expect(await d.status().textContent()).toBe('Converting...');
    // From the keyboard: the card, then Right to its first button.
    await d.card(files[0]).focus();
    await d.page.keyboard.press('ArrowRight');
    await d.page.keyboard.press('Enter');
    expect((await d.called('opener:reveal_item_in_dir', 2)).args).toEqual({ path: '/out/PSP_done.mp4' });

    await d.rule('opener:reveal_item_in_dir', { error: 'No file manager answered' });
    await d.page.keyboard.press(' ');
    await expect.poll(() => d.status().textContent()).toBe('Show in folder failed: No file manager answered');
    // The same file run again loses its old output until it is done anew.
    await d.emit('file_started', files[0]);
    await expect.poll(() => reveal.count()).toBe(0);
  });
});

describe('removing', () => {
  it('the running item: remove_from_queue, then cancel_current, then the card goes', async () => {
    const d = await env.open();
    await startBatch(d, ['/v/a.mp4', '/v/b.mp4']);
    await d.emit('file_started', '/v/a.mp4');
    await expect.poll(async () => (await d.cardView('/v/a.mp4')).word).toBe('Running 0%');
    await d.rule('remove_from_queue', { hold: true });
    await d.rule('cancel_current', { hold: true });

    await d.card('/v/a.mp4').getByTitle('Remove item').click();
    await d.called('remove_from_queue');
    await d.card('/v/a.mp4').getByTitle('Remove item').click(); // a second click while waiting
    await d.page.waitForTimeout(200);
    expect(await d.commands()).not.toContain('cancel_current'); // not before remove_from_queue has answered
    await d.settle('remove_from_queue', { value: null });
    await d.called('cancel_current');
    await d.card('/v/a.mp4').getByTitle('Remove item').click();
    expect((await d.calls()).slice(-2)).toEqual([
      { cmd: 'remove_from_queue', args: { path: '/v/a.mp4' } },
      { cmd: 'cancel_current', args: {} },
    ]);
    expect(await d.card('/v/a.mp4').count()).toBe(1);
    await d.settle('cancel_current', { value: null });
    await expect.poll(() => d.card('/v/a.mp4').count()).toBe(0);

    await d.emit('file_done', { input_path: '/v/a.mp4', output_path: '/out/a.mp4', status: 'canceled' });
    expect(await paths(d)).toEqual(['/v/b.mp4']);
    // The repeated clicks sent nothing more.
    expect((await d.commands()).filter((c) => c !== 'dialog:open')).toEqual(['start_batch', 'remove_from_queue', 'cancel_current']);
  });

  it('a queued item during a batch sends only remove_from_queue; while idle nothing is sent', async () => {
    const d = await env.open();
    await startBatch(d, ['/v/a.mp4', '/v/b.mp4']);
    await d.card('/v/b.mp4').getByTitle('Remove item').click();
    await expect.poll(() => d.card('/v/b.mp4').count()).toBe(0);
    expect((await d.commands()).filter((c) => c !== 'dialog:open')).toEqual(['start_batch', 'remove_from_queue']);

    await d.emit('batch_done', null);
    await d.card('/v/a.mp4').getByTitle('Remove item').click();
    await expect.poll(() => d.cards().count()).toBe(0);
    expect((await d.commands()).filter((c) => c !== 'dialog:open')).toEqual(['start_batch', 'remove_from_queue']);
  });

  it('files removed and added again during a batch take none of its events and go with the next Start', async () => {
    const d = await env.open();
    await startBatch(d, ['/v/a.mp4', '/v/b.mp4', '/v/c.mp4']);
    await d.emit('file_started', '/v/a.mp4');
    await d.emit('progress', { input_path: '/v/a.mp4', percent: 30 });
    await d.card('/v/b.mp4').getByTitle('Remove item').click();
    await expect.poll(() => d.card('/v/b.mp4').count()).toBe(0);
    await d.card('/v/a.mp4').getByTitle('Remove item').click();
    await expect.poll(() => d.card('/v/a.mp4').count()).toBe(0);
    await d.drop(['/v/b.mp4', '/v/a.mp4']);

    // The worker reports the entries it was sent: a canceled, b skipped, c converted.
    await d.emit('progress', { input_path: '/v/a.mp4', percent: 35 });
    await d.emit('file_done', { input_path: '/v/a.mp4', output_path: '/out/a.mp4', status: 'canceled' });
    await d.emit('file_done', { input_path: '/v/b.mp4', output_path: null, status: 'canceled' });
    await d.emit('file_started', '/v/c.mp4');
    await d.emit('file_done', { input_path: '/v/c.mp4', output_path: '/out/c.mp4', status: 'success' });
    await d.emit('batch_done', null);
    await expect.poll(() => d.status().textContent()).toBe('Batch complete.');
    for (const path of ['/v/a.mp4', '/v/b.mp4']) {
      expect(await d.cardView(path)).toMatchObject({ word: 'Queued', width: '0%', eta: null });
    }
    expect((await d.cardView('/v/c.mp4')).word).toBe('Done');

    await d.button(/Start/).click();
    expect((await d.called('start_batch', 2)).args).toEqual({ files: ['/v/b.mp4', '/v/a.mp4'], outputDir: '/out', preset: 'PSP' });
    await d.emit('file_started', '/v/b.mp4');
    await expect.poll(async () => (await d.cardView('/v/b.mp4')).word).toBe('Running 0%');
  });

  it('Clear Queue empties the list without telling the backend, and the empty hint returns', async () => {
    const d = await env.open();
    await d.drop(['/v/a.mp4', '/v/b.mp4']);
    await d.button('Clear Queue').click();
    await expect.poll(() => d.cards().count()).toBe(0);
    expect(await d.page.getByText('Drag & drop video files here').isVisible()).toBe(true);
    expect(await d.button('Clear Queue').isDisabled()).toBe(true);
    expect(await d.commands()).toEqual([]);

    // From the keyboard, the focus goes on to Add Files rather than to the page.
    await d.drop(['/v/c.mp4']);
    await d.button('Clear Queue').press('Enter');
    await expect.poll(() => d.cards().count()).toBe(0);
    expect(await d.page.evaluate(() => document.activeElement?.textContent)).toBe('Add Files');
  });
});

describe('failures in the status line', () => {
  const ERROR = 'Command dialog:open not allowed by ACL';
  const cases: { what: string; cmd: string; expected: string; act: (d: Driver) => Promise<unknown> }[] = [
    { what: 'the file chooser', cmd: 'dialog:open', expected: 'Add Files failed: ', act: (d) => d.button('Add Files').click() },
    {
      what: 'the folder chooser',
      cmd: 'dialog:open',
      expected: 'Output folder dialog failed: ',
      act: (d) => d.button('Choose output folder').click(),
    },
    {
      what: 'the footer link',
      cmd: 'opener:open_url',
      expected: 'Open link failed: ',
      act: (d) => d.button('Click here to connect with me!').click(),
    },
    {
      what: 'remove_from_queue',
      cmd: 'remove_from_queue',
      expected: 'Remove failed: ',
      act: async (d) => {
        await startBatch(d, ['/v/a.mp4']);
        await d.card('/v/a.mp4').getByTitle('Remove item').click();
      },
    },
    {
      what: 'cancel_current',
      cmd: 'cancel_current',
      expected: 'Cancel failed: ',
      // A batch that ended without a file_done leaves its item running.
      act: async (d) => {
        await startBatch(d, ['/v/a.mp4']);
        await d.emit('file_started', '/v/a.mp4');
        await d.emit('batch_done', null);
        await expect.poll(() => d.status().textContent()).toBe('Batch complete.');
        expect((await d.cardView('/v/a.mp4')).word).toBe('Running 0%');
        await d.card('/v/a.mp4').getByTitle('Remove item').click();
      },
    },
  ];

  it.each(cases)('$what', async ({ cmd, expected, act }) => {
    const d = await env.open();
    await d.rule(cmd, { error: ERROR });
    await act(d);
    await expect.poll(() => d.status().textContent()).toBe(expected + ERROR);
    // A failed remove or cancel does not keep the item.
    expect(await d.card('/v/a.mp4').count()).toBe(0);
  });

  it('without a host every call fails with the no-host text', async () => {
    const context = await env.browser.newContext({ viewport: { width: 1000, height: 720 } });
    try {
      const page = await context.newPage();
      await page.goto(env.url);
      await page.getByRole('button', { name: 'Add Files' }).click();
      await expect
        .poll(() => page.getByRole('status').textContent())
        .toBe('Add Files failed: no Mivora host: the page is not running inside the Mivora program');
    } finally {
      await context.close();
    }
  });

  it('a refused event subscription', async () => {
    const context = await env.browser.newContext({ viewport: { width: 1000, height: 720 } });
    try {
      await context.addInitScript({ path: fakeHostScript });
      await context.addInitScript(() => window.__fake.refused.add('file_done'));
      const page = await context.newPage();
      await page.goto(env.url);
      await expect
        .poll(() => page.getByRole('status').textContent())
        .toBe('Event subscription failed: Command event:listen not allowed by ACL');
      expect(await page.evaluate(() => window.__fake.log)).not.toContain('listen batch_done');
    } finally {
      await context.close();
    }
  });

  it('the footer link opens the contact address', async () => {
    const d = await env.open();
    await d.button('Click here to connect with me!').click();
    expect((await d.called('opener:open_url')).args).toEqual({ url: 'https://telvaro.com/contact' });
    expect(await d.status().textContent()).toBe('Ready.');
  });
});

describe('the folder chooser', () => {
  it('asks for one folder; a list or a cancel leaves the folder as it was', async () => {
    const d = await env.open();
    await d.button('Choose output folder').click();
    expect((await d.called('dialog:open')).args).toEqual({ directory: true, multiple: false });
    await d.settle('dialog:open', { value: '/out' });
    await expect.poll(() => d.page.getByLabel('Output Directory').inputValue()).toBe('/out');
    for (const value of [null, ['/a', '/b']]) {
      await d.page.getByLabel('Output Directory').click();
      await d.settle('dialog:open', { value });
    }
    expect(await d.page.getByLabel('Output Directory').inputValue()).toBe('/out');
  });
});

describe('keyboard and screen readers', () => {
  it('the output field opens the folder chooser with Enter and Space, also during a batch', async () => {
    const d = await env.open();
    const field = d.page.getByLabel('Output Directory');
    await d.drop(['/v/a.mp4']);
    await field.press('Enter');
    expect((await d.called('dialog:open')).args).toEqual({ directory: true, multiple: false });
    await d.settle('dialog:open', { value: '/out' });
    await expect.poll(() => field.inputValue()).toBe('/out');

    await d.button(/Start/).click();
    await d.called('start_batch');
    expect(await d.button('Choose output folder').isDisabled()).toBe(true);
    await field.press(' ');
    await d.settle('dialog:open', { value: '/elsewhere' });
    await expect.poll(() => field.inputValue()).toBe('/elsewhere');
    expect(await d.commands()).toEqual(['dialog:open', 'start_batch', 'dialog:open']);
  });

  it('remove buttons and progress bars are named after their files; the tooltip stays', async () => {
    const d = await env.open();
    await d.drop(['C:\\v\\a.mp4', '/v/b.mkv']);
    for (const name of ['a.mp4', 'b.mkv']) {
      expect(await d.button(`Remove ${name}`).getAttribute('title')).toBe('Remove item');
      expect(await d.page.getByRole('progressbar', { name, exact: true }).getAttribute('aria-valuenow')).toBe('0');
    }
  });

  it('a card removed from the keyboard hands the focus to the next card, else the one before, else the empty hint', async () => {
    const d = await env.open();
    const focused = () => d.page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent);
    await startBatch(d, ['/v/a.mp4', '/v/b.mp4', '/v/c.mp4']);
    await d.rule('remove_from_queue', { hold: true });
    await d.button('Remove a.mp4').press('Enter');
    await d.settle('remove_from_queue', { value: null });
    await expect.poll(() => d.cards().count()).toBe(2);
    expect(await focused()).toBe('Remove b.mp4');

    await d.emit('batch_done', null);
    await d.button('Remove c.mp4').press(' ');
    await expect.poll(() => d.cards().count()).toBe(1);
    expect(await focused()).toBe('Remove b.mp4');
    await d.page.keyboard.press('Enter');
    await expect.poll(() => d.cards().count()).toBe(0);
    expect(await focused()).toBe('Drag & drop video files hereor click to browse');
  });

  it('axe-core finds no serious or critical fault: idle, with a queue, while running', async () => {
    const d = await env.open();
    expect(await d.accessibilityViolations()).toEqual([]);
    await d.drop(['/v/a.mp4', '/v/b.mp4', '/v/c.mp4']);
    expect(await d.accessibilityViolations()).toEqual([]);
    await startBatch(d, []);
    await d.emit('file_done', { input_path: '/v/a.mp4', output_path: '/out/a.mp4', status: 'success' });
    await d.emit('file_started', '/v/b.mp4');
    await d.emit('progress', { input_path: '/v/b.mp4', percent: 30 });
    await expect.poll(async () => (await d.cardView('/v/b.mp4')).word).toBe('Running 30%');
    expect(await d.accessibilityViolations()).toEqual([]);
  });
});
