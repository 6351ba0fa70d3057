/*
 * Builds the JavaScript that gives a page its `__KORIVANE_IPC__` object, with the frame's key
 * written into it. `invoke` posts the command, its arguments and that key to the WebKit message
 * handler, then turns the envelope found in the rejection into a result or an error. Callbacks and
 * event handlers are kept in maps by id, and `runCallback` and `dispatchEvent` reach them with
 * payloads given as JSON text. A second run in the same window changes nothing.
 */
#include "shell/page_bridge_script.h"

#include <nlohmann/json.hpp>

namespace korivane {

std::string page_bridge_script(std::string_view frame_key)
{
    // An envelope {"ok":true,"value":5} resolves to 5, {"ok":false,"error":"busy"} rejects with
    // the text, and an added "code" makes the rejection an object. Ids come from one counter, so a
    // callback and an event handler never share one. A once-only callback is removed before it is
    // called, so a nested call cannot run it twice. Events go to a copy of the handler list, which
    // lets handlers add or remove others meanwhile, and one that throws does not stop the rest.
    static constexpr std::string_view SCRIPT = R"JS(
(() => {
  if (window.__KORIVANE_IPC__) return;
  const key = FRAME_KEY;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korivane;
  const callbacks = new Map();
  const eventHandlers = new Map();
  let nextId = 1;

  // The shell answers every message with an error whose message is the answer's envelope,
  // {"ok":true,"value":…} or {"ok":false,"error":…}: WebKit hands that text on as it is, where an
  // answer given as a value is made in a JavaScript context the shell cannot keep for a slow command.
  // Anything else the message handler settles with is WebKit's own.
  const envelopeOf = (failure) => {
    if (failure === null || typeof failure !== 'object' || typeof failure.message !== 'string') return null;
    try {
      const reply = JSON.parse(failure.message);
      return reply !== null && typeof reply === 'object' && typeof reply.ok === 'boolean' ? reply : null;
    } catch (error) {
      return null;
    }
  };

  const ipc = {
    // Resolves with the JSON answer, rejects with the error value (a command's plain text, or for a
    // refusal with a code an object that reads as that text and carries the code).
    invoke(cmd, args) {
      if (!handler) return Promise.reject('the window shell bridge is not available');
      const message = JSON.stringify({ cmd, args: args === undefined ? {} : args, key });
      return handler.postMessage(message).then(
        () => {
          throw 'the window shell gave no answer';
        },
        (failure) => {
          const reply = envelopeOf(failure);
          if (!reply) throw String(failure);
          if (reply.ok) return reply.value;
          if (typeof reply.code !== 'string') throw reply.error;
          // A refusal with a code: read as its text wherever it is shown, told apart by its code.
          const text = String(reply.error);
          throw { code: reply.code, message: text, toString: () => text };
        },
      );
    },
    transformCallback(fn, once) {
      const id = nextId++;
      callbacks.set(id, { fn, once: !!once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, payloadText) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(JSON.parse(payloadText));
    },
    addEventHandler(event, fn) {
      const id = nextId++;
      if (!eventHandlers.has(event)) eventHandlers.set(event, new Map());
      eventHandlers.get(event).set(id, fn);
      return id;
    },
    removeEventHandler(event, id) {
      const handlers = eventHandlers.get(event);
      if (handlers) handlers.delete(id);
    },
    dispatchEvent(event, payloadText) {
      const handlers = eventHandlers.get(event);
      if (!handlers) return;
      const payload = JSON.parse(payloadText);
      for (const fn of [...handlers.values()]) {
        try {
          fn({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  Object.defineProperty(window, '__KORIVANE_IPC__', { value: Object.freeze(ipc), writable: false, configurable: false });

  // A primary click, not cancelled by the page, without Meta or Alt, on a link that targets a new
  // window (or is made with Ctrl or Shift) to a web page, an e-mail address or a telephone number
  // goes to the system's handler instead of replacing the page.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch (error) {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => console.error(error));
  });
})();
)JS";
    std::string script(SCRIPT);
    constexpr std::string_view PLACE = "FRAME_KEY";
    // Only the first occurrence is replaced, so the placeholder name must not appear earlier in
    // the script; if it were absent, `replace` would throw `std::out_of_range`. Dumping the key as
    // JSON supplies the quotes and escapes: a key ab"c becomes "ab\"c", a valid JavaScript string.
    // A key that is not valid UTF-8 makes `dump` throw.
    script.replace(script.find(PLACE), PLACE.size(), nlohmann::json(std::string(frame_key)).dump());
    return script;
}

} // namespace korivane
