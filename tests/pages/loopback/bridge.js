// The page bridge of the loopback page host (tests only): the same object the
// program's own host injects, carried over HTTP to the server that served
// this page. Commands are POSTed one per request; events come back through a
// long poll that runs while any handler is registered.
(function () {
  "use strict";
  var SESSION = "__LOOPBACK_SESSION__";
  var BASE = "/__loopback/";

  function url(what, params) {
    var query = "session=" + encodeURIComponent(SESSION);
    for (var key in params) query += "&" + key + "=" + encodeURIComponent(params[key]);
    return BASE + what + "?" + query;
  }

  // Resolves with the core's reply, rejects with its rejection value.
  function settle(response) {
    if (!response.ok) return Promise.reject("the page host answered " + response.status);
    var kind = response.headers.get("X-Loopback-Reply");
    if (kind === "bytes") return response.arrayBuffer();
    return response.text().then(function (text) {
      var value = JSON.parse(text);
      if (kind === "rejection") throw value;
      return value;
    });
  }

  function post(what, params, body, type) {
    var init = { method: "POST", headers: {} };
    if (body !== undefined) {
      init.body = body;
      init.headers["Content-Type"] = type;
    }
    return fetch(url(what, params), init).then(settle);
  }

  function invoke(cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args))
      return post("invoke", { cmd: cmd }, args, "application/octet-stream");
    if (args === undefined) return post("invoke", { cmd: cmd });
    return post("invoke", { cmd: cmd }, JSON.stringify(args), "application/json");
  }

  function operation(op, args) {
    return post("window", { op: op }, args === undefined ? undefined : JSON.stringify(args), "application/json");
  }

  var handlers = new Map(); // event name -> Map(listener id -> handler)
  var polling = false;

  function deliver(envelope) {
    var forEvent = handlers.get(envelope.event);
    if (!forEvent) return;
    forEvent.forEach(function (handler, id) {
      try {
        handler({ event: envelope.event, payload: envelope.payload, id: id });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function poll() {
    if (polling) return;
    polling = true;
    (function next() {
      fetch(url("events", {}))
        .then(function (response) {
          if (!response.ok) throw new Error("the event channel answered " + response.status);
          return response.json();
        })
        .then(function (batch) {
          batch.forEach(deliver);
          next();
        })
        .catch(function () {
          setTimeout(next, 500);
        });
    })();
  }

  function listen(event, handler) {
    return post("listen", { event: event }).then(function (id) {
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event).set(id, handler);
      poll();
      return function unlisten() {
        var forEvent = handlers.get(event);
        if (forEvent) forEvent.delete(id);
      };
    });
  }

  // Window events are not carried by this host: the handlers are kept and never called.
  function noWindowEvents() {
    return Promise.resolve(function () {});
  }

  var bridgeWindow = Object.freeze({
    label: "__LOOPBACK_WINDOW__",
    minimize: function () { return operation("window:minimize"); },
    toggleMaximize: function () { return operation("window:toggle_maximize"); },
    isMaximized: function () { return operation("window:is_maximized"); },
    close: function () { return operation("window:close"); },
    startDragging: function () { return operation("window:start_dragging"); },
    outerPosition: function () { return operation("window:outer_position"); },
    scaleFactor: function () { return operation("window:scale_factor"); },
    onResized: noWindowEvents,
    onMoved: noWindowEvents,
    onCloseRequested: noWindowEvents,
  });

  // A press on a drag region starts a window drag; a double click there toggles maximise.
  function inDragRegion(target) {
    return target instanceof Element && target.closest("[data-drag-region]") !== null &&
      target.closest("button, a, input, textarea, select") === null;
  }
  document.addEventListener("mousedown", function (e) {
    if (e.button === 0 && e.detail === 1 && inDragRegion(e.target)) bridgeWindow.startDragging().catch(function () {});
  });
  document.addEventListener("dblclick", function (e) {
    if (inDragRegion(e.target)) bridgeWindow.toggleMaximize().catch(function () {});
  });

  Object.defineProperty(window, "__ZELMAPP__", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      openUrl: function (target) { return operation("opener:open_url", { url: target }); },
      window: bridgeWindow,
      currentMonitor: function () { return operation("window:current_monitor"); },
    }),
    writable: false,
    configurable: false,
  });
})();
