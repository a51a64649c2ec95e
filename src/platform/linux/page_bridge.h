// The page side of the host: the script every window's top frame runs before
// any page script, wrapped in a call that hands it the window's label.
//
// Every request travels as one JSON text through the "zelmapp" message
// handler and comes back as the promise's value: {"ok":true,"value":...},
// {"ok":true,"bytes":"<base64>"} or {"ok":false,"error":...}. Events arrive
// through the frozen, hidden deliver function, called by the host only in the
// window an event is addressed to.
#pragma once

namespace zelmapp::platform::lnx {

// Called as `(PAGE_BRIDGE_SCRIPT)("main")`.
inline constexpr const char* PAGE_BRIDGE_SCRIPT = R"JS((function (label) {
  "use strict";
  if (window.__ZELMAPP__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelmapp;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);

  function request(message) {
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then(function (answer) {
      const reply = JSON.parse(answer);
      if (!reply.ok) throw reply.error;
      if (typeof reply.bytes === "string") {
        const raw = atob(reply.bytes);
        const out = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
        return out.buffer;
      }
      return reply.value;
    });
  }

  function operation(op, args) {
    return request({ kind: "op", op: op, args: args === undefined ? {} : args });
  }

  // event name -> Map(id -> handler)
  const listeners = new Map();
  let nextId = 1;

  function listen(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function")
      return Promise.reject("listen needs an event name and a handler");
    const id = nextId++;
    return request({ kind: "listen", event: event }).then(function () {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Map()));
      set.set(id, handler);
      return function unlisten() {
        const current = listeners.get(event);
        if (!current || !current.delete(id)) return;
        if (current.size === 0) {
          listeners.delete(event);
          request({ kind: "unlisten", event: event }).catch(function () {});
        }
      };
    });
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const [id, handler] of Array.from(set)) {
      try {
        handler({ event: event, payload: payload, id: id });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // Window happenings the host reports under names of its own.
  function windowListener(name, map) {
    return function (handler) {
      return listen(name, function (e) {
        handler(map(e.payload));
      });
    };
  }

  const win = Object.freeze({
    label: label,
    minimize: function () { return operation("window:minimize").then(function () {}); },
    toggleMaximize: function () { return operation("window:toggle_maximize").then(function () {}); },
    isMaximized: function () { return operation("window:is_maximized"); },
    close: function () { return operation("window:close").then(function () {}); },
    startDragging: function () { return operation("window:start_dragging").then(function () {}); },
    outerPosition: function () { return operation("window:outer_position"); },
    scaleFactor: function () { return operation("window:scale_factor"); },
    onResized: windowListener("zelmapp://window-resized", function (p) { return p; }),
    onMoved: windowListener("zelmapp://window-moved", function (p) { return p; }),
    onCloseRequested: windowListener("zelmapp://window-close-requested", function () { return undefined; }),
  });

  const bridge = Object.freeze({
    invoke: function (cmd, args) {
      const message = { kind: "invoke", cmd: String(cmd) };
      if (args !== undefined) message.args = args;
      return request(message);
    },
    listen: listen,
    openUrl: function (url) { return operation("opener:open_url", { url: String(url) }).then(function () {}); },
    window: win,
    currentMonitor: function () { return operation("window:current_monitor"); },
    playCue: function (path) { return operation("sound:play_cue", { path: String(path) }).then(function () {}); },
    setOutline: function (boxes) { return operation("window:set_outline", { boxes: boxes }).then(function () {}); },
  });

  Object.defineProperty(window, "__ZELMAPP__", { value: bridge, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__ZELMAPP_HOST__", {
    value: Object.freeze({ deliver: deliver }),
    enumerable: false, configurable: false, writable: false,
  });

  // The title bar: a press starts a window drag, a double click toggles maximise.
  function inDragRegion(target) {
    return target instanceof Element && target.closest("[data-drag-region]") !== null &&
      target.closest("button, a, input, select, textarea, [data-no-drag]") === null;
  }
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !inDragRegion(e.target)) return;
    if (e.detail === 2) operation("window:toggle_maximize").catch(function () {});
    else if (e.detail === 1) operation("window:start_dragging").catch(function () {});
  }, true);
}))JS";

}  // namespace zelmapp::platform::lnx
