// The bridge's half in a script world of its own, injected into the top frame
// only. Only this world holds the message handler: the page's scripts, and
// any frame's, cannot post to the host directly. Each request from the page
// (bridge.js) goes to the host with what this world sees of its sender, which
// no page script can alter here: whether it is the main frame, and its address.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.mivora) return;
  const channel = handlers.mivora;

  function reply(answer) {
    window.dispatchEvent(new CustomEvent('mivora-reply', { detail: JSON.stringify(answer) }));
  }

  window.addEventListener('mivora-invoke', (e) => {
    if (typeof e.detail !== 'string') return;
    let id, request;
    try {
      ({ id, request } = JSON.parse(e.detail));
    } catch {
      return;
    }
    const message = JSON.stringify({ mainFrame: window.top === window, url: location.href, request: String(request) });
    channel.postMessage(message).then(
      (text) => reply({ id, text: String(text) }),
      (error) => reply({ id, error: String(error && error.message ? error.message : error) }),
    );
  });
})();
