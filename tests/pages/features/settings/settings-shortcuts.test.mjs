import assert from "node:assert/strict";
import { test } from "node:test";

import { chordLabels, recordKey, refusedHint, SHORTCUT_HINT_MS } from "../../../../ui/dist/features/settings/shortcut-recorder.js";
import { announceShortcutChanged, onShortcutChanged } from "../../../../ui/dist/base/shortcut-sync.js";
import { FRESH, openSettings } from "./settings-fixture.mjs";
import { recordConsole, settle } from "../../helpers.mjs";

const press = (code, key, mods = {}) => ({ code, key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });

test("the recorder's reading of one key press", () => {
    const rows = [
        [press("ControlLeft", "Control", { ctrlKey: true }), { kind: "wait" }, "a modifier alone waits for the key"],
        [press("ShiftLeft", "Shift", { ctrlKey: true, shiftKey: true }), { kind: "wait" }, "two modifiers still wait"],
        [press("KeyU", "u"), { kind: "wait" }, "no modifier is ignored"],
        [press("F5", "F5"), { kind: "wait" }, "F5 without a modifier is ignored"],
        [press("F5", "F5", { altKey: true }), { kind: "chord", chord: "Alt+F5" }, "Alt+F5"],
        [press("KeyU", "U", { ctrlKey: true, shiftKey: true }), { kind: "chord", chord: "Ctrl+Shift+U" }, "modifiers in their order"],
        [press("Digit5", "%", { shiftKey: true, metaKey: true }), { kind: "chord", chord: "Shift+Super+5" }, "the physical key, Windows key as Super"],
        [press("Slash", "/", { ctrlKey: true }), { kind: "chord", chord: "Ctrl+Slash" }, "a named key"],
        [press("ArrowUp", "ArrowUp", { ctrlKey: true }), { kind: "wait" }, "a key without a name here is ignored"],
        [press("Escape", "Escape"), { kind: "cancel" }, "Escape cancels"],
        [press("Escape", "Escape", { ctrlKey: true }), { kind: "cancel" }, "with a modifier too"],
    ];
    for (const [p, outcome, why] of rows) assert.deepEqual(recordKey(p), outcome, why);
    assert.deepEqual(recordKey(press("KeyK", "k", { metaKey: true }), true), { kind: "chord", chord: "Cmd+K" });
});

test("key caps read the platform's names", () => {
    assert.deepEqual(chordLabels("CmdOrCtrl+Shift+U"), ["Ctrl", "Shift", "U"]);
    assert.deepEqual(chordLabels("commandorcontrol+alt+super+meta+cmd+F5"), ["Ctrl", "Alt", "Win", "Win", "Cmd", "F5"]);
    assert.deepEqual(chordLabels("CmdOrCtrl+Alt+Super", true), ["Cmd", "Option", "Cmd"]);
});

test("the refused hint never doubles a full stop", () => {
    assert.equal(refusedHint("Ctrl+U", "taken"), "Couldn't set Ctrl+U: taken. Try a different combo.");
    assert.equal(
        refusedHint("Ctrl+U", "could not register 'Ctrl+U': busy. The previous shortcut 'CmdOrCtrl+Shift+U' is still active."),
        "Couldn't set Ctrl+U: could not register 'Ctrl+U': busy. The previous shortcut 'CmdOrCtrl+Shift+U' is still active. Try a different combo.",
    );
});

async function recordChord(s, buttonId, init) {
    s.$(buttonId).click();
    s.doc.dispatchEvent(new s.win.KeyboardEvent("keydown", { bubbles: true, ...init }));
    await settle();
}

test("recording: accepted, refused, and cancelled with Escape", async () => {
    const sentence = "could not register 'Alt+F5': in use. The previous shortcut 'CmdOrCtrl+Shift+U' is still active.";
    const s = await openSettings({
        set_shortcut: ({ combo }) => {
            if (combo === "Alt+F5") throw sentence;
            return null;
        },
    });
    const button = s.$("shortcut-btn");
    const hint = s.$("shortcut-hint");
    await recordChord(s, "shortcut-btn", { code: "KeyJ", key: "j", ctrlKey: true, shiftKey: true });
    assert.deepEqual([...button.querySelectorAll(".keycap")].map((k) => k.textContent), ["Ctrl", "Shift", "J"]);
    assert.equal(hint.textContent, "Shortcut changed to Ctrl+Shift+J.");
    s.clock.advance(SHORTCUT_HINT_MS);
    assert.match(hint.textContent, /^Press once to start listening/);

    const lines = await recordConsole(() => recordChord(s, "shortcut-btn", { code: "F5", key: "F5", altKey: true }));
    assert.deepEqual(lines, ["[main] set_shortcut was rejected"]);
    assert.deepEqual([...button.querySelectorAll(".keycap")].map((k) => k.textContent), ["Ctrl", "Shift", "J"], "the chord in force before");
    assert.equal(hint.textContent, "Couldn't set Alt+F5: " + sentence + " Try a different combo.");
    assert.ok(hint.classList.contains("hint-error"));

    const sent = s.count("set_shortcut");
    button.click();
    assert.equal(button.textContent, "Press keys… (Esc to cancel)");
    assert.ok(button.classList.contains("recording"));
    s.doc.dispatchEvent(new s.win.KeyboardEvent("keydown", { bubbles: true, code: "Escape", key: "Escape" }));
    await settle();
    assert.equal(s.count("set_shortcut"), sent);
    assert.equal(button.classList.contains("recording"), false);
    assert.deepEqual([...button.querySelectorAll(".keycap")].map((k) => k.textContent), ["Ctrl", "Shift", "J"]);
});

test("a key press while recording reaches nothing else on the page", async () => {
    const s = await openSettings();
    let reached = 0;
    s.doc.body.addEventListener("keydown", () => (reached += 1));
    await recordChord(s, "shortcut-btn", { code: "ShiftLeft", key: "Shift", shiftKey: true });
    assert.equal(reached, 0);
});

test("the show-window row paints what a refusal says is bound, and flags a chord that is not active", async () => {
    const s = await openSettings({
        get_settings: { ...FRESH, open_window_shortcut: "Alt+Z" },
        get_open_window_shortcut_active: false,
        set_open_window_shortcut: () => {
            throw { message: "Something else is already using that combination, so no show-window shortcut is set. The tray icon still opens ZelmApp.", bound: null };
        },
    });
    const hint = s.$("open-window-shortcut-hint");
    assert.equal(
        hint.textContent,
        "This shortcut is not active — something else is using it. Pick a different combination. The tray icon still opens ZelmApp.",
    );
    s.clock.advance(60_000);
    assert.match(hint.textContent, /^This shortcut is not active/, "no time limit");
    await recordConsole(() => recordChord(s, "open-window-shortcut-btn", { code: "KeyO", key: "o", altKey: true }));
    assert.equal(s.$("open-window-shortcut-btn").textContent, "Not set");
    assert.match(hint.textContent, /^Something else is already using/);
});

test("clearing the show-window chord", async () => {
    const s = await openSettings({ get_settings: { ...FRESH, open_window_shortcut: "Alt+Z" }, get_open_window_shortcut_active: true });
    s.$("open-window-shortcut-clear").click();
    await settle();
    assert.deepEqual(s.calls.find((c) => c.cmd === "set_open_window_shortcut").args, { combo: null });
    assert.equal(s.$("open-window-shortcut-btn").textContent, "Not set");
    assert.equal(s.$("open-window-shortcut-hint").textContent, "Cleared — the tray icon still opens ZelmApp.");
});

test("the shortcut signal: in order, over a copy, and one throwing listener does not stop the rest", async () => {
    const seen = [];
    onShortcutChanged(() => seen.push("a"));
    onShortcutChanged(() => {
        seen.push("b");
        throw new Error("boom");
    });
    onShortcutChanged(() => {
        seen.push("c");
        onShortcutChanged(() => seen.push("late"));
    });
    const lines = await recordConsole(() => announceShortcutChanged());
    assert.deepEqual(seen, ["a", "b", "c"]);
    assert.deepEqual(lines, ["[shortcut-sync] a listener threw"]);
});
