// window.mivora on WebKitGTK: the page's one way to its host. Injected into the
// top frame before any page script, followed by the shared part of the bridge
// (bridge_page.js), which this function is called with. Requests go to the
// bridge's own script world (bridge_world.js) as DOM events carrying JSON
// text, and replies come back the same way, each holding the host's answer as
// text, {"ok": value} or {"error": "text"}, or an error of the channel itself.
((bridgePage) => {
  'use strict';
  if (window.mivora) return;

  const { answer, deliver } = bridgePage((message) => {
    window.dispatchEvent(new CustomEvent('mivora-invoke', { detail: message }));
  });

  window.addEventListener('mivora-reply', (e) => {
    if (typeof e.detail !== 'string') return;
    const { id, text, error } = JSON.parse(e.detail);
    if (typeof text !== 'string') {
      answer({ id, error });
      return;
    }
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      answer({ id, error: String(e && e.message ? e.message : e) });
      return;
    }
    answer({ ...reply, id });
  });

  // The host calls this once per main-loop turn with the pending events, in
  // the order they were emitted: JSON text of [[name, payload], ...].
  Object.defineProperty(window, '__mivoraDeliver', { value: (text) => deliver(JSON.parse(text)) });
})
