// A stand-in for the desktop program's `window.mivora`, installed before any page
// script. It records every call, answers commands by rule (a reply, an error text, or
// held until the test settles it), hands out subscriptions a moment later as a real
// bridge does, and lets the test emit events.
(() => {
  const calls = [];
  const held = [];
  const subscriptions = new Map();
  const log = [];
  let nextId = 1;

  const fake = {
    calls,
    log,
    // cmd -> { reply } | { error } | { hold: true }; anything unlisted replies null.
    rules: { 'dialog:open': { hold: true } },
    refused: new Set(),
    emit(event, payload) {
      for (const handler of [...(subscriptions.get(event)?.values() ?? [])]) {
        handler(payload === undefined ? null : JSON.parse(JSON.stringify(payload)));
      }
    },
    heldCommands() {
      return held.map((call) => call.cmd);
    },
    settle(cmd, outcome) {
      const index = held.findIndex((call) => call.cmd === cmd);
      if (index < 0) throw new Error('no held call of ' + cmd);
      const [call] = held.splice(index, 1);
      if ('error' in outcome) call.reject(outcome.error);
      else call.resolve(outcome.value === undefined ? null : outcome.value);
    },
    listeners(event) {
      return subscriptions.get(event)?.size ?? 0;
    },
  };

  window.__fake = fake;
  window.mivora = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const rule = fake.rules[cmd];
      if (rule?.hold) return new Promise((resolve, reject) => held.push({ cmd, resolve, reject }));
      if (rule && 'error' in rule) return Promise.reject(rule.error);
      return Promise.resolve(rule?.reply ?? null);
    },
    listen(event, handler) {
      log.push('listen ' + event);
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          if (fake.refused.has(event)) {
            log.push('refused ' + event);
            reject('Command event:listen not allowed by ACL');
            return;
          }
          const id = nextId++;
          if (!subscriptions.has(event)) subscriptions.set(event, new Map());
          subscriptions.get(event).set(id, handler);
          log.push('ready ' + event);
          resolve(async () => {
            log.push('unlisten ' + event);
            subscriptions.get(event)?.delete(id);
          });
        }, 5);
      });
    },
  };
})();
