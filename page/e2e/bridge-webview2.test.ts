// The Windows host's bridge script (shell/win/bridge_webview2.js joined with
// the shared shell/core/bridge_page.js, as the build embeds it) in Chromium,
// against a stand-in for WebView2's chrome.webview. The pages are served at
// the real origin, http://mivora.localhost, and at a foreign one, by
// intercepting the browser's requests.
import { readFileSync } from 'node:fs';
import type { Browser, Frame, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './browser.mjs';

// The pieces in the order shell/win/CMakeLists.txt joins them.
const bridgeScript = ['../../shell/win/bridge_webview2.js', '../../shell/core/bridge_page.js']
  .map((piece) => readFileSync(new URL(piece, import.meta.url), 'utf8'))
  .join('');

interface FakeWebView {
  sent: unknown[];
  drops: { text: unknown; files: File[] }[];
  send(data: unknown): void;
}

declare global {
  interface Window {
    __host: FakeWebView;
    __seen: string[];
    __test: Record<string, any>;
    __refuse?: string[];
  }
}

// WebView2's chrome.webview as the script meets it, in every frame: what the
// page posts is recorded, and the test plays the host's side with send().
const fakeWebView = `(() => {
  const sent = [];
  const drops = [];
  const webview = new EventTarget();
  webview.postMessage = (message) => { sent.push(message); };
  // As the runtime, it refuses a whole message when it cannot hand over one
  // of its objects: here, the files named in window.__refuse.
  webview.postMessageWithAdditionalObjects = (message, objects) => {
    const files = Array.from(objects);
    if (files.some((f) => (window.__refuse || []).includes(f.name))) throw new TypeError('cannot hand over the object');
    drops.push({ text: message, files });
  };
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview });
  window.__host = { sent, drops, send: (data) => webview.dispatchEvent(new MessageEvent('message', { data })) };
})();`;

const PAGE = 'http://mivora.localhost/';
const FOREIGN = 'http://other.localhost/';

// One document for every case: links, a drop zone, and a record of what the
// page itself saw. Its last click listener keeps the test page in place.
const html = `<!doctype html><meta charset="utf-8"><body>
<a id="blank" href="https://example.com/a?b=1#c" target="_blank"><span id="inside">inside</span></a>
<a id="plain" href="https://example.com/plain">plain</a>
<a id="mail" href="mailto:someone@example.com" target="_blank">mail</a>
<a id="tel" href="tel:+15550100">tel</a>
<a id="file" href="file:///C:/v/a.mp4" target="_blank">file</a>
<a id="js" href="javascript:void 0" target="_blank">js</a>
<a id="relative" href="/help" target="_blank">relative</a>
<a id="handled" href="https://example.com/handled" target="_blank">handled</a>
<div id="zone" style="width:200px;height:100px">zone</div>
<script>
  window.__seen = [];
  document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());
  document.getElementById('zone').addEventListener('dragover', () => window.__seen.push('zone dragover'));
  document.getElementById('zone').addEventListener('drop', () => window.__seen.push('zone drop'));
  window.addEventListener('click', (e) => e.preventDefault());
  window.addEventListener('auxclick', (e) => e.preventDefault());
</script>
<iframe name="same" src="/frame.html"></iframe>
<iframe name="foreign" src="${FOREIGN}frame.html"></iframe>
</body>`;

const pages: Record<string, string> = {
  [PAGE]: html,
  [`${PAGE}frame.html`]: html.replace(/<iframe[^]*<\/iframe>/, ''),
  [FOREIGN]: html,
  [`${FOREIGN}frame.html`]: html.replace(/<iframe[^]*<\/iframe>/, ''),
};

let browser: Browser;
const opened: Page[] = [];

beforeAll(async () => {
  browser = await launchChromium();
});
afterEach(async () => {
  for (const page of opened.splice(0)) await page.context().close();
});
afterAll(async () => {
  await browser?.close();
});

/** A page at `url` with the stand-in and the bridge script added to every document, as the host adds them. */
async function open(url: string) {
  const context = await browser.newContext();
  await context.route('**/*', (route) => {
    const body = pages[route.request().url()];
    return body === undefined ? route.abort() : route.fulfill({ contentType: 'text/html; charset=utf-8', body });
  });
  await context.addInitScript(fakeWebView);
  await context.addInitScript(bridgeScript);
  const page = await context.newPage();
  opened.push(page);
  const dialogs: string[] = [];
  page.on('dialog', (dialog) => {
    dialogs.push(`${dialog.type()} ${dialog.message()}`);
    void dialog.dismiss();
  });
  await page.goto(url);
  for (const frame of page.frames()) await frame.waitForLoadState();
  return { page, dialogs };
}

function sent(page: Page | Frame): Promise<unknown[]> {
  return page.evaluate(() => window.__host.sent);
}

/** The calls the page posted, decoded as the host reads them. */
async function calls(page: Page) {
  return (await sent(page)).map((text) => {
    expect(typeof text).toBe('string');
    const { id, request, ...rest } = JSON.parse(text as string);
    expect(rest).toEqual({});
    expect(Number.isInteger(id) && id > 0).toBe(true);
    expect(typeof request).toBe('string');
    return { id: id as number, ...(JSON.parse(request) as { cmd: string; args: unknown }) };
  });
}

function send(page: Page, data: unknown) {
  return page.evaluate((d) => window.__host.send(d), data);
}

describe('calls and replies', () => {
  it('replies settle their own calls, in any order; errors reject with their text', async () => {
    const { page } = await open(PAGE);
    await page.evaluate(() => {
      const results: Record<string, unknown> = {};
      window.__test = results;
      const record = (name: string, p: Promise<unknown>) =>
        p.then(
          (value) => void (results[name] = { value }),
          (error) => void (results[name] = { error }),
        );
      record('name', window.mivora!.invoke('app:name'));
      record('open', window.mivora!.invoke('dialog:open', { multiple: true, filters: [{ name: 'Video', extensions: ['mp4'] }] }));
      record('close', window.mivora!.invoke('window:close'));
      record('start', window.mivora!.invoke('start_batch', { files: ['C:\\v\\\u6620.mp4'], outputDir: 'D:\\', preset: 'PS3' }));
    });
    const posted = await calls(page);
    expect(posted.map(({ cmd, args }) => ({ cmd, args }))).toEqual([
      { cmd: 'app:name', args: {} },
      { cmd: 'dialog:open', args: { multiple: true, filters: [{ name: 'Video', extensions: ['mp4'] }] } },
      { cmd: 'window:close', args: {} },
      { cmd: 'start_batch', args: { files: ['C:\\v\\\u6620.mp4'], outputDir: 'D:\\', preset: 'PS3' } },
    ]);
    const [name, open_, close, start] = posted.map((c) => c.id);
    expect(new Set([name, open_, close, start]).size).toBe(4);

    const results = () => page.evaluate(() => window.__test);
    await send(page, { reply: { id: close, error: 'Command window:close not allowed by ACL' } });
    await send(page, { reply: { id: start, ok: null } });
    await send(page, { reply: { id: 9999, ok: 'nobody asked' } });
    await send(page, { reply: { id: open_, ok: ['C:\\a.mp4', 'C:\\b.mp4'] } });
    await expect.poll(results).toEqual({
      close: { error: 'Command window:close not allowed by ACL' },
      start: { value: null },
      open: { value: ['C:\\a.mp4', 'C:\\b.mp4'] },
    });
    // A second answer to a settled call, and messages that are none of ours, change nothing.
    await send(page, { reply: { id: close, ok: 'late' } });
    for (const stray of ['text', 42, null, [1], { reply: 'x' }, { other: true }]) await send(page, stray);
    await send(page, { reply: { id: name, ok: 'Mivora' } });
    await expect.poll(async () => (await results()).name).toEqual({ value: 'Mivora' });
    expect((await results()).close).toEqual({ error: 'Command window:close not allowed by ACL' });
  });

  it('arguments that are not JSON reject at once and send nothing', async () => {
    const { page } = await open(PAGE);
    const error = await page.evaluate(() => {
      const loop: Record<string, unknown> = {};
      loop.self = loop;
      return window.mivora!.invoke('dialog:open', loop).catch((e: unknown) => e);
    });
    expect(typeof error).toBe('string');
    expect(error).toMatch(/circular/i);
    expect(await sent(page)).toEqual([]);
  });
});

describe('events', () => {
  it('reach their listeners in emission order, across batches, until released', async () => {
    const { page } = await open(PAGE);
    await page.evaluate(() => {
      const heard: string[] = [];
      const releases: Record<string, () => Promise<void>> = {};
      window.__test = { heard, releases };
      void window.mivora!.listen('progress', (p) => heard.push(`progress ${JSON.stringify(p)}`)).then((r) => (releases.progress = r));
      void window.mivora!
        .listen('log', (p) => {
          heard.push(`log ${JSON.stringify(p)}`);
          throw new Error('a failing handler stops nobody');
        })
        .then((r) => (releases.log = r));
    });
    const [progress, log] = await calls(page);
    expect([progress.cmd, progress.args, log.cmd, log.args]).toEqual(['event:listen', { event: 'progress' }, 'event:listen', { event: 'log' }]);
    await send(page, { reply: { id: log.id, ok: 12 } });
    await send(page, { reply: { id: progress.id, ok: 11 } });
    await page.waitForFunction(() => window.__test.releases.progress && window.__test.releases.log);

    const heard = (): Promise<string[]> => page.evaluate(() => window.__test.heard);
    await send(page, { events: [['progress', { input_path: 'a', percentage: 1 }], ['log', 'one'], ['file_done', {}], ['progress', { input_path: 'a', percentage: 2 }]] });
    await send(page, { events: [['log', 'two'], ['progress', { input_path: 'a', percentage: 3 }]] });
    expect(await heard()).toEqual([
      'progress {"input_path":"a","percentage":1}',
      'log "one"',
      'progress {"input_path":"a","percentage":2}',
      'log "two"',
      'progress {"input_path":"a","percentage":3}',
    ]);

    // Releasing: the host is told once, and the page hears no more of it.
    await page.evaluate(() => {
      void window.__test.releases.progress();
      void window.__test.releases.progress();
    });
    const unlisten = (await calls(page)).slice(2);
    expect(unlisten.map(({ cmd, args }) => ({ cmd, args }))).toEqual([{ cmd: 'event:unlisten', args: { event: 'progress', id: 11 } }]);
    await send(page, { reply: { id: unlisten[0].id, ok: null } });
    await send(page, { events: [['progress', { input_path: 'a', percentage: 4 }], ['log', 'three']] });
    expect((await heard()).slice(5)).toEqual(['log "three"']);
  });

  it('a refused subscription rejects with its text', async () => {
    const { page } = await open(PAGE);
    await page.evaluate(() => {
      window.__test = { outcome: window.mivora!.listen('log', () => {}).catch((e: unknown) => `rejected: ${e}`) };
    });
    const [listen] = await calls(page);
    await send(page, { reply: { id: listen.id, error: 'Command event:listen not allowed by ACL' } });
    expect(await page.evaluate(() => window.__test.outcome)).toBe(
      'rejected: Command event:listen not allowed by ACL',
    );
  });
});

describe('what the script adds to the page', () => {
  it('alert goes to the message dialog; confirm, prompt and print show nothing', async () => {
    const { page, dialogs } = await open(PAGE);
    const answers = await page.evaluate(() => {
      window.alert('Hello "there"');
      window.alert();
      return [window.confirm('Sure?'), window.prompt('Name?', 'x'), window.print() === undefined];
    });
    expect(answers).toEqual([false, null, true]);
    expect((await calls(page)).map(({ cmd, args }) => ({ cmd, args }))).toEqual([
      { cmd: 'dialog:message', args: { message: 'Hello "there"' } },
      { cmd: 'dialog:message', args: { message: '' } },
    ]);
    expect(dialogs).toEqual([]);
  });

  it('links for a new window to web, mail and telephone addresses go to the opener', async () => {
    const { page } = await open(PAGE);
    type Modifier = 'Alt' | 'Control' | 'Meta' | 'Shift';
    const cases: { link: string; modifiers?: Modifier[]; button?: 'left' | 'middle'; url: string | null }[] = [
      { link: '#blank', url: 'https://example.com/a?b=1#c' },
      { link: '#inside', url: 'https://example.com/a?b=1#c' },
      { link: '#mail', url: 'mailto:someone@example.com' },
      { link: '#relative', url: 'http://mivora.localhost/help' },
      { link: '#plain', modifiers: ['Control'], url: 'https://example.com/plain' },
      { link: '#tel', modifiers: ['Shift'], url: 'tel:+15550100' },
      { link: '#plain', url: null },
      { link: '#tel', url: null },
      { link: '#file', url: null },
      { link: '#js', url: null },
      { link: '#handled', url: null },
      { link: '#blank', modifiers: ['Alt'], url: null },
      { link: '#blank', modifiers: ['Meta'], url: null },
      { link: '#blank', button: 'middle', url: null },
      { link: '#zone', modifiers: ['Control'], url: null },
    ];
    for (const c of cases) {
      const before = (await sent(page)).length;
      await page.click(c.link, { modifiers: c.modifiers, button: c.button });
      const opened = (await calls(page)).slice(before).map(({ cmd, args }) => ({ cmd, args }));
      expect(opened, `${c.link} ${c.modifiers ?? ''} ${c.button ?? ''}`).toEqual(
        c.url === null ? [] : [{ cmd: 'opener:open_url', args: { url: c.url } }],
      );
    }
    expect(page.url()).toBe(PAGE);
  });

  it('a drop hands its files to the host; the page never sees the drag', async () => {
    const { page } = await open(PAGE);
    const outcome = await page.evaluate(() => {
      const zone = document.getElementById('zone')!;
      const drag = (type: string, files: File[]) => {
        const dataTransfer = new DataTransfer();
        for (const file of files) dataTransfer.items.add(file);
        const event = new DragEvent(type, { dataTransfer, bubbles: true, cancelable: true });
        zone.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const files = [new File(['x'], 'a.mp4', { type: 'video/mp4' }), new File(['yy'], '\u6620 b.mkv')];
      return {
        prevented: [drag('dragover', files), drag('drop', files), drag('drop', [])],
        drops: window.__host.drops.map(({ text, files }) => ({ text, names: files.map((f) => f instanceof File && f.name) })),
        seen: window.__seen,
      };
    });
    expect(outcome).toEqual({
      prevented: [true, true, true],
      drops: [{ text: '{"drop":true}', names: ['a.mp4', '\u6620 b.mkv'] }],
      seen: [],
    });
    expect(await sent(page)).toEqual([]);
  });

  it('a drop the runtime refuses goes again file by file; the files still refused are named to the host', async () => {
    const { page } = await open(PAGE);
    const cases = [
      { refuse: ['b.mkv'], drops: [['a.mp4'], ['c.avi']], sent: ['{"drop":true,"refused":["b.mkv"]}'] },
      { refuse: ['a.mp4', 'b.mkv', 'c.avi'], drops: [], sent: ['{"drop":true,"refused":["a.mp4","b.mkv","c.avi"]}'] },
      { refuse: [], drops: [['a.mp4', 'b.mkv', 'c.avi']], sent: [] },
    ];
    for (const c of cases) {
      const outcome = await page.evaluate((refuse) => {
        window.__refuse = refuse;
        window.__host.drops.length = 0;
        window.__host.sent.length = 0;
        const dataTransfer = new DataTransfer();
        for (const name of ['a.mp4', 'b.mkv', 'c.avi']) dataTransfer.items.add(new File(['x'], name));
        document.getElementById('zone')!.dispatchEvent(new DragEvent('drop', { dataTransfer, bubbles: true, cancelable: true }));
        return {
          drops: window.__host.drops.map(({ text, files }) => {
            if (text !== '{"drop":true}') return ['unexpected text', text];
            return files.map((f) => f.name);
          }),
          sent: [...window.__host.sent],
        };
      }, c.refuse);
      expect(outcome, c.refuse.join()).toEqual({ drops: c.drops, sent: c.sent });
    }
  });
});

describe('elsewhere the script does nothing', () => {
  // Everything the script would add, tried in `frame`: nothing of it may act.
  async function untouched(frame: Frame) {
    const outcome = await frame.evaluate(() => {
      const native = (f: unknown) => typeof f === 'function' && Function.prototype.toString.call(f).includes('[native code]');
      const zone = document.getElementById('zone')!;
      const dataTransfer = new DataTransfer();
      dataTransfer.items.add(new File(['x'], 'a.mp4'));
      const drop = new DragEvent('drop', { dataTransfer, bubbles: true, cancelable: true });
      zone.dispatchEvent(drop);
      return {
        mivora: 'mivora' in window,
        native: [window.alert, window.confirm, window.prompt, window.print].every(native),
        dropPrevented: drop.defaultPrevented,
        seen: window.__seen,
        drops: window.__host.drops.length,
      };
    });
    expect(outcome, frame.url()).toEqual({ mivora: false, native: true, dropPrevented: false, seen: ['zone drop'], drops: 0 });
    await frame.click('#blank');
    await frame.evaluate(() => window.__host.send({ reply: { id: 1, ok: 'x' } }));
    expect(await sent(frame), frame.url()).toEqual([]);
  }

  it('in frames, of the page origin or another', async () => {
    const { page } = await open(PAGE);
    expect(await page.evaluate(() => typeof window.mivora)).toBe('object');
    const frames = page.frames().filter((f) => f !== page.mainFrame());
    expect(frames.map((f) => f.url()).sort()).toEqual([`${PAGE}frame.html`, `${FOREIGN}frame.html`]);
    for (const frame of frames) await untouched(frame);
  });

  it('in a top document of another origin', async () => {
    const { page } = await open(FOREIGN);
    await untouched(page.mainFrame());
    expect(await page.evaluate(() => 'mivora' in window)).toBe(false);
  });
});
