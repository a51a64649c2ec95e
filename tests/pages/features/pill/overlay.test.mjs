// The overlay page in jsdom: its real markup, a stand-in bridge, timers and
// frames moved by hand.
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { captionToShow, newerCaption } from "../../../../ui/dist/features/pill/live-caption.js";
import { hostCuePlayer } from "../../../../ui/dist/bridge/ipc.js";
import { hostCueAudio, Meter, makeRendererId, startOverlay, UNCONFIRMED_TOOLTIP } from "../../../../ui/dist/features/pill/overlay.js";
import { EASE_IN_OUT, EASE_OUT, FINISH_MS, PillMotion } from "../../../../ui/dist/features/pill/motion.js";
import { pillSides } from "../../../../ui/dist/features/pill/sides.js";
import { fakeBridge, fakeClock, readUi, settle } from "../../helpers.mjs";

const REGISTERED = { status: "registered", keys: ["Ctrl", "Shift", "U"] };
const NO_MODEL_REASON = "This build of ZelmApp has no built-in speech model; download one from the model catalogue.";
const rest = (over = {}) => ({
    face: "rest",
    start: "ready",
    shortcut: REGISTERED,
    slot: null,
    extent: "expanded",
    attention: false,
    peeked: false,
    ...over,
});
const session = (over = {}) => ({
    face: "session",
    session_id: 41,
    phase: "listening",
    cutoff: "silence",
    shortcut: REGISTERED,
    issue: null,
    fallback: null,
    queued: false,
    ...over,
});
const result = (over = {}) => ({ face: "result", session_id: 41, reason: "explicit", outcome: "delivered", ...over });
const snap = (revision, face, over = {}) => ({
    revision,
    presence: "pinned",
    keycaps: "shown",
    silence: "stops-on-silence",
    face,
    ...over,
});

/** The overlay's own markup, booted against a stand-in bridge. */
async function overlayPage({ answers = {}, sync = snap(0, rest()), bridgeless = false, monitor = null, onBridge = () => undefined, motions = null, reducedMotion = false, hostCues = false, outlines = null } = {}) {
    const dom = new JSDOM(readUi("overlay.html"), { url: "http://zelmapp.localhost/overlay.html" });
    const doc = dom.window.document;
    const clock = fakeClock();
    const frames = [];
    const warnings = [];
    const played = [];
    const { bridge, calls, windowCalls } = fakeBridge({ sync_pill: sync, ...answers });
    bridge.window.label = "overlay";
    // The window stands where it last reported, unless a test puts it
    // somewhere first, as a report on its way to the page.
    bridge.window.onMoved = async (handler) => {
        bridge.moved = (position) => {
            bridge.reported = position;
            handler(position);
        };
        return () => undefined;
    };
    bridge.window.outerPosition = async () => bridge.position ?? bridge.reported ?? { x: 0, y: 0 };
    bridge.currentMonitor = async () => monitor;
    // The host's own cue player, where the page hands it the cue's file.
    if (hostCues)
        bridge.playCue = (path) => {
            played.push({ path });
            return bridge.playFails ? Promise.reject(new Error("no sound server")) : Promise.resolve();
        };
    // A host that cuts the window to the outline the page tells, at two device pixels to the CSS pixel.
    if (outlines)
        bridge.setOutline = (boxes) => {
            outlines.push(boxes);
            return Promise.resolve();
        };
    onBridge(bridge);
    const audio = {
        src: "",
        preload: "",
        currentTime: 5,
        play() {
            played.push({ src: this.src, from: this.currentTime });
            return bridge.playFails ? Promise.reject(new Error("no output")) : Promise.resolve();
        },
    };
    let audios = 0;
    const host = {
        document: doc,
        setTimeout: clock.setTimeout,
        clearTimeout: clock.clearTimeout,
        afterFrame: (run) => frames.push(run),
        now: () => 1_700_000_000_000,
        random: () => 0.5,
        makeAudio: () => {
            audios += 1;
            return hostCues ? hostCueAudio(hostCuePlayer(bridge)) : audio;
        },
        anchors: () => null,
        ...(motions ? { animate: motions.animate, reducedMotion: () => reducedMotion } : {}),
        ...(outlines ? { beforeFrame: (run) => frames.push(run), pixelRatio: () => 2 } : {}),
        cueSource: async (path) => path,
        console: { warn: (line) => warnings.push(line), debug: () => undefined },
    };
    const overlay = startOverlay(host, bridgeless ? null : bridge);
    await overlay.booted;
    await settle();
    const $ = (id) => doc.getElementById(id);
    const pill = $("pill");
    const runFrames = () => {
        while (frames.length) frames.shift()();
    };
    const sent = (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    const emit = async (event, payload) => {
        bridge.emit(event, payload);
        await settle();
    };
    return {
        dom, doc, clock, frames, runFrames, warnings, played, bridge, calls, windowCalls, overlay, $, pill, sent, emit,
        audios: () => audios,
    };
}

const attrs = (node) =>
    Object.fromEntries(
        Array.from(node.attributes)
            .filter((a) => a.name.startsWith("data-"))
            .map((a) => [a.name, a.value]),
    );

// ---------------------------------------------------------------------------
// Boot

test("the page listens before it syncs, then draws the reply and acknowledges it with the same renderer id", async () => {
    let listenersAtSync = -1;
    let early = null;
    const { bridge, calls, pill, overlay, sent, warnings } = await overlayPage({
        onBridge: (b) => (early = b),
        answers: {
            sync_pill: () => {
                listenersAtSync = early.listeners("zelmapp://pill");
                return snap(3, rest());
            },
        },
    });
    assert.equal(listenersAtSync, 1, "sync_pill was sent before the snapshot listener was in place");
    for (const event of ["zelmapp://vad", "zelmapp://live-caption", "zelmapp://sound-cue"]) assert.equal(bridge.listeners(event), 1, event);
    assert.match(overlay.rendererId, /^pill-[0-9a-z]+-[0-9a-z]{6}$/);
    assert.deepEqual(sent("sync_pill"), [{ rendererId: overlay.rendererId }]);
    assert.equal(pill.getAttribute("data-face"), "rest");
    assert.deepEqual(sent("pill_rendered"), [{ rendererId: overlay.rendererId, revision: 3 }]);
    assert.equal(calls.findIndex((c) => c.cmd === "sync_pill") < calls.findIndex((c) => c.cmd === "pill_rendered"), true);
    assert.deepEqual(warnings, []);
    assert.equal(makeRendererId(35, 0), "pill-z-000000");
});

test("every boot failure leaves the pill blank with a warning, never a guessed face", async () => {
    const cases = [
        ["sync fails", { answers: { sync_pill: () => Promise.reject("boom") } }, /sync_pill failed/, true],
        ["registration fails", { answers: {} }, /could not listen/, false],
        ["no bridge", { bridgeless: true }, /no event API/, false],
        ["a malformed reply", { sync: { revision: "7", face: rest() } }, null, true],
    ];
    for (const [name, options, warning, synced] of cases) {
        const page =
            name === "registration fails"
                ? await overlayPageWithListen(() => Promise.reject("no registrations"))
                : await overlayPage(options);
        assert.equal(page.pill.hasAttribute("data-face"), false, name);
        assert.equal(page.$("label").textContent, "", name);
        if (warning) assert.match(page.warnings.join("\n"), warning, name);
        assert.equal(page.sent("sync_pill").length, synced ? 1 : 0, name);
        assert.equal(page.sent("pill_rendered").length, 0, name);
    }
});

// A page whose bridge refuses every registration.
async function overlayPageWithListen(listenImpl) {
    const dom = new JSDOM(readUi("overlay.html"), { url: "http://zelmapp.localhost/overlay.html" });
    const { bridge, calls } = fakeBridge({ sync_pill: snap(0, rest()) });
    bridge.listen = listenImpl;
    const warnings = [];
    const clock = fakeClock();
    const overlay = startOverlay(
        {
            document: dom.window.document,
            setTimeout: clock.setTimeout,
            clearTimeout: clock.clearTimeout,
            afterFrame: () => undefined,
            now: () => 0,
            random: () => 0,
            makeAudio: () => ({}),
            cueSource: async (path) => path,
            anchors: () => null,
            console: { warn: (line) => warnings.push(line), debug: () => undefined },
        },
        bridge,
    );
    await overlay.booted;
    await settle();
    const $ = (id) => dom.window.document.getElementById(id);
    return { pill: $("pill"), $, warnings, sent: (cmd) => calls.filter((c) => c.cmd === cmd) };
}

// ---------------------------------------------------------------------------
// Rendering

test("a snapshot becomes the capsule's attributes and texts, with nothing left from the face before", async () => {
    const fallback = { chosen: "USB Mic", using: null };
    const cases = [
        // [name, snapshot extras, face, attributes, label, second line]
        ["rest, ready", {}, rest(), { "data-face": "rest", "data-start": "ready", "data-extent": "expanded", "data-shortcut": "true" }, "", ""],
        ["rest, loading, slot, attention", { presence: "summoned", keycaps: "hidden" },
            rest({ start: "model-loading", slot: "open-zelmpad", attention: true, extent: "collapsed", peeked: true }),
            { "data-face": "rest", "data-pinned": "false", "data-keycaps": "hidden", "data-start": "model-loading", "data-extent": "collapsed", "data-slot": "open-zelmpad", "data-attention": "true", "data-shortcut": "true" },
            "Loading model…", ""],
        // A load that ended without a model never says it is loading: the face names the reason.
        ["rest, no model", {}, rest({ start: "no-model", start_reason: NO_MODEL_REASON }),
            { "data-face": "rest", "data-start": "no-model", "data-extent": "expanded", "data-shortcut": "true", "data-twoline": "true" },
            "No speech model", NO_MODEL_REASON],
        ["rest, no shortcut", {}, rest({ shortcut: { status: "unavailable" } }), { "data-face": "rest", "data-start": "ready", "data-extent": "expanded" }, "", ""],
        ["starting", {}, session({ phase: "starting", cutoff: "explicit-stop" }), { "data-face": "session", "data-session": "41", "data-phase": "starting" }, "Starting…", ""],
        ["awaiting", {}, session({ phase: "awaiting" }), { "data-phase": "awaiting" }, "Nothing heard yet", ""],
        ["listening, stays open", {}, session({ cutoff: "explicit-stop" }), { "data-phase": "listening", "data-mic": "stays-open" }, "Listening…", ""],
        ["holding", {}, session({ phase: "holding" }), { "data-phase": "holding" }, "Mic open", ""],
        ["nosignal", {}, session({ phase: "nosignal" }), { "data-phase": "nosignal", "data-twoline": "true" }, "No sound from your microphone", "Check it isn't muted"],
        ["nosignal with a fallback", {}, session({ phase: "nosignal", fallback }), { "data-phase": "nosignal", "data-twoline": "true", "data-fallback": "true" }, "No sound from your microphone", "USB Mic not found"],
        ["listening with a fallback", {}, session({ fallback }), { "data-phase": "listening", "data-twoline": "true", "data-fallback": "true" }, "USB Mic not found", "Using the default microphone"],
        ["holding with a named fallback", {}, session({ phase: "holding", fallback: { chosen: "USB Mic", using: "Built-in" } }), { "data-phase": "holding", "data-twoline": "true", "data-fallback": "true" }, "USB Mic not found", "Using Built-in"],
        ["disconnected", {}, session({ phase: "disconnected" }), { "data-phase": "disconnected" }, "Microphone disconnected", ""],
        ["disconnected-typing", {}, session({ phase: "disconnected-typing", fallback }), { "data-phase": "disconnected-typing", "data-twoline": "true" }, "Microphone disconnected", "Typing what you said"],
        ["transcribing", {}, session({ phase: "transcribing", cutoff: "explicit-stop" }), { "data-phase": "transcribing" }, "Transcribing…", ""],
        ["typing, queued", {}, session({ phase: "typing", queued: true, cutoff: "explicit-stop" }), { "data-phase": "typing", "data-twoline": "true", "data-queued": "true" }, "Typing…", "Next dictation starts after typing"],
        ["listening, queued", {}, session({ queued: true }), { "data-phase": "listening" }, "Listening…", ""],
        ["finalizing", {}, session({ phase: "finalizing" }), { "data-phase": "finalizing" }, "Finishing…", ""],
        ["explicit, delivered", {}, result(), { "data-face": "result", "data-session": "41", "data-reason": "explicit", "data-outcome": "delivered" }, "Done!", ""],
        ["auto, delivered", {}, result({ reason: "auto" }), { "data-reason": "auto" }, "Got it", ""],
        ["problem", {}, result({ outcome: "problem" }), { "data-outcome": "problem" }, "Not typed", ""],
        ["unconfirmed", {}, result({ outcome: "unconfirmed" }), { "data-outcome": "unconfirmed" }, "Check History", ""],
        ["nothing heard", {}, result({ outcome: "nothing-heard" }), {}, "Nothing heard", ""],
        ["no sound", {}, result({ outcome: "no-sound", reason: "auto" }), {}, "No sound from your microphone", ""],
        ["cancel wins", {}, result({ reason: "cancel", outcome: "unconfirmed" }), { "data-reason": "cancel" }, "Cancelled", ""],
    ];
    const { emit, pill, $ } = await overlayPage();
    // Each case follows a face that set everything it could, so a leftover shows.
    const loud = snap(0, session({ phase: "listening", issue: { message: "x" }, fallback, cutoff: "explicit-stop" }));
    let revision = 1;
    for (const [name, extras, face, want, label, sub] of cases) {
        await emit("zelmapp://pill", { ...loud, revision: revision++, face: { ...loud.face, session_id: 99 } });
        await emit("zelmapp://pill", snap(revision++, face, extras));
        const got = attrs(pill);
        const expected = { "data-pinned": "true", "data-keycaps": "shown", ...want };
        for (const [key, value] of Object.entries(expected)) assert.equal(got[key], value, `${name}: ${key}`);
        const allowed = new Set(["data-face", "data-pinned", "data-keycaps", "data-shortcut", ...Object.keys(want)]);
        if (face.face !== "rest") allowed.add("data-session").add("data-phase").add("data-reason").add("data-outcome");
        for (const key of Object.keys(got)) assert.ok(allowed.has(key), `${name}: ${key} was left over`);
        assert.equal($("label").textContent, label, `${name}: label`);
        assert.equal($("label-sub").textContent, sub, `${name}: second line`);
        assert.equal($("issue").textContent, "", `${name}: issue`);
        const tooltip = name === "unconfirmed" ? UNCONFIRMED_TOOLTIP : name === "rest, no model" ? NO_MODEL_REASON : null;
        assert.equal($("label").getAttribute("title"), tooltip, `${name}: tooltip`);
    }
});

test("each face gives the capsule the looks of its own parts, and nothing of the face before", async () => {
    const fallback = { chosen: "USB Mic", using: null };
    // [name, face, snapshot extras, the capsule's classes]
    const cases = [
        ["rest", rest(), {}, "shows-start shows-pin shows-mark hides-labels"],
        ["rest, loading, slot, collapsed", rest({ start: "model-loading", slot: "open-zelmpad", extent: "collapsed" }), {}, "shows-start shows-pin shows-mark shows-slot start-loading folded"],
        ["rest, no model", rest({ start: "no-model", start_reason: NO_MODEL_REASON }), {}, "shows-start shows-pin shows-mark start-loading"],
        ["starting", session({ phase: "starting" }), {}, "shows-ends shows-spinner label-dim"],
        ["awaiting", session({ phase: "awaiting" }), {}, "shows-ends shows-meter bars-live"],
        ["nosignal with a fallback", session({ phase: "nosignal", fallback }), {}, "shows-ends shows-mic-off label-silent"],
        ["listening with a fallback", session({ fallback }), {}, "shows-ends shows-meter bars-live label-silent"],
        ["disconnected", session({ phase: "disconnected" }), {}, "shows-ends shows-unplugged label-wide label-silent"],
        ["disconnected, typing", session({ phase: "disconnected-typing" }), {}, "shows-ends shows-unplugged label-silent"],
        ["finalizing", session({ phase: "finalizing" }), {}, "shows-meter bars-finalizing"],
        ["transcribing", session({ phase: "transcribing" }), {}, "shows-meter bars-thinking"],
        ["typing with an issue", session({ phase: "typing", issue: { message: "x" } }), {}, "shows-meter bars-typing"],
        ["done", result(), {}, "shows-pin shows-mark shows-meter bars-done label-done"],
        ["unconfirmed wins over auto", result({ reason: "auto", outcome: "unconfirmed" }), {}, "shows-pin shows-mark shows-meter bars-unconfirmed label-unconfirmed"],
        ["a problem is drawn as a cancel", result({ outcome: "problem" }), {}, "shows-pin shows-mark shows-meter bars-cancel label-cancel"],
        ["no sound", result({ reason: "auto", outcome: "no-sound" }), {}, "shows-pin shows-mark shows-mic-off bars-cancel label-cancel label-wide"],
        ["no sound, cancelled", result({ reason: "cancel", outcome: "no-sound" }), {}, "shows-pin shows-mark shows-meter bars-cancel label-cancel"],
    ];
    const sheet = readUi("overlay.css");
    const { emit, pill } = await overlayPage();
    let revision = 1;
    for (const [name, face, extras, looks] of cases) {
        // Each follows a face of other looks, so that a leftover shows.
        await emit("zelmapp://pill", snap(revision++, face.face === "rest" ? session({ phase: "listening", fallback }) : rest({ extent: "collapsed" })));
        await emit("zelmapp://pill", snap(revision++, face, extras));
        assert.deepEqual([...pill.classList].sort(), looks.split(" ").sort(), name);
        for (const look of pill.classList) assert.ok(sheet.includes(`#pill.${look} `), `${name}: no rule draws ${look}`);
    }
});

test("the parts' style rules go by the capsule's looks: only an attribute of a part or two of its own reaches past the capsule", () => {
    // A browser restyles every element that any rule of a changed attribute names, whatever the
    // attribute's value: a rule of a part that named the face or the phase would have each change
    // of face restyle all the parts those rules name.
    const scoped = new Set(["data-twoline", "data-mic", "data-issue"]);
    const selectors = readUi("overlay.css")
        .replace(/\/\*[\s\S]*?\*\//g, "")
        .match(/[^{}]+(?=\{)/g)
        .filter((s) => !s.trim().startsWith("@"))
        .flatMap((s) => s.split(/,(?![^(]*\))/).map((one) => one.trim()));
    const reaching = [];
    for (const selector of selectors) {
        for (const m of selector.matchAll(/#pill(?![-\w])((?:\[[^\]]*\]|::?[\w-]+(?:\([^)]*\))?|\.[\w-]+)*)\s*([>~+]|\s(?=\S))/g)) {
            for (const [, name] of m[1].matchAll(/\[(data-[\w-]+)/g)) if (!scoped.has(name)) reaching.push(`${selector}: ${name}`);
        }
    }
    assert.ok(selectors.length > 50 && selectors.some((s) => s.startsWith("#pill.shows-ends >")), "the style sheet was not read");
    assert.deepEqual(reaching, []);
});

test("keycaps and the chord: three caps in order, hidden keeps data-shortcut, unavailable removes both", async () => {
    const { emit, pill, $ } = await overlayPage();
    const caps = () => Array.from($("keycaps").children).map((c) => c.textContent);
    await emit("zelmapp://pill", snap(1, rest()));
    assert.deepEqual(caps(), ["Ctrl", "Shift", "U"]);
    assert.equal($("start-btn").title, "Start dictation (Ctrl+Shift+U)");
    assert.equal($("start-btn").getAttribute("aria-label"), "Start dictation (Ctrl+Shift+U)");
    await emit("zelmapp://pill", snap(2, rest(), { keycaps: "hidden" }));
    assert.deepEqual(caps(), []);
    assert.equal(pill.getAttribute("data-shortcut"), "true");
    assert.equal($("start-btn").title, "Start dictation (Ctrl+Shift+U)", "the keycap policy does not touch the chord");
    await emit("zelmapp://pill", snap(3, rest({ shortcut: { status: "unavailable" } })));
    assert.deepEqual(caps(), []);
    assert.equal(pill.hasAttribute("data-shortcut"), false);
    assert.equal($("start-btn").title, "Start dictation");
    await emit("zelmapp://pill", snap(4, session()));
    assert.equal($("stop-btn").title, "End dictation (Ctrl+Shift+U)");
    assert.deepEqual(caps(), [], "no keycaps on a session face");
    await emit("zelmapp://pill", snap(5, result()));
    assert.equal($("stop-btn").title, "End dictation", "a result names no chord");
});

test("an issue draws its sentence and keeps the phase label; the next session without one clears it", async () => {
    const { emit, pill, $ } = await overlayPage();
    await emit("zelmapp://pill", snap(1, session({ issue: { message: "The window closed." } })));
    assert.equal(pill.getAttribute("data-issue"), "true");
    assert.equal($("issue").textContent, "The window closed.");
    assert.equal($("issue").title, "The window closed.");
    assert.equal($("label").textContent, "Listening…");
    await emit("zelmapp://pill", snap(2, session({ session_id: 42 })));
    assert.equal(pill.hasAttribute("data-issue"), false);
    assert.equal($("issue").textContent, "");
    assert.equal($("issue").hasAttribute("title"), false);
});

test("highest revision wins: 8 is drawn, 7 dropped, 9 drawn; an equal one is acknowledged again, not drawn", async () => {
    const { emit, pill, sent, $, overlay } = await overlayPage();
    await emit("zelmapp://pill", snap(8, session()));
    await emit("zelmapp://pill", snap(7, rest()));
    assert.equal(pill.getAttribute("data-face"), "session");
    assert.equal(overlay.applied(), 8);
    const acks = () => sent("pill_rendered").map((a) => a.revision);
    assert.deepEqual(acks(), [0, 8]);
    $("label").textContent = "painted by hand";
    await emit("zelmapp://pill", snap(8, result()));
    assert.equal($("label").textContent, "painted by hand", "an equal revision was rendered again");
    assert.deepEqual(acks(), [0, 8, 8]);
    await emit("zelmapp://pill", snap(9, rest()));
    assert.equal(pill.getAttribute("data-face"), "rest");
    assert.equal(pill.hasAttribute("data-session"), false);
    assert.deepEqual(acks(), [0, 8, 8, 9]);
    await emit("zelmapp://pill", { face: rest() });
    await emit("zelmapp://pill", null);
    assert.equal(overlay.applied(), 9);
});

test("an acknowledgement is tried at 0, 150 and 600 ms, stops for a newer revision, and warns after the third", async () => {
    let failing = true;
    const { emit, clock, sent, warnings } = await overlayPage({
        answers: { pill_rendered: () => (failing ? Promise.reject("busy") : null) },
    });
    const acks = () => sent("pill_rendered").map((a) => a.revision);
    assert.deepEqual(acks(), [0]);
    clock.advance(149);
    await settle();
    assert.deepEqual(acks(), [0]);
    clock.advance(1);
    await settle();
    assert.deepEqual(acks(), [0, 0]);
    clock.advance(599);
    await settle();
    assert.deepEqual(acks(), [0, 0]);
    clock.advance(1);
    await settle();
    assert.deepEqual(acks(), [0, 0, 0]);
    assert.match(warnings.join("\n"), /revision 0 was not acknowledged; a hidden pill stays hidden until the next change/);
    clock.advance(5000);
    await settle();
    assert.deepEqual(acks(), [0, 0, 0]);

    // A newer revision painted between attempts ends the older one's retries.
    await emit("zelmapp://pill", snap(1, session()));
    await emit("zelmapp://pill", snap(2, result()));
    failing = false;
    clock.advance(150);
    await settle();
    assert.deepEqual(acks().slice(3), [1, 2, 2]);
    clock.advance(1000);
    await settle();
    assert.deepEqual(acks().slice(3), [1, 2, 2]);
});

/** A stand-in animation made of `fields` (its name and play among them): its cancel
 *  stops it and logs that only while `running` says it runs (an idle animation's
 *  cancel does nothing), and its end stops it; both tell the page's listeners. */
function stubAnimation(fields, running, halt, log) {
    const listeners = { finish: [], cancel: [] };
    return {
        ...fields,
        cancel() {
            if (!running(this)) return;
            halt(this);
            log.push(`${this.name} cancel`);
            for (const run of listeners.cancel) run();
        },
        end() {
            halt(this);
            for (const run of listeners.finish) run();
        },
        addEventListener: (type, run) => listeners[type].push(run),
    };
}

/** Stand-in animations named by what they move; each logs its effective starts and stops. */
function fakeMotions() {
    const log = [];
    const made = [];
    const animate = (target, keyframes, timing) => {
        // The capsule's arrival and finish move the stack it stands in.
        const name = target.id === "pill-stack" ? (keyframes[0].opacity === 0 ? "arrival" : "finish") : target.classList.contains("spinner") ? "spin" : "think";
        const motion = stubAnimation(
            {
                name,
                timing,
                currentTime: null,
                playing: false,
                play() {
                    assert.equal(this.currentTime, 0, `${name} starts from its beginning`);
                    this.playing = true;
                    log.push(`${name} play`);
                },
            },
            (m) => m.playing,
            (m) => {
                m.playing = false;
            },
            log,
        );
        made.push(motion);
        return motion;
    };
    return { animate, made, taken: () => log.splice(0) };
}

test("each face sets its own motions going and stops the others; a new session restarts the arrival, a phase change within it does not", async () => {
    const motions = fakeMotions();
    const { emit, frames, runFrames } = await overlayPage({ motions });
    const think = (verb) => Array(5).fill(`think ${verb}`);
    // [face, the motions it starts and stops]
    const steps = [
        [session({ phase: "starting" }), ["arrival play", "spin play"]],
        [session({ phase: "awaiting" }), ["spin cancel"]],
        [session({ phase: "listening" }), []],
        [session({ phase: "transcribing" }), think("play")],
        [session({ phase: "transcribing" }), []],
        [session({ phase: "typing" }), think("cancel")],
        [session({ session_id: 42, phase: "transcribing" }), ["arrival play", ...think("play")]],
        [session({ session_id: 43, phase: "starting" }), ["arrival play", "spin play", ...think("cancel")]],
        [result({ session_id: 43 }), ["arrival cancel", "finish play", "spin cancel"]],
        [result({ session_id: 43, outcome: "unconfirmed" }), []],
        // The finish stopped the arrival before its end: a face of the same session arrives again.
        [session({ session_id: 43, phase: "typing" }), ["finish cancel", "arrival play"]],
        [result({ session_id: 43 }), ["arrival cancel", "finish play"]],
        [rest(), ["finish cancel"]],
        [session({ session_id: 44, phase: "listening" }), ["arrival play"]],
    ];
    let revision = 1;
    for (const [face, expected] of steps) {
        await emit("zelmapp://pill", snap(revision++, face));
        assert.deepEqual(motions.taken(), expected, `${face.face} ${face.phase ?? face.outcome}`);
    }
    // An arrival that ran to its end is over: the next phase of its session does not start it again.
    motions.made.find((m) => m.name === "arrival").end();
    await emit("zelmapp://pill", snap(revision++, result({ session_id: 44 })));
    await emit("zelmapp://pill", snap(revision++, session({ session_id: 44, phase: "typing" })));
    assert.deepEqual(motions.taken(), ["finish play", "finish cancel"]);
    assert.deepEqual(
        motions.made.map((m) => m.name),
        ["arrival", "spin", "think", "think", "think", "think", "think", "finish"],
        "each motion is made once and started over",
    );
    assert.deepEqual(
        motions.made.filter((m) => m.name === "think").map((m) => m.timing.delay),
        [0, 90, 180, 90, 0],
    );
    // The capsule's scale settling moves its boxes, which no size observer sees.
    await emit("zelmapp://pill", snap(revision++, result({ session_id: 44 })));
    assert.deepEqual(motions.taken(), ["finish play"]);
    runFrames();
    motions.made.find((m) => m.name === "finish").end();
    assert.equal(frames.length, 1, "a settled finish schedules a hit-box report");
});

test("the bars of a face with heights of its own glide from the ones drawn before it, read before the face is written", () => {
    const log = [];
    let drawn = ["40%", "50%", "60%", "50%", "40%"];
    let reduced = false;
    // Each glide starts from the bar's --bar-from.
    const bars = Array.from({ length: 5 }, (_, i) => ({ id: `bar${i}`, style: { setProperty(name, value) { this[name] = value; } } }));
    const motion = new PillMotion({
        pill: null,
        spinner: null,
        bars,
        reducedMotion: () => reduced,
        settled: () => undefined,
        drawnHeights: () => drawn,
        animate: (target, keyframes, timing) => {
            if (!target.id.startsWith("bar") || timing.duration !== 90) return null;
            assert.equal(keyframes[0]["--bar"], "var(--bar-from)");
            return {
                currentTime: null,
                play() {
                    log.push({ play: target.id, from: target.style["--bar-from"] });
                },
                cancel() {
                    log.push({ cancel: target.id });
                },
                addEventListener: () => undefined,
            };
        },
    });
    const glided = () => {
        const seen = log.splice(0);
        return seen.length === 0 ? "none" : seen.every((e) => e.play) ? seen.map((e) => e.from).join(" ") : "stopped";
    };
    const sessionFace = (phase) => ({ face: "session", phase, newSession: false });
    const steps = [
        // [face, bars drawn before it, reduced motion, what the bars do]
        [sessionFace("listening"), ["15%", "15%", "15%", "15%", "15%"], false, "none"],
        [sessionFace("transcribing"), ["40%", "50%", "60%", "50%", "40%"], false, "40% 50% 60% 50% 40%"],
        [sessionFace("typing"), ["28%", "55%", "72%", "55%", "28%"], false, "28% 55% 72% 55% 28%"],
        [{ face: "result", phase: null, newSession: false }, ["30%", "30%", "30%", "30%", "30%"], false, "30% 30% 30% 30% 30%"],
        [sessionFace("finalizing"), null, false, "none"],
        [sessionFace("transcribing"), ["22%", "22%", "22%", "22%", "22%"], true, "none"],
        // The bars of a face that follows the microphone glide from the ones drawn to its floor;
        // a face without bars has none to glide.
        [sessionFace("listening"), ["28%", "55%", "72%", "55%", "28%"], false, "28% 55% 72% 55% 28%"],
        [{ face: "rest", phase: null, newSession: false }, ["15%", "15%", "15%", "15%", "15%"], false, "stopped"],
    ];
    for (const [face, before, reduce, expected] of steps) {
        drawn = before;
        reduced = reduce;
        motion.willShow(face);
        drawn = ["99%", "99%", "99%", "99%", "99%"]; // what the written face draws: never read
        motion.show(face);
        assert.equal(glided(), expected, `${face.face} ${face.phase}`);
    }
});

/** Stand-in animations of the capsule, its stack and the bars, each keeping its time and logging what it does; each one made is added to `made`. */
function recordedMotions(log, made) {
    return (target, keyframes, timing) => {
        const name = target.id === "pill-stack" ? (keyframes[0].opacity === 0 ? "arrival" : "finish") : target.id === "pill" ? "fade" : target.id;
        const motion = stubAnimation(
            {
                name,
                timing,
                first: () => keyframes[0],
                currentTime: null,
                play() {
                    log.push(name === "fade" ? `fade from ${target.style.getPropertyValue("--fade-from")}` : name.startsWith("bar") ? `${name} from ${target.style.getPropertyValue("--bar-from")}` : `${name} play`);
                },
            },
            (m) => m.currentTime !== null,
            (m) => {
                m.currentTime = null;
            },
            log,
        );
        made.push(motion);
        return motion;
    };
}

test("a microphone reading writes the bars' heights and nothing else: no motion, no other part of the page touched", async () => {
    const motions = fakeMotions();
    const { emit, doc, frames, runFrames } = await overlayPage({ motions });
    await emit("zelmapp://pill", snap(1, session({ session_id: 9 })));
    runFrames();
    motions.taken();
    const bars = Array.from(doc.querySelectorAll("#waveform .bar"));
    const written = [];
    const observer = new doc.defaultView.MutationObserver((records) => {
        for (const r of records) written.push(`${r.type} ${r.target.nodeType === 1 ? (bars.includes(r.target) ? "bar" : r.target.id || r.target.className) : "text"} ${r.attributeName ?? ""}`.trim());
    });
    observer.observe(doc, { subtree: true, attributes: true, childList: true, characterData: true });
    const meter = new Meter();
    // [level, the bars' heights it draws]; a reading that leaves a bar where it is writes nothing of it.
    for (const level of [0.5, 0.2, 0.9, 0.9, 0]) {
        const before = bars.map((b) => b.style.getPropertyValue("--bar"));
        const expected = meter.step(level);
        await emit("zelmapp://vad", { speech: true, session_id: 9, level });
        assert.deepEqual(bars.map((b) => b.style.getPropertyValue("--bar")), expected, `level ${level}`);
        const changed = expected.filter((h, i) => h !== before[i]).length;
        assert.deepEqual(written.splice(0), Array(changed).fill("attributes bar style"), `level ${level}`);
        assert.deepEqual(motions.taken(), [], `level ${level}: a reading set a motion going`);
        assert.equal(frames.length, 0, `level ${level}: a reading asked for a frame`);
    }
    observer.disconnect();
});

test("the capsule fades from its drawn opacity on a face change, never while it arrives, and a resting face fades by the style sheet once drawn", () => {
    const doc = new JSDOM('<div id="pill-stack"><div id="pill"></div></div>').window.document;
    const pill = doc.getElementById("pill");
    const log = [];
    const made = [];
    let drawnOpacity = null;
    let reduced = false;
    const motion = new PillMotion({
        pill,
        stack: doc.getElementById("pill-stack"),
        spinner: null,
        bars: [],
        animate: recordedMotions(log, made),
        reducedMotion: () => reduced,
        settled: () => undefined,
        drawnHeights: () => null,
        drawnOpacity: () => drawnOpacity,
    });
    const rest = { face: "rest", phase: null, newSession: false };
    const face = (phase, over = {}) => ({ face: "session", phase, newSession: false, ...over });
    const state = () => ["data-arriving", "data-hover-fades"].filter((name) => pill.hasAttribute(name)).join(" ");
    // [face (or "arrived", or "drawn"), the capsule's opacity drawn before it, reduced motion,
    //  the motions started and stopped, the capsule's attributes after]
    const steps = [
        // A first face has nothing drawn to fade from.
        [rest, null, false, [], ""],
        ["drawn", null, false, [], "data-hover-fades"],
        [face("starting", { newSession: true }), "0.72", false, ["arrival play"], "data-arriving"],
        // The arrival's own fade is the one seen until its end.
        [face("awaiting"), "0.9", false, [], "data-arriving"],
        ["arrived", null, false, [], ""],
        [face("listening"), "0.88", false, ["fade from 0.88"], ""],
        // A face that wrote nothing new on the capsule has nothing to fade to; one written before
        // the last was drawn leaves the fade running to the new face's opacity.
        [face("listening", { unchanged: true }), "1", false, [], ""],
        [face("holding"), null, false, [], ""],
        [{ face: "result", phase: null, newSession: false }, "0.95", false, ["finish play", "fade from 0.95"], ""],
        [rest, "1", false, ["finish cancel", "fade from 1"], ""],
        ["drawn", null, false, [], "data-hover-fades"],
        [face("awaiting", { newSession: true }), "0.72", false, ["fade cancel", "arrival play"], "data-arriving"],
        // Asked for reduced motion, the page stops what moves and starts nothing more.
        ["calm", null, true, ["arrival cancel"], ""],
        [face("listening", { newSession: true }), "1", true, [], ""],
        [face("awaiting"), "1", true, [], ""],
    ];
    for (const [step, opacity, reduce, expected, attributes] of steps) {
        drawnOpacity = opacity;
        reduced = reduce;
        if (step === "arrived") made.find((m) => m.name === "arrival").end();
        else if (step === "drawn") motion.drawn(rest);
        else if (step === "calm") motion.calm();
        else {
            motion.willShow(step);
            drawnOpacity = "0.5"; // what the written face draws: never read
            motion.show(step);
        }
        const fade = made.find((m) => m.name === "fade");
        if (fade && log.some((line) => line.startsWith("fade from"))) fade.currentTime = 0;
        const arrival = made.find((m) => m.name === "arrival");
        if (arrival && log.includes("arrival play")) arrival.currentTime = 0;
        const finish = made.find((m) => m.name === "finish");
        if (finish && log.includes("finish play")) finish.currentTime = 0;
        assert.deepEqual(log.splice(0), expected, `${step.face ?? step} ${step.phase ?? ""}`);
        assert.equal(state(), attributes, `${step.face ?? step} ${step.phase ?? ""}`);
    }
    const fade = made.find((m) => m.name === "fade");
    assert.equal(fade.timing.duration, 220);
    assert.deepEqual(fade.first(), { offset: 0, opacity: "var(--fade-from)", easing: EASE_OUT });
    assert.equal(made.filter((m) => m.name === "fade").length, 1, "one fade, started over");
});

test("the page's motions keep the style sheet's easings and finish length", () => {
    const tokens = readUi("tokens.css");
    const token = (name) => tokens.match(new RegExp(`${name}:\\s*([^;]+);`))?.[1].trim();
    assert.equal(EASE_OUT, token("--ease-out"));
    assert.equal(EASE_IN_OUT, token("--ease-in-out"));
    assert.equal(`${FINISH_MS}ms`, token("--dur-finish"));
});

test("with reduced motion asked for, no face sets a motion going", async () => {
    const motions = fakeMotions();
    const { emit } = await overlayPage({ motions, reducedMotion: true });
    const faces = [session({ phase: "starting" }), session({ phase: "transcribing" }), result(), session({ session_id: 42 }), rest()];
    let revision = 1;
    for (const face of faces) await emit("zelmapp://pill", snap(revision++, face));
    assert.deepEqual(motions.taken(), []);
});

test("a snapshot writes only what differs from the face on screen, and reads no layout", async () => {
    const { emit, doc, dom, $ } = await overlayPage();
    const fallback = { chosen: "USB Mic", using: null };
    // [snapshot, what it writes: "attr <name>" of the capsule, "<id> <attribute>" or "<id> content";
    //  "pill class" where the looks of the capsule's parts change]
    const steps = [
        [rest(), ["attr data-extent", "pill class"]],
        [rest(), []],
        [rest({ attention: true }), ["attr data-attention"]],
        [rest(), ["attr data-attention"]],
        [session({ phase: "starting" }), ["attr data-face", "attr data-start", "attr data-extent", "attr data-session", "attr data-phase", "pill class", "label content", "keycaps content"]],
        [session({ phase: "listening" }), ["attr data-phase", "pill class", "label content"]],
        [session({ phase: "listening" }), []],
        [session({ phase: "listening", fallback }), ["attr data-twoline", "attr data-fallback", "pill class", "label content", "label-sub content"]],
        // A change of phase that keeps every part's look writes no class.
        [session({ phase: "holding", fallback }), ["attr data-phase"]],
        [session({ phase: "transcribing" }), ["attr data-phase", "attr data-twoline", "attr data-fallback", "pill class", "label content", "label-sub content"]],
        [result(), ["attr data-face", "attr data-phase", "attr data-reason", "attr data-outcome", "pill class", "label content", "start-btn title", "start-btn aria-label", "stop-btn title", "stop-btn aria-label"]],
        [result(), []],
    ];
    let records = [];
    const changes = new dom.window.MutationObserver((batch) => records.push(...batch));
    changes.observe($("pill-stack"), { attributes: true, childList: true, characterData: true, subtree: true });
    const written = () =>
        [...records.splice(0), ...changes.takeRecords()].map((r) => {
            const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
            if (node.id === "pill" && r.type === "attributes" && r.attributeName.startsWith("data-")) return `attr ${r.attributeName}`;
            return `${node.id} ${r.type === "attributes" ? r.attributeName : "content"}`;
        });
    // Every way a script can make the browser lay out on the spot.
    let layoutReads = 0;
    const proto = dom.window.HTMLElement.prototype;
    for (const name of ["offsetWidth", "offsetHeight", "offsetTop", "offsetLeft", "clientWidth", "clientHeight"]) {
        const owner = [proto, dom.window.Element.prototype].find((p) => Object.getOwnPropertyDescriptor(p, name));
        const real = Object.getOwnPropertyDescriptor(owner, name);
        Object.defineProperty(owner, name, { configurable: true, get() { layoutReads += 1; return real.get.call(this); } });
    }
    const realRect = dom.window.Element.prototype.getBoundingClientRect;
    dom.window.Element.prototype.getBoundingClientRect = function () {
        layoutReads += 1;
        return realRect.call(this);
    };
    await emit("zelmapp://pill", snap(1, rest({ extent: "collapsed" })));
    written();
    let revision = 2;
    for (const [face, allowed] of steps) {
        await emit("zelmapp://pill", snap(revision++, face));
        assert.deepEqual(written().sort(), [...allowed].sort(), `${face.face} ${face.phase ?? ""}`);
    }
    assert.equal(layoutReads, 0, "a snapshot read layout");
    assert.deepEqual(Array.from($("keycaps").children).map((c) => c.textContent), []);
    await emit("zelmapp://pill", snap(revision++, rest()));
    const caps = Array.from($("keycaps").children);
    await emit("zelmapp://pill", snap(revision++, rest({ attention: true })));
    assert.deepEqual(Array.from($("keycaps").children), caps, "unchanged keycaps were drawn again");
    assert.equal(doc.getElementById("pill").getAttribute("data-attention"), "true");
});

// ---------------------------------------------------------------------------
// Controls

test("controls send the painted revision or session id, take the press themselves and warn on a refusal", async () => {
    const { emit, $, sent, windowCalls, warnings, dom, pill } = await overlayPage({
        answers: {
            start_listening: { result: "declined" },
            set_pill_pinned: (args) => snap(6, rest(), { presence: args.pinned ? "pinned" : "summoned" }),
            cancel_listening: () => Promise.reject("not now"),
        },
    });
    const press = (id) => {
        $(id).dispatchEvent(new dom.window.MouseEvent("mousedown", { bubbles: true, button: 0 }));
        $(id).click();
    };
    await emit("zelmapp://pill", snap(4, rest()));
    press("start-btn");
    press("stop-btn");
    await settle();
    assert.deepEqual(sent("start_listening"), [{ request: { expected_pill_revision: 4 } }]);
    assert.deepEqual(sent("stop_listening"), [{ request: { session_id: null } }]);
    press("slot-btn");
    await settle();
    assert.deepEqual(sent("activate_pill_slot"), [{ expectedPillRevision: 4 }]);
    await emit("zelmapp://pill", snap(5, session()));
    press("stop-btn");
    press("cancel-btn");
    press("pin-btn");
    await settle();
    assert.deepEqual(sent("stop_listening").at(-1), { request: { session_id: 41 } });
    assert.deepEqual(sent("cancel_listening"), [{ request: { session_id: 41 } }]);
    assert.deepEqual(sent("set_pill_pinned"), [{ pinned: false }], "pin during a dictation sends the opposite");
    assert.equal(pill.getAttribute("data-pinned"), "false", "the reply snapshot was applied");
    press("pin-btn");
    await settle();
    assert.deepEqual(sent("set_pill_pinned").at(-1), { pinned: true });
    assert.equal(sent("note_pill_gesture").every((a) => a.kind === "button"), true);
    assert.equal(sent("note_pill_gesture").length, 7);
    assert.equal(windowCalls.includes("startDragging"), false, "a press on a button started a window move");
    assert.equal(sent("set_pill_interacting").length, 0);
    assert.match(warnings.join("\n"), /Cancel was refused/);
    assert.doesNotMatch(warnings.join("\n"), /Start/, "a decline is not a warning");
});

// ---------------------------------------------------------------------------
// Geometry

test("pillSides: which way to unfold and where the caption hangs", () => {
    const cases = [
        ["x 1500 on 1920 unfolds left", { x: 1500, y: 400 }, 1, { x: 0, y: 0, width: 1920, height: 1080 }, "left", "above"],
        ["x -10 on 600 fits neither: right", { x: -10, y: 400 }, 1, { x: 0, y: 0, width: 600, height: 800 }, "right", "above"],
        ["room on the right", { x: 100, y: 400 }, 1, { x: 0, y: 0, width: 1920, height: 1080 }, "right", "above"],
        ["40 px at 1.5: caption below", { x: 100, y: 40 - 78 * 1.5 }, 1.5, { x: 0, y: 0, width: 2880, height: 1620 }, "right", "below"],
        ["90 px at 1.5: caption above", { x: 100, y: 90 - 78 * 1.5 }, 1.5, { x: 0, y: 0, width: 2880, height: 1620 }, "right", "above"],
        ["a second monitor at 1920", { x: 1920 + 1500, y: 400 }, 1, { x: 1920, y: 0, width: 1920, height: 1080 }, "left", "above"],
    ];
    for (const [name, at, scale, monitor, grow, caption] of cases) {
        assert.deepEqual(pillSides(at, scale, monitor), { grow, caption }, name);
    }
});

/** Gives elements the boxes a layout would. */
function layOut(doc, boxes) {
    for (const [id, box] of Object.entries(boxes)) {
        const node = doc.getElementById(id);
        node.getBoundingClientRect = () => ({ x: box[0], y: box[1], width: box[2], height: box[3] });
    }
}

test("hit boxes: none for a blank pill, the caption left out, the keycap row apart, quiet for sub-pixel changes", async () => {
    const { doc, frames, runFrames, sent, overlay, emit } = await overlayPage({ sync: null });
    const zero = [0, 0, 0, 0];
    layOut(doc, { "pill-stack": zero, pill: zero, keycaps: zero, issue: zero, caption: zero });
    doc.getElementById("pill-stack").dispatchEvent(new doc.defaultView.Event("animationend", { bubbles: true }));
    runFrames();
    await settle();
    assert.deepEqual(sent("set_pill_hit_rect"), [], "a blank pill reported boxes");

    await emit("zelmapp://pill", snap(1, rest()));
    layOut(doc, {
        "pill-stack": [289, 78, 120, 64],
        pill: [289, 78, 90, 40],
        keycaps: [289, 124, 120, 18],
        caption: [289, 10, 200, 48],
    });
    doc.getElementById("pill-stack").dispatchEvent(new doc.defaultView.Event("animationend", { bubbles: true }));
    doc.getElementById("pill-stack").dispatchEvent(new doc.defaultView.Event("animationcancel", { bubbles: true }));
    assert.equal(frames.length, 1, "two occasions in one frame make one report");
    runFrames();
    await settle();
    const reports = () => sent("set_pill_hit_rect");
    assert.deepEqual(reports(), [
        {
            rendererId: overlay.rendererId,
            rects: [
                { x: 289, y: 78, width: 90, height: 40 },
                { x: 289, y: 124, width: 120, height: 18 },
            ],
        },
    ]);
    layOut(doc, { pill: [289.3, 78, 90.4, 40] });
    doc.getElementById("pill-stack").dispatchEvent(new doc.defaultView.Event("animationend", { bubbles: true }));
    runFrames();
    await settle();
    assert.equal(reports().length, 1, "a sub-pixel change was reported");
    layOut(doc, { pill: [289, 78, 130, 40], keycaps: zero });
    doc.getElementById("pill-stack").dispatchEvent(new doc.defaultView.Event("animationend", { bubbles: true }));
    runFrames();
    await settle();
    assert.deepEqual(reports().at(-1).rects, [{ x: 289, y: 78, width: 130, height: 40 }]);
});

test("the outline is told when what the pill draws changes, in device pixels, and never for the meter's readings or the rim's breath", async () => {
    const outlines = [];
    const { doc, clock, frames, runFrames, emit, $ } = await overlayPage({ outlines, sync: snap(1, session()) });
    runFrames();
    await settle();
    // jsdom lays nothing out: the boxes are given by hand, the corners by the parts' own style.
    $("pill").style.borderTopLeftRadius = "20px";
    $("caption").style.borderTopLeftRadius = "12px";
    layOut(doc, { pill: [289, 78, 200, 40], caption: [289, 16, 150.4, 30.2] });
    await emit("zelmapp://pill", snap(2, session({ cutoff: "explicit-stop" })));
    runFrames();
    await settle();
    assert.deepEqual(outlines.at(-1), [{ x: 578, y: 156, width: 400, height: 80, radius: 40 }]);
    const told = outlines.length;

    // While it listens, the bars and the breathing rim move inside the outline.
    for (let i = 0; i < 40; i++) await emit("zelmapp://vad", { session_id: 41, level: (i % 5) / 5 });
    clock.advance(3200);
    await settle();
    assert.equal(frames.length, 0, "a reading or a breath asked for a frame");
    assert.equal(outlines.length, told);

    // The caption is in the outline while it is on, and out the moment it goes.
    await emit("zelmapp://live-caption", { sessionId: 41, revision: 1, text: "hello there" });
    runFrames();
    await settle();
    assert.deepEqual(outlines.at(-1), [
        { x: 578, y: 156, width: 400, height: 80, radius: 40 },
        { x: 578, y: 32, width: 301, height: 60, radius: 24 },
    ]);
    await emit("zelmapp://live-caption", { sessionId: 41, revision: 2, text: "hello there you" });
    runFrames();
    await settle();
    assert.equal(outlines.length, told + 1, "a new caption of the same size told the outline again");

    // A narrower face: the outline is the narrower capsule alone, nothing of the wider one.
    layOut(doc, { pill: [289, 78, 90, 40] });
    await emit("zelmapp://pill", snap(3, result()));
    runFrames();
    await settle();
    assert.deepEqual(outlines.at(-1), [{ x: 578, y: 156, width: 180, height: 80, radius: 40 }]);
    // A face of another colour and the same boxes tells nothing.
    await emit("zelmapp://pill", snap(4, result({ outcome: "unconfirmed" })));
    runFrames();
    await settle();
    assert.equal(outlines.length, told + 2);
});

test("while a motion scales the capsule the outline is read at every frame, and once more as it settles", async () => {
    const outlines = [];
    const motions = fakeMotions();
    const { doc, frames, runFrames, emit, $ } = await overlayPage({ outlines, motions });
    runFrames();
    await settle();
    $("pill").style.borderTopLeftRadius = "20px";
    // The arrival grows the capsule from 0.92 of its size; no size observer sees a transform.
    const sizes = [0.92, 0.96, 1];
    let at = 0;
    const pill = $("pill");
    pill.getBoundingClientRect = () => {
        const k = sizes[Math.min(at, sizes.length - 1)];
        return { x: 289 + (100 * (1 - k)) / 2, y: 78 + (40 * (1 - k)) / 2, width: 100 * k, height: 40 * k };
    };
    Object.defineProperty(pill, "offsetWidth", { configurable: true, get: () => 100 });
    await emit("zelmapp://pill", snap(1, session({ session_id: 50 })));
    assert.ok(motions.taken().includes("arrival play"));
    // One frame at a time: each asks for the next while the arrival plays.
    for (at = 0; at < sizes.length; at++) {
        assert.equal(frames.length, 1, `frame ${at} of the arrival was not asked for`);
        frames.shift()();
        await settle();
    }
    assert.deepEqual(
        outlines.slice(-3).map((boxes) => boxes.map((b) => [b.width, b.radius])),
        [[[184, 36.75]], [[192, 38.5]], [[200, 40]]],
    );
    motions.made.find((m) => m.name === "arrival").end();
    runFrames();
    await settle();
    assert.equal(frames.length, 0, "frames went on being read once the arrival was over");
});

test("a flip of the grow side writes data-grow and schedules a report though no size changed", async () => {
    const monitor = { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } };
    const { doc, frames, bridge, overlay, runFrames, sent } = await overlayPage({ monitor });
    const stack = doc.getElementById("pill-stack");
    assert.equal(stack.getAttribute("data-grow"), "right", "measured once at load");
    assert.equal(stack.getAttribute("data-caption"), "above");
    runFrames();
    layOut(doc, { "pill-stack": [289, 78, 42, 40], pill: [289, 78, 42, 40] });
    bridge.position = { x: 1500, y: -70 };
    stack.dispatchEvent(new doc.defaultView.Event("mouseenter"));
    await settle();
    assert.equal(stack.getAttribute("data-grow"), "left");
    assert.equal(stack.getAttribute("data-caption"), "below");
    assert.equal(frames.length, 1);
    runFrames();
    await settle();
    assert.equal(sent("set_pill_hit_rect").length, 1);
    // Unchanged sides schedule nothing.
    await overlay.measureSides();
    assert.equal(frames.length, 0);
});

// ---------------------------------------------------------------------------
// Dragging

test("a press guards the recording, moves the window, releases 2 s after the last movement and saves once", async () => {
    const { doc, clock, sent, windowCalls, bridge } = await overlayPage();
    const stack = doc.getElementById("pill-stack");
    stack.dispatchEvent(new doc.defaultView.MouseEvent("mousedown", { bubbles: true, button: 0 }));
    await settle();
    assert.deepEqual(sent("note_pill_gesture"), [{ kind: "body" }]);
    assert.deepEqual(sent("set_pill_interacting"), [{ active: true }]);
    assert.deepEqual(windowCalls.filter((c) => c === "startDragging"), ["startDragging"]);

    // A press without a drag: released 2 s later, nothing saved.
    clock.advance(1999);
    await settle();
    assert.equal(sent("set_pill_interacting").length, 1);
    clock.advance(1);
    await settle();
    assert.deepEqual(sent("set_pill_interacting").at(-1), { active: false });
    assert.deepEqual(sent("set_pill_position"), []);

    // A drag: one save 400 ms after the last move, with that move's position.
    stack.dispatchEvent(new doc.defaultView.MouseEvent("mousedown", { bubbles: true, button: 0 }));
    await settle();
    for (const x of [10, 20, 30]) {
        bridge.moved({ x, y: 5 });
        clock.advance(100);
    }
    await settle();
    assert.deepEqual(sent("set_pill_position"), []);
    clock.advance(300);
    await settle();
    assert.deepEqual(sent("set_pill_position"), [{ x: 30, y: 5 }]);
    clock.advance(1700);
    await settle();
    assert.deepEqual(sent("set_pill_interacting").map((a) => a.active), [true, false, true, false]);
    // A press on a button starts nothing of this.
    doc.getElementById("stop-btn").dispatchEvent(new doc.defaultView.MouseEvent("mousedown", { bubbles: true, button: 0 }));
    await settle();
    assert.equal(windowCalls.filter((c) => c === "startDragging").length, 2);
});

test("only the user's moves are saved: the core's placements and moves after the drag ended save nothing", async () => {
    const { doc, clock, sent, bridge } = await overlayPage();
    const stack = doc.getElementById("pill-stack");
    const pointer = (type, buttons) => stack.dispatchEvent(new doc.defaultView.MouseEvent(type, { bubbles: true, button: 0, buttons }));
    bridge.moved({ x: 700, y: 60 }); // the default spot, placed by the core
    clock.advance(2500);
    await settle();
    assert.deepEqual(sent("set_pill_position"), []);
    assert.deepEqual(sent("set_pill_interacting"), []);

    pointer("mousedown", 1);
    await settle();
    bridge.moved({ x: 300, y: 90 });
    clock.advance(2500);
    await settle();
    assert.deepEqual(sent("set_pill_position"), [{ x: 300, y: 90 }]);

    pointer("mousemove", 0); // the drag is over; the pointer rests on the pill
    bridge.moved({ x: 700, y: 60 }); // a reset by the core
    clock.advance(2500);
    await settle();
    assert.deepEqual(sent("set_pill_position"), [{ x: 300, y: 90 }]);
});

test("a drag whose window reports come after the pointer's end still saves where the window ends, once", async () => {
    const cases = [
        // The window's every report comes after the pointer's first move past the drag.
        { name: "all late", during: [], late: [{ x: 150, y: 40 }, { x: 100, y: 80 }] },
        // A report came during the drag, its save still waiting, and the last ones late.
        { name: "last late", during: [{ x: 250, y: 20 }], late: [{ x: 100, y: 80 }] },
        // The drag saved a spot it paused at, then went on; its end is reported late.
        { name: "paused, end late", during: [{ x: 250, y: 20 }], pause: true, late: [{ x: 100, y: 80 }] },
    ];
    for (const { name, during, pause, late } of cases) {
        const { doc, clock, sent, bridge } = await overlayPage();
        const stack = doc.getElementById("pill-stack");
        const pointer = (type, buttons) => stack.dispatchEvent(new doc.defaultView.MouseEvent(type, { bubbles: true, button: 0, buttons }));
        bridge.moved({ x: 300, y: 10 }); // where the core placed it
        clock.advance(2500);
        await settle();
        pointer("mousedown", 1);
        await settle();
        for (const at of during) bridge.moved(at);
        if (pause) {
            clock.advance(500);
            await settle();
            assert.deepEqual(sent("set_pill_position"), during.slice(-1), `${name}: the pause saved nothing`);
        }
        bridge.position = { x: 100, y: 80 }; // the window is there; its reports are on their way
        pointer("mousemove", 0);
        await settle();
        for (const at of late) bridge.moved(at);
        clock.advance(2500);
        await settle();
        const saved = sent("set_pill_position");
        assert.deepEqual(saved.at(-1), { x: 100, y: 80 }, `${name}: the drag's end was not saved`);
        assert.equal(saved.length, pause ? 2 : 1, `${name}: saved ${JSON.stringify(saved)}`);
    }

    // A press that moved nothing saves nothing, however its reports come.
    const { doc, clock, sent, bridge } = await overlayPage();
    const stack = doc.getElementById("pill-stack");
    bridge.moved({ x: 300, y: 10 });
    stack.dispatchEvent(new doc.defaultView.MouseEvent("mousedown", { bubbles: true, button: 0, buttons: 1 }));
    await settle();
    stack.dispatchEvent(new doc.defaultView.MouseEvent("mousemove", { bubbles: true, buttons: 0 }));
    await settle();
    clock.advance(2500);
    await settle();
    assert.deepEqual(sent("set_pill_position"), []);
});

test("a drag paused past the release and resumed is guarded again before it goes on", async () => {
    const { doc, clock, sent, bridge } = await overlayPage();
    const stack = doc.getElementById("pill-stack");
    stack.dispatchEvent(new doc.defaultView.MouseEvent("mousedown", { bubbles: true, button: 0 }));
    await settle();
    bridge.moved({ x: 10, y: 10 });
    clock.advance(2000); // the user holds still for two seconds, button still down
    await settle();
    assert.deepEqual(sent("set_pill_interacting").map((a) => a.active), [true, false]);
    bridge.moved({ x: 40, y: 10 }); // and moves again
    await settle();
    assert.deepEqual(sent("set_pill_interacting").map((a) => a.active), [true, false, true]);
    bridge.moved({ x: 50, y: 10 });
    await settle();
    assert.equal(sent("set_pill_interacting").length, 3, "an armed guard is not sent again per move");
    clock.advance(2000);
    await settle();
    assert.deepEqual(sent("set_pill_interacting").map((a) => a.active), [true, false, true, false]);
    assert.deepEqual(sent("set_pill_position").at(-1), { x: 50, y: 10 });
});

// ---------------------------------------------------------------------------
// The meter, the caption and the cues

test("meter: the first frame at 0.5 gives 49.0 % in the middle and 33.7 % outside", () => {
    const meter = new Meter();
    assert.deepEqual(meter.step(0.5), ["33.7%", "42.2%", "49.0%", "42.2%", "33.7%"]);
    assert.equal(meter.smoothed[2], 0.4);
    assert.ok(Math.abs(meter.smoothed[0] - 0.22) < 1e-12);
    meter.reset();
    assert.deepEqual(meter.step(0.5), ["33.7%", "42.2%", "49.0%", "42.2%", "33.7%"]);
});

test("frames move the bars only for the session listening on screen; late ones leave the sheet's heights", async () => {
    const { emit, doc } = await overlayPage();
    const heights = () =>
        Array.from(doc.querySelectorAll("#waveform .bar")).map((b) => {
            const height = b.style.getPropertyValue("--bar");
            return height === "" ? "" : parseFloat(height);
        });
    const blank = ["", "", "", "", ""];
    await emit("zelmapp://pill", snap(1, session({ session_id: 9 })));
    await emit("zelmapp://vad", { speech: true, session_id: 9, level: 0.5 });
    assert.equal(heights()[2], 49);
    await emit("zelmapp://vad", { speech: true, session_id: 9, level: "loud" });
    assert.equal(heights()[2], 49);
    await emit("zelmapp://pill", snap(2, result({ session_id: 9 })));
    assert.deepEqual(heights(), blank);
    await emit("zelmapp://vad", { speech: true, session_id: 9, level: 0.5 });
    assert.deepEqual(heights(), blank, "a late frame moved the bars of a result");
    await emit("zelmapp://pill", snap(3, session({ session_id: 10 })));
    await emit("zelmapp://vad", { speech: true, session_id: 9, level: 0.5 });
    assert.deepEqual(heights(), blank, "another session's frame moved the bars");
    await emit("zelmapp://vad", { speech: false, session_id: 10, level: 0.5 });
    assert.equal(heights()[2], 49);
    await emit("zelmapp://pill", snap(4, session({ session_id: 10, phase: "transcribing" })));
    assert.deepEqual(heights(), blank);
});

test("captions: higher session or revision wins, the last 200 characters are kept, malformed ones are ignored", () => {
    const c = (sessionId, revision, text = "words") => ({ sessionId, revision, text });
    let held = newerCaption(null, c(5, 3));
    assert.deepEqual(held, c(5, 3));
    assert.equal(newerCaption(held, c(5, 2)), held);
    assert.equal(newerCaption(held, c(5, 3, "same")), held);
    assert.deepEqual(newerCaption(held, c(5, 4, "more")), c(5, 4, "more"));
    assert.deepEqual(newerCaption(held, c(6, 0, "next")), c(6, 0, "next"));
    assert.equal(newerCaption(held, c(4, 9)), held);
    assert.equal(newerCaption(held, { sessionId: 7, revision: 1, text: 42 }), held);
    assert.equal(newerCaption(held, { session_id: 7, revision: 1, text: "x" }), held);
    const long = "a".repeat(50) + "b".repeat(200);
    held = newerCaption(null, c(1, 1, long));
    assert.equal(held.text, "b".repeat(200));

    held = c(5, 3, "hello there");
    const phases = [
        ["listening", "hello there"],
        ["holding", "hello there"],
        ["awaiting", null],
        ["transcribing", null],
        [null, null],
    ];
    for (const [phase, want] of phases) assert.equal(captionToShow(5, phase, held), want, String(phase));
    assert.equal(captionToShow(6, "listening", held), null, "another dictation");
    assert.equal(captionToShow(null, null, held), null, "a rest or blank face");
    assert.equal(captionToShow(5, "listening", c(5, 4, "")), null, "the clearing caption");
});

test("the caption is drawn only while its session listens on screen, and goes with Stop", async () => {
    const { emit, $ } = await overlayPage();
    const on = () => $("caption").getAttribute("data-on");
    await emit("zelmapp://pill", snap(1, session({ session_id: 5, phase: "awaiting" })));
    await emit("zelmapp://live-caption", { sessionId: 5, revision: 1, text: "hello" });
    assert.equal(on(), "false");
    await emit("zelmapp://pill", snap(2, session({ session_id: 5 })));
    assert.equal(on(), "true");
    assert.equal($("caption-text").textContent, "hello");
    await emit("zelmapp://live-caption", { sessionId: 5, revision: 0, text: "older" });
    assert.equal($("caption-text").textContent, "hello");
    await emit("zelmapp://pill", snap(3, session({ session_id: 5, phase: "transcribing" })));
    assert.equal(on(), "false");
    assert.equal($("caption-text").textContent, "hello", "the words stay while the block fades");
    await emit("zelmapp://pill", snap(4, result({ session_id: 5 })));
    assert.equal(on(), "false");
});

test("cues: a stale done cue is dropped, others play from the start through one element, odd names are ignored", async () => {
    const { emit, played, audios, warnings, bridge } = await overlayPage();
    await emit("zelmapp://sound-cue", { cue: "start", session_id: 3 });
    assert.deepEqual(played, [{ src: "sounds/start.wav", from: 0 }], "a cue on a rest face plays");
    await emit("zelmapp://pill", snap(1, session({ session_id: 12 })));
    await emit("zelmapp://sound-cue", { cue: "done", session_id: 11 });
    assert.equal(played.length, 1, "the done cue of session 11 played over session 12");
    await emit("zelmapp://sound-cue", { cue: "beep", session_id: 12 });
    await emit("zelmapp://sound-cue", null);
    assert.equal(played.length, 1);
    await emit("zelmapp://sound-cue", { cue: "done", session_id: 12 });
    await emit("zelmapp://sound-cue", { cue: "start", session_id: 13 });
    assert.deepEqual(played.slice(1), [
        { src: "sounds/done.wav", from: 0 },
        { src: "sounds/start.wav", from: 0 },
    ]);
    assert.equal(audios(), 1);
    bridge.playFails = true;
    await emit("zelmapp://sound-cue", { cue: "done", session_id: 13 });
    assert.match(warnings.join("\n"), /the done cue could not play/);
});

test("where the host plays the cues, each goes to it as its own file, only the latest asked for, and the page still decides", async () => {
    assert.equal(hostCuePlayer(fakeBridge().bridge), null, "a bridge without a cue player");
    const { emit, bridge, played, audios, warnings } = await overlayPage({ hostCues: true });
    await emit("zelmapp://sound-cue", { cue: "start", session_id: 3 });
    await emit("zelmapp://pill", snap(1, session({ session_id: 12 })));
    await emit("zelmapp://sound-cue", { cue: "done", session_id: 11 });
    assert.deepEqual(played, [{ path: "sounds/start.wav" }], "the done cue of session 11 played over session 12");
    // Asked for together, before either file is at hand: the later one alone plays.
    bridge.emit("zelmapp://sound-cue", { cue: "done", session_id: 12 });
    bridge.emit("zelmapp://sound-cue", { cue: "start", session_id: 13 });
    await settle();
    assert.deepEqual(played.slice(1), [{ path: "sounds/start.wav" }]);
    await emit("zelmapp://sound-cue", { cue: "done", session_id: 13 });
    assert.deepEqual(played.slice(2), [{ path: "sounds/done.wav" }]);
    assert.equal(audios(), 1);
    assert.deepEqual(warnings, []);
    bridge.playFails = true;
    await emit("zelmapp://sound-cue", { cue: "start", session_id: 14 });
    assert.match(warnings.join("\n"), /the start cue could not play \(Error: no sound server\)/);
});
