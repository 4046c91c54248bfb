// The page API, run in the page's own script world at document start of the
// top frame. It holds no power of its own: calls and answers cross to the
// shell's isolated world as DOM events on the document, and only that world
// can reach the native side. The shell calls this function with the name of
// the global to define.
(function (globalName) {
  "use strict";
  // Taken before any page script runs, so a page that replaces them later
  // cannot break its own bridge by accident.
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const doc = document;

  const pending = new Map(); // call id -> { resolve, reject }
  const handlers = new Map(); // listener id -> handler
  let nextId = 1;

  doc.addEventListener("plinthora:answer", (e) => {
    const answer = parse(e.detail);
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value);
    else call.reject(answer.error);
  });

  doc.addEventListener("plinthora:event", (e) => {
    const message = parse(e.detail);
    for (const id of message.ids) {
      const handler = handlers.get(id);
      if (typeof handler !== "function") continue;
      try {
        handler({ event: message.event, id, payload: message.payload });
      } catch (error) {
        console.error(error);
      }
    }
  });

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let detail;
      try {
        detail = stringify({ id, command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve, reject });
      dispatch.call(doc, new Custom("plinthora:call", { detail }));
    });
  }

  async function listen(event, handler) {
    const id = nextId++;
    handlers.set(id, handler);
    try {
      await invoke("plugin:event|listen", { event: String(event), handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return () => {
      handlers.delete(id);
      return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
    };
  }

  Object.defineProperty(window, globalName, {
    value: Object.freeze({ invoke, listen }),
    enumerable: true,
    configurable: false,
    writable: false,
  });
})
