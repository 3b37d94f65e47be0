/*
 * Holds the page-side bridge script and builds the scripts the native side evaluates to push data
 * into it. The script puts invoke, Channel and listen on a frozen, non-configurable
 * window.tonvikBridge, plus a deliver function keyed by Symbol.for('tonvik.deliver'). Both
 * builders call deliver with a kind tag ('c' or 'e'), a key and a JSON value; deliver routes it to
 * one channel's onmessage or to every listener of the event.
 */
#include "desktop/host/bridge_script.h"

#include "core/json/writer.h"

namespace tonvik::host {
namespace {

// Commands travel as one JSON text {cmd, args}; every answer comes back as
// the JSON text {"ok": value} or {"err": message}, so a rejection carries the
// command layer's message exactly.
constexpr std::string_view kBridge = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tonvik;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  // Held strongly: the native side may still send to a channel the page has
  // dropped. The map lives and dies with this document.
  const channels = new Map();
  const listeners = new Map();
  let nextChannel = 1;

  class Channel {
    #id;
    constructor() {
      this.#id = nextChannel++;
      this.onmessage = null;
      channels.set(this.#id, this);
    }
    toJSON() { return { __channel__: this.#id }; }
  }
  Object.freeze(Channel.prototype);
  Object.freeze(Channel);

  const errorText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));

  function invoke(command, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(command), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post(text).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
      return answer.ok;
    }, (e) => { throw errorText(e); });
  }

  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = (payload) => handler(payload);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  function deliver(kind, key, value) {
    if (kind === 'c') {
      const channel = channels.get(key);
      if (!channel || typeof channel.onmessage !== 'function') return;
      try { channel.onmessage(value); } catch (e) { console.error(e); }
    } else if (kind === 'e') {
      const set = listeners.get(key);
      if (!set) return;
      for (const entry of [...set]) {
        try { entry({ event: key, payload: value }); } catch (e) { console.error(e); }
      }
    }
  }

  const bridge = Object.freeze({ invoke, Channel, listen, [Symbol.for('tonvik.deliver')]: deliver });
  Object.defineProperty(window, 'tonvikBridge', { value: bridge, writable: false, configurable: false, enumerable: true });
})();
)JS";

// Each builder appends its arguments and a closing ");" to this prefix, so every delivery goes
// through the one function the bridge registered.
constexpr std::string_view kDeliver = "window.tonvikBridge[Symbol.for('tonvik.deliver')](";

}  // namespace

std::string_view bridge_script() { return kBridge; }

std::string channel_delivery(std::uint64_t id, std::string_view json_text) {
  std::string s(kDeliver);
  s += "'c',";
  // The id is written as a bare decimal number, matching the numeric keys of the page's channels
  // Map; for id 7 and text {"a":1} the result ends in ('c',7,{"a":1});.
  s += std::to_string(id);
  s += ',';
  // The text is pasted in as a script expression, so it must already be JSON text.
  s += json_text;
  s += ");";
  return s;
}

std::string event_delivery(std::string_view event, std::string_view payload_json) {
  std::string s(kDeliver);
  s += "'e',";
  // Unlike the payload, the event name goes through the JSON escaper rather than being pasted in
  // raw.
  json::append_escaped(s, event);
  s += ',';
  s += payload_json;
  s += ");";
  return s;
}

}  // namespace tonvik::host
