// History's first paint in the main window: a window opened onto History asks
// for its rows before the other pages that start with it ask for theirs, and
// the list says it is empty only once the answer says so.
import assert from "node:assert/strict";
import { mock, test } from "node:test";

import { historyKeeps, initHistoryActions } from "../../../../ui/dist/features/history/actions.js";
import { EMPTY_HISTORY, initHistoryPage } from "../../../../ui/dist/features/history/page.js";
import { startLater, startWaitingPagesWhenIdle } from "../../../../ui/dist/features/shell/deferred-start.js";
import * as nav from "../../../../ui/dist/features/shell/navigation.js";
import { deferred, fakeBridge, mainWindowDom, settle } from "../../helpers.mjs";

const listText = (doc) => doc.getElementById("history-list").textContent;

test("a window opened onto History asks for its rows first, and says nothing of an empty list while they come", async (t) => {
    const { window } = mainWindowDom();
    const doc = window.document;
    const rows = deferred();
    const route = deferred();
    const { bridge, calls } = fakeBridge({
        take_pending_route: () => route.promise,
        get_history: () => rows.promise,
        get_history_recordings: [],
        get_history_heard: [],
    });
    // The window's waiting pages also start two seconds after the first was
    // queued, whatever else happened: time moves here only where the test
    // moves it, so a slow machine cannot pass that mark between two steps.
    mock.timers.enable({ apis: ["setTimeout"] });
    t.after(() => mock.timers.reset());
    // History queues its start first, as the main window does, named after its tab; the others queue theirs after it.
    startLater(() => initHistoryPage(doc, bridge), "history");
    startLater(() => initHistoryActions(doc, bridge), "history");
    startLater(() => void bridge.invoke("get_prompts"));
    startLater(() => void bridge.invoke("get_stats"));
    nav.initNavigation(doc, window, bridge);
    // The Settings page settles before the route comes; its read asks for the Storage figures too.
    historyKeeps.refreshRecordingsUsage();
    startWaitingPagesWhenIdle({ setTimeout: (run, ms) => setTimeout(run, ms) });
    mock.timers.tick(0);
    await settle();
    assert.deepEqual(calls.filter((c) => c.cmd !== "take_pending_route"), [], "nothing starts while the route is asked for");
    route.resolve("history");
    await settle();

    assert.equal(doc.querySelector(".tab-page.active").id, "history-page");
    const asked = calls.map((c) => c.cmd);
    assert.deepEqual(asked.slice(0, 2), ["take_pending_route", "get_history"], "the rows are the first thing asked once the route is known");
    assert.ok(!asked.includes("get_prompts") && !asked.includes("get_stats"), "the other pages wait for History's first paint");
    assert.ok(!asked.includes("get_recordings_usage"), "so do the Storage figures: their walk of the folder would come first");
    assert.equal(asked.filter((c) => c === "get_history").length, 1, "asked once: being shown does not ask again");
    assert.equal(listText(doc), "", "nothing is said while the rows are on their way");
    assert.equal(doc.getElementById("history-list").getAttribute("aria-busy"), "true");

    rows.resolve([{ type: "transcription", id: "r0", text: "the one row", timestamp_ms: Date.now() }]);
    await settle();
    assert.equal(doc.querySelectorAll("#history-list .history-item").length, 1);
    assert.ok(!listText(doc).includes(EMPTY_HISTORY));
    assert.equal(doc.getElementById("history-list").getAttribute("aria-busy"), null);
    // Drawn: the others start when the window is next idle.
    mock.timers.tick(150);
    await settle();
    const after = calls.map((c) => c.cmd);
    assert.ok(after.indexOf("get_prompts") > after.indexOf("get_history") && after.indexOf("get_stats") > after.indexOf("get_history"));
    assert.equal(after.filter((c) => c === "get_recordings_usage").length, 1, "the Storage figures, asked once for both who asked");
});

test("the empty line shows only for an answer that is empty", async () => {
    const cases = [
        ["rows on their way", null, false],
        ["the rows refused", (h) => h.reject(new Error("refused")), false],
        ["an empty History", (h) => h.resolve([]), true],
    ];
    for (const [what, answer, empty] of cases) {
        const { window } = mainWindowDom();
        const doc = window.document;
        doc.querySelector(".tab-page.active")?.classList.remove("active");
        doc.getElementById("history-page").classList.add("active");
        const rows = deferred();
        const { bridge } = fakeBridge({ get_history: () => rows.promise, get_history_recordings: [], get_history_heard: [] });
        const warn = console.warn;
        console.warn = () => undefined;
        try {
            initHistoryPage(doc, bridge);
            await settle();
            answer?.(rows);
            await settle();
        } finally {
            console.warn = warn;
        }
        assert.equal(listText(doc).includes(EMPTY_HISTORY), empty, what);
        assert.equal(doc.querySelectorAll("#history-list .history-item").length, 0, what);
    }
});
