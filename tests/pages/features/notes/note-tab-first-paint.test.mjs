// The ZelmPad tab's first paint in the main window: a window opened onto the
// tab asks for its notes before the other pages that start with it ask for
// theirs, and those start once the tab has drawn its cards. Its own file: the
// window's waiting pages are released once per page load.
import assert from "node:assert/strict";
import { mock, test } from "node:test";

import { notesTabPage } from "../../../../ui/dist/features/notes/tab.js";
import { startLater } from "../../../../ui/dist/features/shell/deferred-start.js";
import * as nav from "../../../../ui/dist/features/shell/navigation.js";
import { BRIDGE_GLOBAL } from "../../../../ui/dist/bridge/ipc.js";
import { deferred, fakeBridge, mainWindowDom, settle } from "../../helpers.mjs";

test("a window opened onto ZelmPad asks for its notes first, and the other pages start after its first paint", async () => {
    const { window } = mainWindowDom({ pretendToBeVisual: true });
    const doc = window.document;
    const notes = deferred();
    const { bridge, calls } = fakeBridge({ take_pending_route: "zelmpad", get_notes: () => notes.promise });
    // The tab starts as the main window starts it, through the global bridge and document.
    Object.assign(globalThis, { window, document: doc, [BRIDGE_GLOBAL]: bridge });
    // The window's waiting pages also start two seconds after the first was
    // queued, whatever else happened: time moves here only where the test
    // moves it, so a slow machine cannot pass that mark between two steps.
    mock.timers.enable({ apis: ["setTimeout"] });
    try {
        notesTabPage().start();
        startLater(() => void bridge.invoke("get_prompts"));
        startLater(() => void bridge.invoke("get_stats"));
        nav.initNavigation(doc, window, bridge);
        await settle();

        assert.equal(doc.querySelector(".tab-page.active").id, "zelmpad-page");
        const asked = calls.map((c) => c.cmd);
        assert.deepEqual(asked.slice(0, 2), ["take_pending_route", "get_notes"], "the notes are the first thing asked once the route is known");
        assert.ok(!asked.includes("get_prompts") && !asked.includes("get_stats"), "the other pages wait for the tab's first paint");

        notes.resolve({ notes: [{ id: "a.md", title: "Alpha", body: "one", created_ms: 1, updated_ms: 2 }], status: "ready" });
        await settle();
        assert.equal(doc.querySelectorAll("#zelmpad-card-list .zelmpad-card").length, 1);
        // Drawn, and that frame shown: the others start when the window is next idle.
        await new Promise((resolve) => window.requestAnimationFrame(() => resolve()));
        await settle();
        mock.timers.tick(150);
        await settle();
        const after = calls.map((c) => c.cmd);
        assert.ok(after.includes("get_prompts") && after.includes("get_stats"), "the others start once the cards are drawn");
        assert.equal(after.filter((c) => c === "get_notes").length, 1, "asked once: being shown does not ask again");
    } finally {
        mock.timers.reset();
        for (const key of ["window", "document", BRIDGE_GLOBAL]) delete globalThis[key];
    }
});
