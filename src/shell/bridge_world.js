// The shell's side of the bridge, run in an isolated script world at
// document start of the top frame. Page scripts cannot reach this world's
// objects: they see only the DOM events that carry calls in and answers and
// events out. So the origin reported with a call is the document's own, and
// the table of listeners is changed only by answers of the native side.
// Both die with the document: after a navigation nothing listens until the
// new page listens again.
(() => {
  "use strict";
  const native = window.webkit.messageHandlers.plinthora;
  const listeners = new Map(); // event name -> Set of listener ids

  function send(type, message) {
    document.dispatchEvent(new CustomEvent(type, { detail: JSON.stringify(message) }));
  }

  function answer(id, ok, body) {
    send("plinthora:answer", ok ? { id, ok: true, value: body } : { id, ok: false, error: body });
  }

  // Called only after the native side allowed the call and checked its
  // arguments.
  function remember(command, args) {
    if (command === "plugin:event|listen") {
      if (!listeners.has(args.event)) listeners.set(args.event, new Set());
      listeners.get(args.event).add(args.handler);
    } else if (command === "plugin:event|unlisten") {
      listeners.get(args.event)?.delete(args.eventId);
    }
  }

  document.addEventListener("plinthora:call", (e) => {
    let call;
    try {
      call = JSON.parse(e.detail);
    } catch {
      return;
    }
    if (call === null || typeof call !== "object" || typeof call.id !== "number") return;
    const message = JSON.stringify({ command: call.command, args: call.args, origin: location.origin });
    native.postMessage(message).then(
      (reply) => {
        let result;
        try {
          result = JSON.parse(reply);
        } catch {
          answer(call.id, false, "the shell gave no answer");
          return;
        }
        if (result.ok) {
          remember(call.command, call.args);
          answer(call.id, true, result.value);
        } else {
          answer(call.id, false, result.error);
        }
      },
      (error) => answer(call.id, false, String(error)),
    );
  });

  // The shell delivers events here, with the payload as JSON text.
  globalThis.__plinthoraDeliver = (event, payload) => {
    const ids = listeners.get(event);
    if (!ids || ids.size === 0) return 0;
    send("plinthora:event", { event, ids: [...ids], payload: JSON.parse(payload) });
    return ids.size;
  };
})();
