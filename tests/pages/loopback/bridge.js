// The page bridge of the loopback page host (tests only): the same object the
// program's own host injects, carried to the server that served this page.
// The host writes it into the head of each page it serves, so it runs before
// anything of the page's own and costs the page no request of its own.
// Commands travel over one WebSocket, opened as this script runs and again at
// the first command after it closes, those made in one turn as one message
// (a fetch costs Chromium milliseconds of its own even on loopback, and each
// message a task); events come back through a long poll that runs
// while any handler is registered. The program's own bridge is there the
// moment a page starts, so the socket's handshake, some 30 ms in a fresh
// browser context, is made while the page parses rather than when the page
// first asks something.
(function () {
  "use strict";
  var SESSION = "__LOOPBACK_SESSION__";
  var WINDOW = "__LOOPBACK_WINDOW__";
  var BASE = "/__loopback/";

  function url(what, params) {
    var query = "session=" + encodeURIComponent(SESSION);
    for (var key in params) query += "&" + key + "=" + encodeURIComponent(params[key]);
    return BASE + what + "?" + query;
  }

  var socket = null; // the open (or opening) command socket
  var waiting = new Map(); // request id -> { resolve, reject }
  var nextRequest = 1;
  var bytesFor = []; // the requests whose bytes the next binary messages are, in order
  var outbox = []; // requests made in this turn, sent together at its end

  function answered(answer) {
    if (answer.kind === "bytes") {
      bytesFor.push(answer.id);
      return;
    }
    var entry = waiting.get(answer.id);
    if (!entry) return;
    waiting.delete(answer.id);
    if (answer.status !== 200) {
      entry.reject("the page host answered " + answer.status);
      return;
    }
    // The value as the core sent it: a reply that is no JSON fails here as it would anywhere.
    var value;
    try {
      value = JSON.parse(answer.value);
    } catch (e) {
      entry.reject(e);
      return;
    }
    if (answer.kind === "rejection") entry.reject(value);
    else entry.resolve(value);
  }

  function openSocket() {
    var ws = new WebSocket("ws://" + location.host + url("socket", {}));
    ws.binaryType = "arraybuffer";
    // A text message is a list of answers; the bytes of each answer of bytes
    // follow it as binary messages, in the list's order.
    ws.onmessage = function (message) {
      if (typeof message.data !== "string") {
        var id = bytesFor.shift();
        var forBytes = waiting.get(id);
        waiting.delete(id);
        if (forBytes) forBytes.resolve(message.data);
        return;
      }
      JSON.parse(message.data).forEach(answered);
    };
    ws.onclose = function () {
      if (socket === ws) {
        socket = null;
        outbox = []; // their waiters are told below
      }
      var lost = Array.from(waiting.values());
      waiting.clear();
      bytesFor = [];
      lost.forEach(function (entry) {
        entry.reject(new TypeError("the page host closed the connection"));
      });
    };
    return ws;
  }

  // Sends the requests made so far as one message (a page's start asks dozens
  // of things in one turn; each message costs the browser a task of its own).
  function flush() {
    if (outbox.length === 0) return;
    var ws = socket;
    var batch = JSON.stringify(outbox);
    outbox = [];
    if (ws.readyState === WebSocket.OPEN) ws.send(batch);
    else ws.addEventListener("open", function () { ws.send(batch); });
  }

  // Resolves with the core's reply, rejects with its rejection value.
  function send(what, name, args) {
    return new Promise(function (resolve, reject) {
      if (socket === null) socket = openSocket();
      var ws = socket;
      var id = nextRequest++;
      var head = { id: id, what: what, name: name };
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      if (bytes) head.bytes = true;
      else if (args !== undefined) head.args = JSON.stringify(args);
      waiting.set(id, { resolve: resolve, reject: reject });
      if (outbox.length === 0) queueMicrotask(flush);
      outbox.push(head);
      // The bytes follow the list that ends with their request.
      if (bytes) {
        flush();
        if (ws.readyState === WebSocket.OPEN) ws.send(args);
        else ws.addEventListener("open", function () { ws.send(args); });
      }
    });
  }

  function invoke(cmd, args) {
    return send("invoke", cmd, args);
  }

  function operation(op, args) {
    return send("window", op, args);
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
    return send("listen", event).then(function (id) {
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
    label: WINDOW,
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

  socket = openSocket();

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
