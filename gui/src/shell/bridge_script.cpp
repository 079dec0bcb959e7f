/*
 * Supplies the JavaScript that gives the page its end of the bridge. It does nothing when the
 * message handler is absent or the bridge already exists, so a second run keeps the first run's
 * listeners. Calls go out as JSON text, and the awaited envelope either resolves or rejects the
 * page's promise. Events come in through `__omvelaDeliver`, which looks up listeners by event name
 * and drops an event that has none.
 */
#include "gui/src/shell/bridge_script.hpp"

namespace omvela::shell {

// Undefined `args` are sent as null, which `parse_page_message` reads as an empty object. The
// handler name in the script must stay equal to `kMessageHandler`, and the delivery function's
// name must match `kDeliverCall`.
std::string_view bridge_script() {
  // Answers come back as {"ok": value} or {"error": "text"}, so a failed command rejects
  // with the backend's own text as a plain string, never an Error object.
  static constexpr std::string_view script = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.omvela;
  if (!channel || window.omvelaBridge) return;
  const post = (message) => channel.postMessage(JSON.stringify(message));
  const send = async (message) => {
    const envelope = JSON.parse(await post(message));
    if (Object.prototype.hasOwnProperty.call(envelope, 'error')) throw envelope.error;
    return envelope.ok;
  };
  const listeners = new Map();
  const bridge = Object.freeze({
    invoke: async (cmd, args) => send({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? null : args }),
    listen: async (event, fn) => {
      if (typeof fn !== 'function') throw 'listen needs a function';
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
    requestUserAttention: async (kind) => send({ kind: 'attention', level: kind }),
  });
  Object.defineProperty(window, 'omvelaBridge', { value: bridge, enumerable: true });
  // The shell hands over the events that came since its last call, in one call: each
  // event still reaches each of its listeners as a call of its own, in the order sent.
  Object.defineProperty(window, '__omvelaDeliver', {
    value: (batchText) => {
      for (const [event, payload] of JSON.parse(batchText)) {
        for (const fn of listeners.get(event) || []) {
          // One failing listener must not keep the event from the others.
          try { fn({ event, payload }); } catch (error) { setTimeout(() => { throw error; }); }
        }
      }
    },
  });
  document.addEventListener('securitypolicyviolation', (e) => {
    post({ kind: 'csp', text: `${e.effectiveDirective} refused ${e.blockedURI || 'inline'}` }).catch(() => {});
  });
})();
)js";
  // The view points at static storage, so it stays valid for the whole run.
  return script;
}

}  // namespace omvela::shell
