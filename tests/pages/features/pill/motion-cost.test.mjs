// What the slow pulses cost, in jsdom with a clock moved by hand: the main
// window's status dot writes three held values a pulse (about two a second
// while listening) and the pill's breathing rim about ten a second, never at
// every frame, and nothing at all out of sight or once the state that pulses
// is over; and the meter's bars are drawn about ten times a second, however
// often readings come.
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { StatusRow } from "../../../../ui/dist/features/shell/status-row.js";
import { Meter, startOverlay } from "../../../../ui/dist/features/pill/overlay.js";
import { fakeBridge, fakeClock, readUi, settle } from "../../helpers.mjs";

/** Counts the writes of one inline property of `node` while the clock moves `ms`. */
function writesOver(clock, node, property, ms) {
    const seen = [];
    const style = node.style;
    const set = style.setProperty.bind(style);
    style.setProperty = (name, value) => {
        if (name === property) seen.push(Number(value));
        set(name, value);
    };
    clock.advance(ms);
    style.setProperty = set;
    return seen;
}

test("the status dot pulses at three held values a pulse, about two a second while listening, and not at all out of sight or at rest", () => {
    const doc = new JSDOM('<span id="status-dot"></span><span id="status-text"></span>').window.document;
    const dot = doc.getElementById("status-dot");
    const clock = fakeClock();
    let reduced = false;
    const row = new StatusRow(dot, doc.getElementById("status-text"), clock, () => reduced);
    assert.equal(clock.pending(), 0, "an idle dot keeps a timer");
    row.showState("listening");
    // Each value is a whole drawing pass of the main window without composited layers.
    const second = writesOver(clock, dot, "opacity", 1400);
    assert.equal(second.length, 3, `${second.length} writes over one pulse`);
    assert.equal(Math.min(...second), 0.45);
    assert.ok(Math.max(...second) > 0.95 && Math.max(...second) < 1, "a pulse through 1 lays the page out");
    assert.ok(second.some((v) => v > 0.45 && v < 0.95), "a pulse with no value between bright and dim blinks");
    // A state event that repeats the state leaves the pulse where it is.
    row.showState("listening");
    assert.equal(clock.pending(), 1);
    // [what happens, whether the dot still pulses]
    const steps = [
        [() => row.setSeen(false), false],
        [() => row.setSeen(true), true],
        [() => row.showState("typing"), false],
        [() => row.showState("thinking"), true],
        [() => row.showState("idle"), false],
        [() => { reduced = true; row.showState("listening"); }, false],
    ];
    for (const [step, pulses] of steps) {
        step();
        const writes = writesOver(clock, dot, "opacity", 1000);
        assert.equal(writes.length > 0, pulses, String(step));
        assert.equal(clock.pending(), pulses ? 1 : 0, String(step));
        if (!pulses) assert.equal(dot.style.getPropertyValue("opacity"), "", "a still dot keeps a pulse's opacity");
    }
});

/** The pill page booted at rest on a fake clock and bridge. */
async function bootPill() {
    const dom = new JSDOM(readUi("overlay.html"), { url: "http://zelmapp.localhost/overlay.html" });
    const doc = dom.window.document;
    const clock = fakeClock();
    // The page's timers that fired: each is a wake-up of its process.
    let fired = 0;
    const { bridge } = fakeBridge({ sync_pill: { revision: 0, presence: "pinned", keycaps: "shown", silence: "stops-on-silence", face: { face: "rest", start: "ready", shortcut: null, slot: null, extent: "expanded", attention: false, peeked: false } } });
    const overlay = startOverlay(
        {
            document: doc,
            setTimeout: (run, ms) =>
                clock.setTimeout(() => {
                    fired += 1;
                    run();
                }, ms),
            clearTimeout: clock.clearTimeout,
            afterFrame: () => undefined,
            now: () => clock.now,
            random: () => 0,
            makeAudio: () => ({}),
            cueSource: async (path) => path,
            anchors: () => null,
            console: { warn: () => undefined, debug: () => undefined },
        },
        bridge,
    );
    await overlay.booted;
    await settle();
    return { doc, clock, bridge, fired: () => fired };
}

test("the pill's rim breathes at ten held values a second while the microphone stays open, and stops with it", async () => {
    const { doc, clock, bridge } = await bootPill();
    const rim = doc.querySelector("#pill > .rim");
    const face = (revision, cutoff, phase = "listening") => ({
        revision,
        presence: "pinned",
        keycaps: "shown",
        silence: "stops-on-silence",
        face: { face: "session", session_id: 5, phase, cutoff, shortcut: null, issue: null, fallback: null, queued: false },
    });
    const timers = clock.pending();
    bridge.emit("zelmapp://pill", face(1, "explicit-stop"));
    await settle();
    const breath = writesOver(clock, rim, "--breath", 3200);
    assert.equal(breath.length, 32, `${breath.length} writes over one breath`);
    assert.deepEqual([Math.min(...breath), Math.max(...breath)], [0, 0.999], "a breath through 1 lays the page out");
    // Frames of the meter leave the breath's pace alone.
    for (let i = 0; i < 10; i += 1) bridge.emit("zelmapp://vad", { speech: true, session_id: 5, level: 0.5 });
    await settle();
    // (Its next value may wait for another delivery that does not come, and be passed over.)
    const after = writesOver(clock, rim, "--breath", 2000).length;
    assert.ok(after >= 19 && after <= 20, `${after} writes over two seconds after a delivery`);
    // [snapshot, whether the rim still breathes]
    for (const [snapshot, breathes] of [
        [face(2, "silence"), false],
        [face(3, "explicit-stop"), true],
        [face(4, "explicit-stop", "transcribing"), false],
    ]) {
        bridge.emit("zelmapp://pill", snapshot);
        await settle();
        assert.equal(writesOver(clock, rim, "--breath", 1000).length > 0, breathes, `${snapshot.face.cutoff} ${snapshot.face.phase}`);
        if (!breathes) {
            assert.equal(rim.style.getPropertyValue("--breath"), "");
            assert.equal(clock.pending(), timers, "a still rim keeps a timer");
        }
    }
});

/** Puts the booted pill on a listening face of session 5. */
async function listening(bridge) {
    bridge.emit("zelmapp://pill", {
        revision: 1,
        presence: "pinned",
        keycaps: "shown",
        silence: "stops-on-silence",
        face: { face: "session", session_id: 5, phase: "listening", cutoff: "explicit-stop", shortcut: null, issue: null, fallback: null, queued: false },
    });
    await settle();
}

/** Records the times at which the page wrote anything the bars or the rim draw (each is a repaint), and the breath's values. */
function watchDrawn(doc, clock) {
    const writes = [];
    const breath = [];
    for (const node of [doc.querySelector("#pill > .rim"), ...doc.querySelectorAll("#waveform .bar")]) {
        const set = node.style.setProperty.bind(node.style);
        node.style.setProperty = (name, value) => {
            writes.push(clock.now);
            if (name === "--breath") breath.push([clock.now, Number(value)]);
            set(name, value);
        };
    }
    return { writes, breath };
}

const bars = (doc) => Array.from(doc.querySelectorAll("#waveform .bar")).map((b) => b.style.getPropertyValue("--bar"));

test("the bars are drawn about ten times a second however often readings come, each drawing showing the latest of them", async () => {
    // [the gaps between deliveries of readings, in ms, repeated]
    for (const spacing of [[50], [45], [40, 60], [20], [35, 65, 50], [100], [95, 110]]) {
        const { doc, clock, bridge } = await bootPill();
        await listening(bridge);
        const { writes } = watchDrawn(doc, clock);
        const model = new Meter();
        const drawnGaps = [];
        let last = null;
        for (let i = 0, t = 0; t < 4000; i += 1) {
            let expected;
            for (let k = 0; k < 3; k += 1) {
                const level = 0.2 + 0.6 * Math.abs(Math.sin(i * 3 + k));
                expected = model.step(level);
                bridge.emit("zelmapp://vad", { speech: true, session_id: 5, level });
            }
            await settle();
            if (writes.at(-1) === clock.now) {
                // A delivery that draws shows where all readings so far brought the meter.
                assert.deepEqual(bars(doc), expected, `${spacing}: the delivery at ${clock.now} ms`);
                if (last !== null) drawnGaps.push(clock.now - last);
                last = clock.now;
            }
            const gap = spacing[i % spacing.length];
            clock.advance(gap);
            t += gap;
        }
        const shortest = Math.min(...drawnGaps);
        const longest = Math.max(...drawnGaps);
        const perSecond = (drawnGaps.length * 1000) / drawnGaps.reduce((a, b) => a + b, 0);
        assert.ok(shortest >= 70, `${spacing}: two drawings ${shortest} ms apart`);
        assert.ok(longest <= 70 + Math.max(...spacing), `${spacing}: no drawing for ${longest} ms`);
        assert.ok(perSecond >= 8 && perSecond <= 14.3, `${spacing}: ${perSecond.toFixed(1)} drawings a second`);
    }
});

test("while the meter's readings come, the breathing rim is drawn in the frames the bars are and wakes the page for none of its own", async () => {
    // Readings every pass of the listen worker, and every other pass as the core sends them.
    for (const spacing of [50, 100]) {
        const { doc, clock, bridge, fired } = await bootPill();
        await listening(bridge);
        const { writes, breath } = watchDrawn(doc, clock);
        // Deliveries of three readings every `spacing` ms, between the breath's
        // own steps; over one breath (3.2 s) and the delivery after its last value.
        clock.advance(25);
        const firedBefore = fired();
        let deliveries = 0;
        let drawings = 0;
        for (let t = 25; t <= 3225; t += spacing) {
            for (let i = 0; i < 3; i += 1) {
                bridge.emit("zelmapp://vad", { speech: true, session_id: 5, level: 0.2 + 0.6 * Math.abs(Math.sin(deliveries * 3 + i)) });
            }
            deliveries += 1;
            await settle();
            if (writes.at(-1) === clock.now) drawings += 1;
            clock.advance(spacing);
        }
        const repaints = new Set(writes).size;
        assert.equal(repaints, drawings, `${repaints} repaints for ${drawings} drawings of the bars`);
        // Every delivery at least the drawings' gap after the last draws.
        assert.equal(drawings, spacing >= 70 ? deliveries : Math.ceil(deliveries / 2), `${spacing}: ${drawings} drawings of the bars for ${deliveries} deliveries`);
        // Nor does it wake the page between deliveries: no timer of the page fired.
        assert.equal(fired() - firedBefore, 0, `${fired() - firedBefore} timers fired between ${deliveries} deliveries`);
        // The rim breathes as it does alone: every one of its held values, in order, ten a second.
        assert.equal(breath.length, 32, `${breath.length} breath values over one breath`);
        assert.deepEqual([Math.min(...breath.map(([, v]) => v)), Math.max(...breath.map(([, v]) => v))], [0, 0.999]);
        const rising = breath.slice(0, 16).map(([, v]) => v);
        assert.deepEqual(rising, [...rising].sort((a, b) => a - b), "the breath's values came out of order");
        // Each value at most one drawing of the bars late.
        breath.forEach(([at], i) => assert.ok(at - 100 * (i + 1) >= 0 && at - 100 * (i + 1) <= 100, `value ${i} drawn at ${at} ms`));
        // Once the readings stop, the rim breathes by its own clock again.
        writes.length = 0;
        breath.length = 0;
        clock.advance(2000);
        assert.ok(breath.length >= 19 && breath.length <= 20, `${spacing}: ${breath.length} breath values over two seconds`);
    }
});
