// window.mivora on WebView2: the page's one way to its host. The host adds
// this script, followed by the shared part of the bridge (bridge_page.js)
// that this function is called with, to every new document before the page's
// own scripts; it acts only in the top document of the page's origin, and
// everywhere else (frames, other addresses) it defines nothing and catches
// nothing.
//
// To the host, as text through chrome.webview.postMessage:
//   a call  {"id": n, "request": "{\"cmd\": name, \"args\": {...}}"}
//   a drop  {"drop": true}, the dropped files going as additional objects.
// From the host, as JSON: {"reply": {"id": n, "ok": value}} or
// {"reply": {"id": n, "error": "text"}}, and {"events": [[name, payload], ...]}
// with the events in the order they were emitted. The host knows the sender
// from the web view itself, never from what a message says.
((bridgePage) => {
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

  const { answer, deliver } = bridgePage(post);

  webview.addEventListener('message', (e) => {
    const data = e.data;
    if (data === null || typeof data !== 'object') return;
    if (data.reply !== null && typeof data.reply === 'object') answer(data.reply);
    else if (Array.isArray(data.events)) deliver(data.events);
  });

  // The runtime may refuse a message whose objects it cannot hand over (an
  // item it cannot give a path, from an archive or a share): the files go
  // again one by one, and the names of those it still refuses go to the host
  // in a message of their own, which it reports as not added.
  function sendDrop(files) {
    const message = JSON.stringify({ drop: true });
    try {
      postWithObjects(message, files);
      return;
    } catch (error) {
      console.error(error);
    }
    const refused = [];
    for (let i = 0; i < files.length; i++) {
      const file = files[i];
      try {
        postWithObjects(message, [file]);
      } catch (error) {
        console.error(error);
        refused.push(String(file && file.name));
      }
    }
    if (refused.length > 0) post(JSON.stringify({ drop: true, refused }));
  }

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
      sendDrop(files);
    },
    true,
  );
})
