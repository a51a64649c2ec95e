// The main window's head script asks the Settings page's first reads while
// the markup is parsed, and the page takes them through its bridge: each
// answer once, each registration shared while the pages start, a change heard
// in between handed on, and what the page never took let go.
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { getBridge } from "../../../../ui/dist/bridge/ipc.js";
import { deferred, readUi, settle } from "../../helpers.mjs";

const HEAD_SCRIPT = readUi("features/settings/first-reads.js");

/** A core behind a bridge that records every request; `held` keeps each registration unanswered until released. */
function fakeCore({ held = false } = {}) {
    const requests = [];
    const registrations = [];
    const release = deferred();
    const bridge = {
        invoke(cmd, args) {
            requests.push(args === undefined ? `invoke ${cmd}` : `invoke ${cmd} ${JSON.stringify(args)}`);
            return Promise.resolve({ answer: requests.length });
        },
        listen(event, handler) {
            requests.push(`listen ${event}`);
            const registration = { event, handler, live: true };
            registrations.push(registration);
            const unlisten = () => {
                registration.live = false;
                requests.push(`unlisten ${event}`);
            };
            return held ? release.promise.then(() => unlisten) : Promise.resolve(unlisten);
        },
    };
    const emit = (event, payload) => {
        for (const r of registrations) if (r.live && r.event === event) r.handler({ event, payload });
    };
    return { bridge, requests, emit, release: release.resolve };
}

/** The main window's head with the script in it, parsed over `bridge`. */
function windowWith(bridge) {
    const dom = new JSDOM(`<!doctype html><html><head><script>${HEAD_SCRIPT}</script></head><body></body></html>`, {
        runScripts: "dangerously",
        beforeParse(window) {
            window.__ZELMAPP__ = bridge;
        },
    });
    return dom.window;
}

test("the head registers before it reads, and the page takes each read once and shares each registration", async () => {
    const core = fakeCore();
    const win = windowWith(core.bridge);
    const asked = [...core.requests];
    const firstRead = asked.findIndex((r) => r.startsWith("invoke"));
    assert.ok(firstRead > 0 && asked.slice(firstRead).every((r) => r.startsWith("invoke")), "every registration ahead of the reads");
    assert.ok(asked.includes("invoke get_settings") && asked.includes("listen zelmapp://quick-settings-changed"));

    const bridge = getBridge(win);
    assert.equal(getBridge(win), bridge, "one bridge for every page");
    assert.deepEqual(await bridge.invoke("get_settings"), { answer: asked.indexOf("invoke get_settings") + 1 });
    const heard = [];
    const unlistenA = await bridge.listen("zelmapp://quick-settings-changed", (e) => heard.push(["a", e.payload]));
    core.emit("zelmapp://quick-settings-changed", 1);
    const unlistenB = await bridge.listen("zelmapp://quick-settings-changed", (e) => heard.push(["b", e.payload]));
    assert.deepEqual(core.requests, asked, "nothing more asked of the core");
    // The change heard before the second handler joined reaches it too.
    assert.deepEqual(heard, [["a", 1], ["b", 1]]);

    // A second read, a read with arguments and an event the head did not register go to the core.
    await bridge.invoke("get_settings");
    await bridge.invoke("list_models", { refresh: true });
    await bridge.listen("zelmapp://history-changed", () => {});
    assert.deepEqual(core.requests.slice(asked.length), ["invoke get_settings", 'invoke list_models {"refresh":true}', "listen zelmapp://history-changed"]);

    // One handler gone, the registration stays for the other; both gone once the pages started, it is let go.
    unlistenA();
    win.document.dispatchEvent(new win.Event("DOMContentLoaded"));
    await new Promise((resolve) => setTimeout(resolve, 10));
    core.emit("zelmapp://quick-settings-changed", 2);
    assert.deepEqual(heard.slice(2), [["b", 2]]);
    assert.ok(!core.requests.includes("unlisten zelmapp://quick-settings-changed"));
    unlistenB();
    await settle();
    assert.ok(core.requests.includes("unlisten zelmapp://quick-settings-changed"));
});

test("once the pages started, what they did not take is let go and later asks go to the core", async () => {
    const core = fakeCore();
    const win = windowWith(core.bridge);
    const asked = core.requests.length;
    win.document.dispatchEvent(new win.Event("DOMContentLoaded"));
    await new Promise((resolve) => setTimeout(resolve, 10));
    const registered = core.requests.filter((r) => r.startsWith("listen")).map((r) => r.slice("listen ".length));
    assert.deepEqual(core.requests.filter((r) => r.startsWith("unlisten")).map((r) => r.slice("unlisten ".length)), registered);
    const bridge = getBridge(win);
    await bridge.invoke("get_settings");
    await bridge.listen("zelmapp://pill", () => {});
    assert.deepEqual(core.requests.slice(asked + registered.length), ["invoke get_settings", "listen zelmapp://pill"]);
});

test("a registration taken while the core has not answered it yet is kept when the pages have started", async () => {
    const core = fakeCore({ held: true });
    const win = windowWith(core.bridge);
    const heard = [];
    const listening = getBridge(win).listen("zelmapp://model-ready", (e) => heard.push(e.payload));
    win.document.dispatchEvent(new win.Event("DOMContentLoaded"));
    await new Promise((resolve) => setTimeout(resolve, 10));
    core.release();
    await listening;
    await settle();
    core.emit("zelmapp://model-ready", "base");
    assert.deepEqual(heard, ["base"]);
    assert.ok(!core.requests.includes("unlisten zelmapp://model-ready"));
    assert.ok(core.requests.includes("unlisten zelmapp://pill"), "the ones not taken are let go");
});
