// The host-independent part of window.mivora: calls and their replies, event
// subscriptions, the page's dialogs and the rule for links. Each host injects
// its own transport script immediately followed by this file, as one text: the
// transport is a parenthesised function, and this file, a function in
// parentheses too, is the argument it is called with. The transport hands in
// send(message), which carries {"id": n, "request": "..."} as JSON text to the
// host (and throws if it cannot), and feeds back what the host says through
// the two functions returned here: answer({id, ok} or {id, error}) for a
// reply, deliver([[name, payload], ...]) for events in the order emitted.
(function bridgePage(send) {
  'use strict';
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
        send(message);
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

  return { answer, deliver };
});
