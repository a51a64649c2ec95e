// Runs in the head, while the window's markup is still being parsed: asks the
// core for what the Settings page paints from, its registrations for the
// changes to it first, so that the answers are in by the time the page's
// module starts and the page hydrates without waiting a round trip. A file of
// its own: the pages run no inline script.
//
// The page takes each read once, through the bridge wrapper in bridge/ipc.ts
// (an ask with arguments, or a second one, goes to the core as ever), and
// shares each registration while its pages start: a change heard since the
// registration is handed to each handler as it joins. What the page has not
// taken once the document is parsed and its pages have started is let go.
(function () {
  "use strict";
  var bridge = window.__ZELMAPP__;
  if (!bridge || typeof bridge.invoke !== "function" || typeof bridge.listen !== "function") return;
  if (document.readyState !== "loading" || window.__ZELMAPP_FIRST__) return;

  // In the order the Settings page asks them as it starts: the registrations
  // ahead of the reads, since the core answers a window's requests in order.
  var LISTENS = [
    "zelmapp://settings-save-failed",
    "zelmapp://settings-save-ok",
    "zelmapp://quick-settings-changed",
    "zelmapp://pill",
    "zelmapp://launch-at-login-settled",
    "zelmapp://model-ready",
    "zelmapp://model-download-progress",
    "zelmapp://preview-model-download",
    "zelmapp://update-state-changed",
    "zelmapp://mic-level",
    "zelmapp://transcription",
    "zelmapp://inject-error",
    "zelmapp://state",
  ];
  var READS = [
    "get_save_banner",
    "get_preview_model_state",
    "get_settings",
    "list_models",
    "list_model_catalog",
    "model_download_in_progress",
    "get_model_status",
  ];

  // event -> { registered, handlers, heard, claims }: the changes heard since the
  // registration are kept for each handler still to come while the page starts.
  var listens = new Map();
  var reads = new Map(); // command -> its answer
  var open = true;

  LISTENS.forEach(function (event) {
    var entry = { handlers: [], heard: [], claims: 0 };
    entry.registered = Promise.resolve(
      bridge.listen(event, function (e) {
        if (open) entry.heard.push(e);
        entry.handlers.slice().forEach(function (handler) {
          try {
            handler(e);
          } catch (err) {
            console.error(err);
          }
        });
      }),
    );
    entry.registered.catch(function () {});
    listens.set(event, entry);
  });
  READS.forEach(function (cmd) {
    var answer = Promise.resolve(bridge.invoke(cmd));
    answer.catch(function () {});
    reads.set(cmd, answer);
  });

  function letGo(entry) {
    entry.registered.then(function (unlisten) {
      if (typeof unlisten === "function") unlisten();
    }, function () {});
  }

  function release() {
    open = false;
    reads.clear();
    listens.forEach(function (entry) {
      entry.heard = [];
      if (entry.claims === 0) letGo(entry);
    });
  }
  // The module's pages start before DOMContentLoaded; their later asks go to the core.
  document.addEventListener("DOMContentLoaded", function () {
    setTimeout(release, 0);
  }, { once: true });

  Object.defineProperty(window, "__ZELMAPP_FIRST__", {
    value: Object.freeze({
      // The answer to `cmd` asked in the head, once; null when there is none to take.
      takeRead: function (cmd) {
        if (!open || !reads.has(cmd)) return null;
        var answer = reads.get(cmd);
        reads.delete(cmd);
        return answer;
      },
      // The registration for `event` made in the head, shared with `handler`
      // while the page starts; resolves as a listen does, with an unlisten
      // that lets the registration go once no handler keeps it. Null when
      // there is none to take.
      takeListen: function (event, handler) {
        var entry = open ? listens.get(event) : undefined;
        if (!entry) return null;
        entry.claims += 1;
        return entry.registered.then(function () {
          entry.handlers.push(handler);
          entry.heard.slice().forEach(function (e) {
            try {
              handler(e);
            } catch (err) {
              console.error(err);
            }
          });
          var kept = true;
          return function unlisten() {
            if (!kept) return;
            kept = false;
            entry.handlers.splice(entry.handlers.indexOf(handler), 1);
            entry.claims -= 1;
            if (entry.claims === 0 && !open) letGo(entry);
          };
        });
      },
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
