import assert from "node:assert/strict";
import { test } from "node:test";

import { FALLBACK_START_MS, IDLE_TIMEOUT_MS, WaitingStarts } from "../../../../ui/dist/features/shell/deferred-start.js";
import * as nav from "../../../../ui/dist/features/shell/navigation.js";
import { startLater } from "../../../../ui/dist/features/shell/deferred-start.js";
import { fakeClock, mainWindowDom } from "../../helpers.mjs";

function queueOf(names, host) {
    const starts = new WaitingStarts(host);
    const started = [];
    for (const name of names) starts.add(() => started.push(name));
    return { starts, started };
}

test("waiting pages start once, in the order they were queued, on the first release of each kind", () => {
    const releases = [
        ["a page about to be shown", (starts) => starts.startAll()],
        ["the fallback time", (starts, clock) => clock.advance(FALLBACK_START_MS)],
        ["idle, without an idle callback", (starts, clock) => (starts.startAllWhenIdle(), clock.advance(0))],
    ];
    for (const [what, release] of releases) {
        const clock = fakeClock();
        const { starts, started } = queueOf(["history", "stats", "notes"], clock);
        clock.advance(FALLBACK_START_MS - 1);
        assert.deepEqual(started, [], `${what}: nothing before the release`);
        release(starts, clock);
        assert.deepEqual(started, ["history", "stats", "notes"], what);
        // Every other release afterwards does nothing; a page queued later starts at once.
        starts.startAll();
        starts.startAllWhenIdle();
        clock.advance(FALLBACK_START_MS);
        starts.add(() => started.push("late"));
        assert.deepEqual(started, ["history", "stats", "notes", "late"], what);
    }
});

test("the idle release waits for the window's idle callback, and bounds how long it may be put off", () => {
    const clock = fakeClock();
    const idle = [];
    const { starts, started } = queueOf(["history"], clock);
    starts.startAllWhenIdle({ setTimeout: clock.setTimeout, requestIdleCallback: (run, options) => idle.push([run, options]) });
    clock.advance(0);
    assert.deepEqual(started, []);
    assert.equal(idle.length, 1);
    assert.deepEqual(idle[0][1], { timeout: IDLE_TIMEOUT_MS });
    idle[0][0]();
    assert.deepEqual(started, ["history"]);
});

test("a page that fails to start does not keep the rest from starting", () => {
    const clock = fakeClock();
    const starts = new WaitingStarts(clock);
    const started = [];
    const errors = console.error;
    console.error = () => undefined;
    try {
        starts.add(() => started.push("first"));
        starts.add(() => {
            throw new Error("broken");
        });
        starts.add(() => started.push("third"));
        starts.startAll();
    } finally {
        console.error = errors;
    }
    assert.deepEqual(started, ["first", "third"]);
});

test("a tab shown first starts its own pages alone; the others wait for its first paint", () => {
    // [what happens after History is shown first, the pages started after it]
    const cases = [
        ["nothing yet", () => undefined, ["history", "history-actions"]],
        ["Settings hydrated meanwhile", (s) => (s.startAllWhenIdle(), undefined), ["history", "history-actions"]],
        ["another tab's first paint", (s) => (s.tabPainted("stats"), undefined), ["history", "history-actions"]],
        ["History's first paint, then idle", (s) => s.tabPainted("history"), ["history", "history-actions", "stats", "notes"]],
        ["the fallback time", (s, clock) => clock.advance(FALLBACK_START_MS), ["history", "history-actions", "stats", "notes"]],
        ["another tab shown before the paint", (s) => s.startShown("stats"), ["history", "history-actions", "stats", "notes"]],
    ];
    for (const [what, then, expected] of cases) {
        const clock = fakeClock();
        const starts = new WaitingStarts(clock);
        const started = [];
        starts.add(() => started.push("history"), "history");
        starts.add(() => started.push("stats"), "stats");
        starts.add(() => started.push("history-actions"), "history");
        starts.add(() => started.push("notes"));
        starts.startShown("history");
        assert.deepEqual(started, ["history", "history-actions"], `${what}: History's pages start at once, in their order`);
        then(starts, clock);
        clock.advance(0);
        assert.deepEqual(started, expected, what);
    }
    // A tab with no waiting page of its own shown first starts them all, as before.
    const clock = fakeClock();
    const { starts, started } = queueOf(["history", "stats"], clock);
    starts.startShown("settings");
    assert.deepEqual(started, ["history", "stats"]);
});

test("a waiting page starts before the first page shown, and hears that it is shown", () => {
    const { window } = mainWindowDom();
    nav.initNavigation(window.document, window, null);
    const heard = [];
    startLater(() => nav.onPageShown((tab) => heard.push(tab)));
    assert.deepEqual(heard, []);
    assert.equal(nav.navigateTo("history"), true);
    assert.deepEqual(heard, ["history"]);
});

test("while the route at load is asked for, the visible page settling releases nothing", () => {
    // [what the route turned out to be, what happens next, the pages started by then]
    const cases = [
        ["none", () => undefined, ["history", "stats"]],
        ["History", (s) => s.startShown("history"), ["history"]],
        ["History, then its first paint", (s) => (s.startShown("history"), s.routeKnown(), s.tabPainted("history")), ["history", "stats"]],
    ];
    for (const [what, route, expected] of cases) {
        const clock = fakeClock();
        const starts = new WaitingStarts(clock);
        const started = [];
        starts.add(() => started.push("history"), "history");
        starts.add(() => started.push("stats"));
        starts.awaitRoute();
        // The Settings page hydrated before the route came.
        starts.startAllWhenIdle();
        clock.advance(0);
        assert.deepEqual(started, [], `${what}: nothing while the route is asked for`);
        route(starts);
        starts.routeKnown();
        clock.advance(0);
        assert.deepEqual(started, expected, what);
    }
    // A route that never comes holds nothing past the fallback time.
    const clock = fakeClock();
    const { starts, started } = queueOf(["history", "stats"], clock);
    starts.awaitRoute();
    starts.startAllWhenIdle();
    clock.advance(FALLBACK_START_MS);
    assert.deepEqual(started, ["history", "stats"]);
});

test("a tab's first content lets the others start only once the frame that shows it is drawn", () => {
    const clock = fakeClock();
    const frames = [];
    const starts = new WaitingStarts(clock);
    const started = [];
    starts.add(() => started.push("history"), "history");
    starts.add(() => started.push("stats"));
    starts.startShown("history");
    starts.tabDrawn("history", { setTimeout: clock.setTimeout, requestAnimationFrame: (run) => frames.push(run) });
    clock.advance(0);
    assert.deepEqual(started, ["history"], "not in the turn that put the rows in");
    frames.shift()();
    assert.deepEqual(started, ["history"], "nor as that frame begins");
    clock.advance(0);
    clock.advance(0);
    assert.deepEqual(started, ["history", "stats"], "after it");
});
