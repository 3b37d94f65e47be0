// Test-only bridge: the same contract as the window's, carried over HTTP to
// the test host, which hands every call to tonvik-harness.
(function () {
  'use strict';
  let nextChannel = 1;
  const channels = new Map();
  const listeners = new Map();
  const source = new EventSource('/__test__/events');
  const opened = new Promise(function (resolve) {
    source.addEventListener('open', resolve, { once: true });
  });
  source.onmessage = function (e) {
    const m = JSON.parse(e.data);
    if (Object.prototype.hasOwnProperty.call(m, 'channel')) {
      const ch = channels.get(m.channel);
      if (ch && typeof ch.onmessage === 'function') ch.onmessage(m.message);
    } else if (Object.prototype.hasOwnProperty.call(m, 'event')) {
      for (const h of listeners.get(m.event) || []) h({ event: m.event, payload: m.payload });
    }
  };

  function Channel() {
    this.id = nextChannel++;
    this.onmessage = null;
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () {
    return { __channel__: this.id };
  };

  async function invoke(command, args) {
    await opened;
    const body = args === undefined ? { cmd: command } : { cmd: command, args: args };
    const response = await fetch('/__test__/invoke', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    const answer = await response.json();
    if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
    throw answer.err;
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(function () {
      listeners.get(event).delete(handler);
    });
  }

  window.tonvikBridge = Object.freeze({ invoke: invoke, Channel: Channel, listen: listen });
})();
