// One failure, said truthfully: the pill's face follows what delivery said,
// and the recovery card's window follows the card when it grows after its
// paint, so its buttons are never cut off.
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { drawingOf } from "../../../../ui/dist/features/pill/overlay.js";
import { startFailurePage } from "../../../../ui/dist/features/failure/card.js";
import { fakeBridge, fakeClock, readUi, settle } from "../../helpers.mjs";

const session = (phase, issue) => ({
    revision: 3,
    presence: "summoned",
    keycaps: "shown",
    silence: "keep-listening",
    face: { face: "session", session_id: 8, phase, cutoff: "explicit-stop", shortcut: null, issue, fallback: null, queued: false },
});

test("the pill never says it is still typing beside a sentence that says the words were not typed", () => {
    const notTyped = { message: "Not typed — a ZelmApp window was in front." };
    const rows = [
        // [phase, issue, the label]
        ["typing", null, "Typing…"],
        ["typing", notTyped, "Not typed"],
        ["transcribing", notTyped, "Not typed"],
        ["finalizing", notTyped, "Not typed"],
        // Live mode goes on listening after one piece failed: the microphone is still open.
        ["listening", notTyped, "Listening…"],
    ];
    for (const [phase, issue, label] of rows) {
        const drawing = drawingOf(session(phase, issue));
        assert.equal(drawing.label, label, `${phase} ${issue === null ? "without" : "with"} an issue`);
        if (issue !== null) assert.equal(drawing.issue, issue.message);
    }
});

test("the card's window follows the card when a piece of it grows after the paint, and only then", async () => {
    const dom = new JSDOM(readUi("failure.html"), { url: "http://zelmapp.localhost/failure.html" });
    const frames = [];
    const observed = { targets: [], changed: null };
    const host = {
        document: dom.window.document,
        requestAnimationFrame: (run) => frames.push(run),
        setTimeout: fakeClock().setTimeout,
        observeResize: (targets, changed) => Object.assign(observed, { targets, changed }),
    };
    const { bridge, calls } = fakeBridge({ get_failure_card: { headline: "Not typed", detail: "A ZelmApp window was in front.", fault: true, row: "r1" } });
    startFailurePage(host, bridge);
    const card = dom.window.document.getElementById("card");
    const box = { scrollHeight: 86, offsetHeight: 88, clientHeight: 86 };
    for (const key of Object.keys(box)) Object.defineProperty(card, key, { get: () => box[key] });
    const runFrames = async () => {
        while (frames.length) frames.shift()();
        await settle();
    };
    const heights = () => calls.filter((c) => c.cmd === "resize_failure_window").map((c) => c.args.height);
    await settle();
    await runFrames();
    assert.deepEqual(heights(), [88]);
    assert.ok(observed.targets.some((t) => t.classList.contains("actions")), "the buttons' row is watched");

    // The face's own font arrives and the detail wraps to a second line.
    box.scrollHeight = 118;
    observed.changed();
    await runFrames();
    assert.deepEqual(heights(), [88, 120], "the window grows with the card");
    // A change that leaves the height where it is asks for nothing.
    observed.changed();
    await runFrames();
    assert.deepEqual(heights(), [88, 120]);
});
