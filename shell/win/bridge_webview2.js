// window.mivora on WebView2: the page's one way to its host. The host adds
// this script to every new document before the page's own scripts; it acts
// only in the top document of the page's origin, and everywhere else (frames,
// other addresses) it defines nothing and catches nothing.
//
// To the host, as text through chrome.webview.postMessage:
//   a call  {"id": n, "request": "{\"cmd\": name, \"args\": {...}}"}
//   a drop  {"drop": true}, the dropped files going as additional objects.
// From the host, as JSON: {"reply": {"id": n, "ok": value}} or
// {"reply": {"id": n, "error": "text"}}, and {"events": [[name, payload], ...]}
// with the events in the order they were emitted. The host knows the sender
// from the web view itself, never from what a message says.
(() => {
  'use strict';
  const ORIGIN = 'http://mivora.localhost';
  if (window.top !== window || location.origin !== ORIGIN) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.mivora) return;
  // Held now, before any page script could replace them.
  const post = webview.postMessage.bind(webview);
  const postWithObjects =
    typeof webview.postMessageWithAdditionalObjects === 'function'
      ? webview.postMessageWithAdditionalObjects.bind(webview)
      : null;

  const pending = new Map(); // call id -> { resolve, reject }
  let nextId = 1;
  const listeners = new Map(); // subscription id -> { event, handler }

  function invoke(cmd, args) {
    let request;
    try {
      request = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    const id = nextId++;
    const message = JSON.stringify({ id, request });
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        post(message);
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  async function listen(event, handler) {
    const name = String(event);
    const id = await invoke('event:listen', { event: name });
    listeners.set(id, { event: name, handler });
    return async () => {
      if (listeners.delete(id)) await invoke('event:unlisten', { event: name, id });
    };
  }

  function answer({ id, ...result }) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (Object.prototype.hasOwnProperty.call(result, 'error')) call.reject(String(result.error));
    else call.resolve(result.ok === undefined ? null : result.ok);
  }

  function deliver(events) {
    for (const [event, payload] of events) {
      for (const { event: wanted, handler } of listeners.values()) {
        if (wanted !== event) continue;
        try {
          handler(payload);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  webview.addEventListener('message', (e) => {
    const data = e.data;
    if (data === null || typeof data !== 'object') return;
    if (data.reply !== null && typeof data.reply === 'object') answer(data.reply);
    else if (Array.isArray(data.events)) deliver(data.events);
  });

  Object.defineProperty(window, 'mivora', { value: Object.freeze({ invoke, listen }), enumerable: true });

  // alert() shows a native message dialog; confirm() and prompt() show
  // nothing and answer as a person who declined would; print() does nothing.
  window.alert = (message) => {
    invoke('dialog:message', { message: message === undefined ? '' : String(message) }).catch(() => {});
  };
  window.confirm = () => false;
  window.prompt = () => null;
  window.print = () => {};

  // A link meant for a new window (target _blank, or Ctrl/Shift held) to a web,
  // mail or telephone address goes to the user's default program instead of
  // the web view.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!link) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    invoke('opener:open_url', { url: url.href }).catch((error) => console.error(error));
  });

  // Drops: files dropped anywhere on the window go to the host, which reads
  // their full paths and tells the page through the window:drop event. The
  // page's own elements never see a drag, as on the other hosts, and the view
  // never opens a dropped file.
  function take(e) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }
  window.addEventListener(
    'dragover',
    (e) => {
      take(e);
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    },
    true,
  );
  window.addEventListener(
    'drop',
    (e) => {
      take(e);
      const files = e.dataTransfer ? e.dataTransfer.files : null;
      if (!files || files.length === 0 || !postWithObjects) return;
      try {
        postWithObjects(JSON.stringify({ drop: true }), files);
      } catch (error) {
        console.error(error);
      }
    },
    true,
  );
})();
