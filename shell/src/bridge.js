// window.mivora: the page's one way to its host. Injected before any page
// script. Everything that crosses to the host is JSON text; replies come back
// as JSON text too: {"ok": value} or {"error": "text"}.
(() => {
  'use strict';
  if (window.mivora || !window.webkit || !window.webkit.messageHandlers.mivora) return;

  const channel = window.webkit.messageHandlers.mivora;
  const listeners = new Map(); // subscription id -> { event, handler }

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return channel.postMessage(message).then(
      (text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
        return reply.ok;
      },
      (e) => {
        throw String(e && e.message ? e.message : e);
      },
    );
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

  // alert() shows a native message dialog.
  window.alert = (message) => {
    invoke('dialog:message', { message: message === undefined ? '' : String(message) }).catch(() => {});
  };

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
