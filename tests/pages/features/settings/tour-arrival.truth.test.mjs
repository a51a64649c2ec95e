// The tour's Try it step in jsdom: it waits for the heard words to show in its
// box, says so when they never do, and tells how a dictation ends as the
// keep-listening switch is now.
import assert from "node:assert/strict";
import { test } from "node:test";

import { ARRIVAL_GRACE_MS, ARRIVAL_LIMIT_MS, LATE_ARRIVAL_MS } from "../../../../ui/dist/features/settings/tour.js";
import { settle } from "../../helpers.mjs";
import { FRESH, openSettings, typeIntoSandbox } from "./settings-fixture.mjs";

const UNSEEN = { ...FRESH, onboarding_seen: false };


test("step 3: words that never reach the box are told, with the core's reason when it gave one, and no success line", async () => {
    const cases = [
        // [name, the core's sentence, the events after the words were heard, time passed, the hint]
        ["a ZelmApp window in front", "Not typed — a ZelmApp window was in front.", ["error", "idle"], ARRIVAL_GRACE_MS,
            "ZelmApp heard you, but the words didn’t reach the box (Not typed — a ZelmApp window was in front). Click in the box, then try again."],
        ["an error for another dictation, then nothing", "Not typed", ["other-error", "idle"], ARRIVAL_GRACE_MS,
            "ZelmApp heard you, but the words didn’t reach the box. Click in the box, then try again."],
        ["no state event at all", null, [], ARRIVAL_LIMIT_MS,
            "ZelmApp heard you, but the words didn’t reach the box. Click in the box, then try again."],
    ];
    for (const [name, sentence, events, wait, hint] of cases) {
        const s = await openSettings({ get_settings: UNSEEN });
        s.parts.tour.show(3);
        s.bridge.emit("zelmapp://transcription", { text: "hello there", session_id: 5 });
        for (const e of events) {
            if (e === "error") s.bridge.emit("zelmapp://inject-error", { session_id: 5, error: sentence });
            if (e === "other-error") s.bridge.emit("zelmapp://inject-error", { session_id: 4, error: sentence });
            if (e === "idle") s.bridge.emit("zelmapp://state", { state: "idle" });
        }
        await settle();
        s.clock.advance(wait - 1);
        assert.equal(s.$("onboarding-try-hint").hidden, true, `${name}: not before its time`);
        s.clock.advance(1);
        await settle();
        assert.equal(s.$("onboarding-try-hint").hidden, false, name);
        assert.equal(s.$("onboarding-try-hint").textContent, hint, name);
        assert.equal(s.$("onboarding-success").hidden, true, name);
        // Words that come once the core no longer waits for them are not taken for this dictation's.
        s.clock.advance(LATE_ARRIVAL_MS);
        await settle();
        typeIntoSandbox(s, "hello there");
        assert.equal(s.$("onboarding-success").hidden, true, `${name}: a wait that ended is not taken up again`);
        s.bridge.emit("zelmapp://transcription", { text: "hello there", session_id: 6 });
        assert.equal(s.$("onboarding-success").hidden, false, `${name}: the next dictation's words are already there`);
        assert.equal(s.$("onboarding-try-hint").hidden, true, name);
    }
});

test("step 3: words that reach the box after the failure line, while the core still waits for its own window's read, end it well", async () => {
    const cases = [
        // [name, ms after the grace when the words show, whether they count, the core's sentence arriving late]
        ["5.6 s after the dictation ended", 5600 - ARRIVAL_GRACE_MS, true, null],
        ["just before the core stops waiting", LATE_ARRIVAL_MS - ARRIVAL_GRACE_MS - 1, true, null],
        ["once the core stopped waiting", LATE_ARRIVAL_MS - ARRIVAL_GRACE_MS, false, null],
        ["never, with the core's reason after the line", LATE_ARRIVAL_MS, false, "Not typed."],
    ];
    for (const [name, late, counts, sentence] of cases) {
        const s = await openSettings({ get_settings: UNSEEN });
        s.parts.tour.show(3);
        s.bridge.emit("zelmapp://transcription", { text: "hello there", session_id: 5 });
        s.bridge.emit("zelmapp://state", { state: "idle" });
        await settle();
        s.clock.advance(ARRIVAL_GRACE_MS);
        await settle();
        assert.equal(s.$("onboarding-try-hint").hidden, false, `${name}: the failure line is shown after the grace`);
        // A second idle while it still looks does not start the grace again.
        s.bridge.emit("zelmapp://state", { state: "idle" });
        if (sentence !== null) s.bridge.emit("zelmapp://inject-error", { session_id: 5, error: sentence });
        s.clock.advance(late);
        await settle();
        if (sentence !== null) {
            assert.equal(s.$("onboarding-try-hint").textContent,
                "ZelmApp heard you, but the words didn’t reach the box (Not typed). Click in the box, then try again.", name);
            continue;
        }
        typeIntoSandbox(s, "hello there");
        assert.equal(s.$("onboarding-success").hidden, !counts, name);
        assert.equal(s.$("onboarding-try-hint").hidden, counts, name);
        // Arrived, nothing later turns it back into a failure.
        s.clock.advance(ARRIVAL_LIMIT_MS);
        await settle();
        assert.equal(s.$("onboarding-try-hint").hidden, counts, `${name}: later`);
    }
});

test("step 3 tells how a dictation ends as the keep-listening switch is now", async () => {
    for (const [silence, ending] of [[0, "then press the shortcut again."], [1200, "then pause."]]) {
        const s = await openSettings({ get_settings: { ...UNSEEN, silence_ms: silence } });
        s.parts.tour.show(3);
        await settle();
        assert.equal(s.$("onboarding-try-end").textContent, ending, `silence ${silence}`);
        assert.match(s.$("onboarding-title-3").parentElement.querySelector(".onboarding-lead").textContent, new RegExp(`say a few words, ${ending.replace(".", "\\.")}$`));
    }
    // Turned on while the tour was open: the step reads it again when it is shown.
    let stored = { ...UNSEEN, silence_ms: 1200 };
    const s = await openSettings({ get_settings: () => stored });
    stored = { ...stored, silence_ms: 0 };
    s.parts.tour.show(3);
    await settle();
    assert.equal(s.$("onboarding-try-end").textContent, "then press the shortcut again.");
});
