import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import * as ipc from "../../../ui/dist/bridge/ipc.js";
import { fakeBridge, REPO_DIR, settle } from "../helpers.mjs";

function cppFiles(dir) {
    const out = [];
    for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) out.push(...cppFiles(path));
        else if (/\.(cpp|h)$/.test(name)) out.push(path);
    }
    return out;
}

// The core's command rows and emitted events, read from its sources wherever
// they sit under src/. The desktops' page hosts are left out: their window
// notices to the bridge (moved, resized, close requested) are theirs, not
// events of the core.
const platformDir = join(REPO_DIR, "src", "platform");
const coreSources = cppFiles(join(REPO_DIR, "src"))
    .filter((path) => !path.startsWith(platformDir))
    .map((path) => readFileSync(path, "utf8"));
const coreCommands = new Set(
    coreSources.flatMap((text) =>
        [...text.matchAll(/\b(?:immediate|background|background_blocking)\(\s*"([a-z0-9_]+)"/g)].map((m) => m[1]),
    ),
);
const coreEvents = new Set(coreSources.flatMap((text) => [...text.matchAll(/"(zelmapp:\/\/[a-z-]+)"/g)].map((m) => m[1])));

test("the page's commands are exactly the core's command table", () => {
    const pageCommands = new Set(ipc.ALL_COMMANDS);
    assert.equal(pageCommands.size, ipc.ALL_COMMANDS.length, "a command is listed twice");
    assert.ok(coreCommands.size > 100, "the core's command rows were not found");
    assert.deepEqual([...pageCommands].filter((c) => !coreCommands.has(c)), [], "named by the page, unknown to the core");
    assert.deepEqual([...coreCommands].filter((c) => !pageCommands.has(c)), [], "in the core's table, missing from the page");
});

test("every event the core sends has its constant", () => {
    const pageEvents = new Set(ipc.ALL_EVENTS);
    assert.equal(pageEvents.size, ipc.ALL_EVENTS.length, "an event is listed twice");
    assert.ok(coreEvents.size > 10, "the core's events were not found");
    assert.deepEqual([...coreEvents].filter((e) => !pageEvents.has(e)), []);
});

test("constant names follow the command and event names", () => {
    const commandConstants = Object.entries(ipc).filter(([name]) => name.startsWith("CMD_"));
    assert.equal(commandConstants.length, ipc.ALL_COMMANDS.length, "a CMD_ constant is missing from ALL_COMMANDS");
    for (const [name, value] of commandConstants) assert.equal(name, "CMD_" + value.toUpperCase());

    const eventConstants = Object.entries(ipc).filter(([name]) => name.startsWith("EV_"));
    assert.equal(eventConstants.length, ipc.ALL_EVENTS.length, "an EV_ constant is missing from ALL_EVENTS");
    for (const [name, value] of eventConstants) {
        assert.match(value, /^zelmapp:\/\/[a-z]+(-[a-z]+)*$/);
        // One name is shortened: the live-caption model's download.
        const expected = value === "zelmapp://preview-model-download" ? "EV_PREVIEW_DOWNLOAD" : "EV_" + value.slice(10).replaceAll("-", "_").toUpperCase();
        assert.equal(name, expected);
    }
    assert.equal(ipc.CMD_TAKE_PENDING_ROUTE, "take_pending_route");
    assert.equal(ipc.EV_NAVIGATE, "zelmapp://navigate");
});

test("the bridge is found only in its own global and only when it can invoke and listen", () => {
    const { bridge } = fakeBridge();
    assert.equal(ipc.getBridge({ __ZELMAPP__: bridge }), bridge);
    for (const host of [{}, { __ZELMAPP__: null }, { __ZELMAPP__: {} }, { __ZELMAPP__: { invoke() {} } }, { bridge }]) {
        assert.equal(ipc.getBridge(host), null);
    }
    assert.equal(ipc.getBridge(), null, "the test process has no bridge");
});

test("a command without parameters goes without an argument object; the reply and the rejection come through", async () => {
    const { bridge, calls } = fakeBridge({
        take_pending_route: "history",
        set_main_window_text_focus: () => {
            throw "refused";
        },
    });
    assert.equal(await ipc.invoke(ipc.CMD_TAKE_PENDING_ROUTE, undefined, bridge), "history");
    await assert.rejects(ipc.invoke(ipc.CMD_SET_MAIN_WINDOW_TEXT_FOCUS, { focused: true }, bridge), (e) => e === "refused");
    assert.deepEqual(calls, [
        { cmd: "take_pending_route", args: undefined, argc: 0 },
        { cmd: "set_main_window_text_focus", args: { focused: true }, argc: 1 },
    ]);
});

test("without the bridge every wrapper fails instead of pretending", async () => {
    await assert.rejects(ipc.invoke(ipc.CMD_GET_SETTINGS, undefined, null), ipc.BridgeMissingError);
    await assert.rejects(ipc.listen(ipc.EV_STATE, () => {}, null), ipc.BridgeMissingError);
    await assert.rejects(ipc.openUrl("https://example.org", null), ipc.BridgeMissingError);
    assert.equal(ipc.currentWindow(null), null);
    assert.equal(await ipc.currentMonitor(null), null);
});

test("poke and query: the listener is registered and awaited before the first query", async () => {
    const order = [];
    let finishRegistration;
    const bridge = {
        invoke: async () => null,
        listen: (event, handler) => {
            order.push("listen");
            bridge.handler = handler;
            return new Promise((resolve) => (finishRegistration = () => resolve(() => {})));
        },
    };
    let value = "old";
    const refresh = async () => {
        order.push("query:" + value);
    };
    const done = ipc.pokeAndQuery(ipc.EV_HISTORY_CHANGED, refresh, () => order.push("listen failed"), bridge);
    await settle();
    assert.deepEqual(order, ["listen"], "no query before the registration completed");
    value = "changed"; // a change between the two is shown by the query
    finishRegistration();
    await done;
    bridge.handler({ event: ipc.EV_HISTORY_CHANGED, payload: null, id: 1 });
    await settle();
    assert.deepEqual(order, ["listen", "query:changed", "query:changed"]);
});

test("poke and query: a failed registration is reported and the load-time query still runs", async () => {
    const order = [];
    const bridge = { invoke: async () => null, listen: async () => Promise.reject(new Error("no")) };
    await ipc.pokeAndQuery(ipc.EV_VAULT_LOADED, () => order.push("query"), () => order.push("listen failed"), bridge);
    assert.deepEqual(order, ["listen failed", "query"]);
    await ipc.pokeAndQuery(ipc.EV_VAULT_LOADED, () => order.push("query"), () => order.push("listen failed"), null);
    assert.equal(order.length, 2, "without the bridge nothing happens");
});

test("version guards keep a late reply from painting over a newer one", () => {
    const pill = [
        [null, 1, "apply"],
        [8, 9, "apply"],
        [8, 8, "acknowledge"],
        [8, 7, "drop"],
    ];
    for (const [applied, incoming, verdict] of pill) assert.equal(ipc.pillRevisionVerdict(applied, incoming), verdict);

    const caption = (sessionId, revision, text = "x") => ({ sessionId, revision, text });
    const captions = [
        [null, caption(5, 1), true],
        [caption(6, 1), caption(5, 9), false],
        [caption(6, 3), caption(6, 2), false],
        [caption(6, 3), caption(6, 3), false],
        [caption(6, 3), caption(6, 4), true],
        [caption(6, 3), caption(7, 1), true],
        [null, { session_id: 7, revision: 1, text: "x" }, false],
        [null, null, false],
    ];
    for (const [held, incoming, accepted] of captions) assert.equal(ipc.captionAccepted(held, incoming), accepted);

    assert.equal(ipc.generationFresh(4, 3), false);
    assert.equal(ipc.generationFresh(4, 4), true, "an equal generation may be painted again");
    assert.equal(ipc.updateRevisionFresh(5, 5), true);
    assert.equal(ipc.updateRevisionFresh(5, 4), false);
    assert.equal(ipc.sessionNotOlder(6, 5), false);
    assert.equal(ipc.sessionNotOlder(null, 1), true);
});

test("request numbers: only the latest request, or never behind an applied answer", () => {
    const latest = new ipc.RequestSequence();
    const first = latest.issue();
    const second = latest.issue();
    assert.equal(latest.isLatest(first), false);
    assert.equal(latest.isLatest(second), true);

    const newest = new ipc.RequestSequence();
    const a = newest.issue();
    const b = newest.issue();
    const c = newest.issue();
    assert.equal(newest.claim(b), true);
    assert.equal(newest.claim(a), false, "older than an applied answer");
    assert.equal(newest.claim(c), true);
    assert.equal(newest.claim(c), false);
});
