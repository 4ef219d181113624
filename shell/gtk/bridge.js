// window.mivora: the page's one way to its host. Injected into the top frame
// before any page script. Requests go to the bridge's own script world
// (bridge_world.js) as DOM events carrying JSON text, and replies come back
// the same way: {"ok": value} or {"error": "text"}.
(() => {
  'use strict';
  if (window.mivora) return;

  const pending = new Map(); // request id -> { resolve, reject }
  let nextId = 1;
  const listeners = new Map(); // subscription id -> { event, handler }

  window.addEventListener('mivora-reply', (e) => {
    if (typeof e.detail !== 'string') return;
    const { id, text, error } = JSON.parse(e.detail);
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (typeof text === 'string') call.resolve(text);
    else call.reject(String(error));
  });

  function invoke(cmd, args) {
    let request;
    try {
      request = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      window.dispatchEvent(new CustomEvent('mivora-invoke', { detail: JSON.stringify({ id, request }) }));
    }).then((text) => {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
      return reply.ok;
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

  // The host calls this once per main-loop turn with the pending events, in
  // the order they were emitted: JSON text of [[name, payload], ...].
  function deliver(text) {
    for (const [event, payload] of JSON.parse(text)) {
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

  Object.defineProperty(window, '__mivoraDeliver', { value: deliver });
  Object.defineProperty(window, 'mivora', { value: Object.freeze({ invoke, listen }), enumerable: true });

  // alert() shows a native message dialog. confirm() and prompt() show
  // nothing and answer as a dismissed dialog would; printing is refused.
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
})();
