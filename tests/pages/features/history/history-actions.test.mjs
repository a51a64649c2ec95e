// The History actions' page modules in node, with jsdom where a document is
// needed: the hint, Clear all, select mode's words and rules, names, the
// clean-up preview, the fix strip and marks, rules from History, and notes.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { cancelClearAllGate, clearAllStrings, normalizeTypedCount, requestClearAll } from "../../../../ui/dist/features/history/clear-all.js";
import { findRuleIndex, planAllMarks, ruleVariants } from "../../../../ui/dist/features/history/dictionary-marks.js";
import { expanderText, planFixChips } from "../../../../ui/dist/features/history/fix-chips.js";
import {
    barSummary,
    confirmDeleteText,
    confirmRecordingsText,
    deleteResultText,
    recordingsResultText,
    selectionFacts,
    ticksOlderThan,
} from "../../../../ui/dist/base/selection.js";
import { historyPanelView, NO_WARNINGS, reportedLeftOnDisk, splitClearAnswer } from "../../../../ui/dist/features/history/hint.js";
import { buildNameInput, capName } from "../../../../ui/dist/features/history/name.js";
import { bulkResultText, bulkUnknownText, NoteSaver } from "../../../../ui/dist/features/history/save-note.js";
import { cleanupText, spaceMeter } from "../../../../ui/dist/features/history/space.js";
import { HISTORY_SAVE_FAILED, RECORDINGS_LINE_LABEL } from "../../../../ui/dist/bridge/ipc.js";
import { caretInHeardAs, makeRuleFace, prefillFrom, ruleIsSaved } from "../../../../ui/dist/base/rule-from-history.js";
import { domOf, fakeBridge, fakeClock, REPO_DIR, settle } from "../../helpers.mjs";

const MB = 1024 * 1024;

/** A string constant of a core header, its adjacent literals joined. */
function coreConstant(file, name) {
    const text = readFileSync(join(REPO_DIR, file), "utf8");
    const at = text.indexOf(`${name} =`);
    assert.ok(at >= 0, `${name} not found in ${file}`);
    const body = text.slice(at, text.indexOf(";", at));
    return [...body.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join("");
}

// ---- the hint -------------------------------------------------------------------

test("the page's failed-save sentence and recordings label are the core's", () => {
    assert.equal(HISTORY_SAVE_FAILED, coreConstant("src/history/persist.h", "SAVE_FAILED"));
    assert.equal(RECORDINGS_LINE_LABEL, coreConstant("src/history/recordings.h", "LABEL"));
});

test("the view of each retention, with a transcripts warning", () => {
    const outcome = { ...NO_WARNINGS, file_not_removed: "the file is in use", setting_not_saved: "disk full" };
    const table = [
        ["asking", "unknown", false, true, "Checking whether your history is being saved…", true, ""],
        ["unknown", "unknown", false, true, "Couldn't determine whether your history is being saved. Reopen this window to try again.", true, ""],
        ["on", "on", true, false, "", true, " Clearing again may work; turning history off deletes the file outright."],
        ["off", "off", false, false, "", false, " ZelmApp will try again next time it starts."],
    ];
    for (const [retention, group, checked, locked, note, memoryHidden, advice] of table) {
        const v = historyPanelView(retention, outcome);
        assert.equal(v.group, group, retention);
        assert.equal(v.toggleChecked, checked, retention);
        assert.equal(v.toggleDisabled, locked, retention);
        assert.equal(v.toggleIndeterminate, locked, retention);
        assert.equal(v.retentionNoteText, note, retention);
        assert.equal(v.retentionNoteHidden, !locked, retention);
        assert.equal(v.inMemoryNoteHidden, memoryHidden, retention);
        assert.deepEqual(v.warnings, [
            `Your transcripts are still on disk (the file is in use).${advice}`,
            "This setting could not be saved (disk full) — it applies now but reverts when ZelmApp restarts.",
        ]);
    }
});

test("a failed save is said as itself, never as transcripts still on disk", () => {
    const v = historyPanelView("on", { ...NO_WARNINGS, file_not_removed: HISTORY_SAVE_FAILED });
    assert.deepEqual(v.warnings, [`${HISTORY_SAVE_FAILED}.`]);
});

test("a Clear all answer is split at its first recordings line", () => {
    const clip = "saved recordings (a.wav): access is denied";
    const file = "history.json: the file is in use";
    assert.deepEqual(splitClearAnswer(clip), { transcripts: null, recordings: clip });
    assert.deepEqual(splitClearAnswer(`${file}; ${clip}; saved recordings (b.wav): gone`), {
        transcripts: file,
        recordings: `${clip}; saved recordings (b.wav): gone`,
    });
    assert.deepEqual(splitClearAnswer(file), { transcripts: file, recordings: null });
    const parts = splitClearAnswer(clip);
    const v = historyPanelView("on", { ...NO_WARNINGS, file_not_removed: parts.transcripts, recordings_left: parts.recordings });
    assert.equal(v.warnings.length, 1);
    assert.ok(!v.warnings[0].includes("transcripts"), v.warnings[0]);
    assert.ok(v.warnings[0].includes(clip));
    assert.equal(reportedLeftOnDisk(""), "ZelmApp could not confirm it was removed");
    assert.equal(reportedLeftOnDisk(null), null);
});

// ---- Clear all ------------------------------------------------------------------

test("Clear all's words", () => {
    const s = clearAllStrings({ entries: 102, recordings: { count: 171, bytes: 66_060_288, dictations: 171 }, hiddenBySearch: false });
    assert.equal(s.question, "Delete 102 transcripts and 171 recordings (63 MB)?");
    assert.deepEqual(s.modalItems, ["102 transcripts", "171 saved recordings (63 MB)", "the history.json file on disk"]);
    assert.equal(s.typeTarget, "102");
    const many = clearAllStrings({ entries: 20412, recordings: { count: 759, bytes: 5 * MB, dictations: 120 }, hiddenBySearch: false });
    assert.equal(many.modalItems[1], "759 saved recordings from 120 dictations (5.0 MB)");
    assert.equal(many.typeShown, "20,412");
    const one = clearAllStrings({ entries: 1, recordings: { count: 3, bytes: 2048, dictations: 1 }, hiddenBySearch: false });
    assert.equal(one.modalItems[1], "3 saved recordings from 1 dictation (2 KB)");
    const none = clearAllStrings({ entries: 3, recordings: { count: 0, bytes: 0, dictations: 0 }, hiddenBySearch: false });
    assert.equal(none.question, "Delete 3 transcripts?");
    assert.equal(none.modalItems.length, 2);
    const hidden = clearAllStrings({ entries: 3, recordings: "unknown", hiddenBySearch: true });
    assert.equal(hidden.question, "Delete 3 transcripts and your saved recordings?");
    assert.ok(hidden.detail.startsWith("This deletes all 3 transcripts, including those hidden by your search."));
    assert.ok(hidden.modalIntro.includes("including everything your search is hiding"));
    for (const typed of ["20,412", "20412", "20 412"]) assert.equal(normalizeTypedCount(typed), "20412");
    assert.notEqual(normalizeTypedCount("2041"), "20412");
});

function gateHost() {
    const dom = domOf('<div id="strip"></div><header id="history-header">H</header><div id="modal"></div>');
    const doc = dom.window.document;
    return {
        dom,
        doc,
        host: { header: doc.getElementById("history-header"), stripMount: doc.getElementById("strip"), modalMount: doc.getElementById("modal") },
    };
}
const FACTS = { entries: 12, recordings: { count: 0, bytes: 0, dictations: 0 }, hiddenBySearch: false };

test("the gate: the locked Delete confirms nothing, the right count unlocks it once", () => {
    const { dom, doc, host } = gateHost();
    const clock = fakeClock();
    let confirmed = 0;
    assert.equal(requestClearAll(host, FACTS, () => (confirmed += 1), clock), true);
    assert.equal(host.header.hidden, true);
    assert.equal(requestClearAll(host, FACTS, () => (confirmed += 1), clock), false, "one gate at a time");
    doc.getElementById("clear-all-strip-delete").click();
    const field = doc.getElementById("clear-all-typed");
    const del = doc.getElementById("clear-all-confirm");
    assert.equal(doc.activeElement, field);
    assert.equal(del.disabled, true);
    del.disabled = false; // a press that reaches a locked button anyway
    del.click();
    assert.equal(confirmed, 0);
    assert.ok(doc.getElementById("clear-all-modal"), "the dialog stays");
    const type = (v) => {
        field.value = v;
        field.dispatchEvent(new dom.window.Event("input"));
    };
    type("1 2");
    assert.equal(del.disabled, false);
    type("1");
    assert.equal(del.disabled, true, "deleting a digit locks it again");
    type("12");
    clock.advance(60_000); // the countdown stopped when the dialog opened
    del.click();
    assert.equal(confirmed, 1);
    assert.equal(host.header.hidden, false);
    assert.equal(host.modalMount.children.length, 0);
    del.click();
    assert.equal(confirmed, 1, "a spent gate's detached button does nothing");
});

test("the gate: the strip reverts by itself after 8 s, and a repaint closes it", () => {
    const { doc, host } = gateHost();
    const clock = fakeClock();
    requestClearAll(host, FACTS, () => assert.fail("not confirmed"), clock);
    clock.advance(7000);
    assert.equal(doc.querySelector(".clear-all-countdown").textContent, "1s");
    clock.advance(1000);
    assert.equal(host.stripMount.children.length, 0);
    assert.equal(host.header.hidden, false);
    const keep = (() => {
        requestClearAll(host, FACTS, () => assert.fail("not confirmed"), clock);
        return doc.getElementById("clear-all-strip-delete");
    })();
    cancelClearAllGate();
    keep.click();
    assert.equal(host.modalMount.children.length, 0, "the closed gate's button opens nothing");
    assert.equal(requestClearAll(host, FACTS, () => undefined, clock), true);
    cancelClearAllGate();
});

// ---- select mode ----------------------------------------------------------------

const row = (id, text, ts, audio) => ({ type: "transcription", id, text, timestamp_ms: ts, ...(audio ? { audio } : {}) });

test("the bar's summary and the confirmations", () => {
    const rows = [row("a", "one", 1, "c1"), row("b", "two", 2, "c2"), row("c", "three", 3)];
    const clips = new Map([["c1", { id: "c1", bytes: 2 * MB, duration_ms: 1, created_ms: 1 }]]);
    const all = new Set(["a", "b", "c", "gone"]);
    const facts = selectionFacts(all, rows, clips, ["a", "b"], true);
    assert.deepEqual(facts, { ids: ["a", "b", "c"], recordings: 1, bytes: 2 * MB, hidden: 1, unknown: 0 });
    assert.equal(barSummary(facts), "3 selected · 1 recording, 2.0 MB · 1 hidden by your search");
    assert.equal(barSummary(selectionFacts(new Set(), rows, clips, [], true)), "Tick dictations to act on them");
    assert.deepEqual(confirmDeleteText(facts), {
        question: "Delete 3 dictations including 1 hidden by your search and 1 recording (2.0 MB)?",
        detail: "Their text and audio are removed from History and from disk. Nothing else is touched.",
        action: "Delete 3",
    });
    assert.deepEqual(confirmRecordingsText(facts), {
        question: "Delete 1 recording (2.0 MB) from 3 selected dictations including 1 hidden by your search?",
        detail: "The text stays in History. 2 of the selected have no recording, so nothing happens to them.",
        action: "Delete 1 recording",
    });
    const unlisted = selectionFacts(new Set(["a", "c"]), rows, clips, ["a", "c"], false);
    assert.equal(barSummary(unlisted), "2 selected · recordings unknown");
    assert.equal(confirmDeleteText(unlisted).question, "Delete 2 dictations and their recordings?");
    assert.ok(confirmRecordingsText(unlisted).detail.startsWith("ZelmApp couldn't check"));
});

test("results: a clip that could not go keeps its dictation, and Try again names it alone", () => {
    const rows = [row("a", "x".repeat(45), new Date(2026, 8, 29, 9, 5).getTime(), "c1"), row("b", "two", 2)];
    const report = {
        entries_deleted: 2,
        recordings_deleted: 1,
        bytes_deleted: 3 * MB,
        unknown_size: 1,
        failed: [{ entry_id: "a", reason: "access is denied" }],
        history_file: null,
    };
    const r = deleteResultText(report, rows);
    assert.deepEqual(r.lines, ["Deleted 2 dictations from History, and 1 recording (3.0 MB + 1 of unknown size)."]);
    assert.equal(r.tone, "warn");
    assert.equal(r.heading, "1 recording couldn't be deleted, so its dictation was kept in History:");
    assert.deepEqual(r.failures, [`29 Sep 2026, 09:05: “${"x".repeat(39)}…”: access is denied`]);
    assert.deepEqual(r.retryIds, ["a"]);
    const clean = recordingsResultText({ ...report, failed: [], unknown_size: 0 }, rows, true);
    assert.deepEqual(clean.lines, ["Deleted 1 recording (3.0 MB). The text stays in History.", "Saving audio is still on for new dictations."]);
    assert.equal(clean.tone, "ok");
});

test("older than a month: a clip shared with a newer row and a row at time 0 are not ticked", () => {
    const now = Date.UTC(2026, 11, 16);
    const old = now - 40 * 86_400_000;
    const rows = [row("old", "a", old, "c1"), row("shared-old", "b", old, "c2"), row("shared-new", "c", now - 1000, "c2"), row("zero", "d", 0, "c3"), row("no-clip", "e", old, "gone")];
    const clips = new Map(["c1", "c2", "c3"].map((id) => [id, { id, bytes: 1, duration_ms: 1, created_ms: 1 }]));
    assert.deepEqual(ticksOlderThan(rows, clips, now, 30), ["old"]);
    assert.deepEqual(ticksOlderThan(rows, clips, Number.NaN, 30), []);
    const bothOld = [row("x", "a", old, "c2"), row("y", "b", old - 5, "c2")];
    assert.deepEqual(ticksOlderThan(bothOld, clips, now, 30), ["x", "y"]);
});

// ---- names ----------------------------------------------------------------------

test("capName counts code points and never splits a sequence", () => {
    const emoji = "\u{1F600}".repeat(80);
    assert.equal(capName(emoji), emoji, "80 emoji stay whole");
    const combining = "a".repeat(79) + "e\u0301" + "z";
    assert.equal(capName(combining), "a".repeat(79), "the letter goes with its mark at 81");
    assert.equal(capName("b".repeat(81)), "b".repeat(80));
    const joined = "c".repeat(79) + "\u{1F468}\u200D\u{1F469}";
    assert.equal(capName(joined), "c".repeat(79), "a joiner keeps its pair together");
});

function nameField(initial = "") {
    const dom = domOf('<div id="host"></div><button id="elsewhere">x</button>');
    const doc = dom.window.document;
    const calls = [];
    let repainting = false;
    const input = buildNameInput(doc, initial, {
        typed: (t) => calls.push(["typed", t]),
        save: (t, how) => calls.push(["save", t, how]),
        cancel: () => calls.push(["cancel"]),
        repainting: () => repainting,
    });
    doc.getElementById("host").append(input);
    input.focus();
    const key = (k) => input.dispatchEvent(new dom.window.KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    return { dom, doc, input, calls, key, setRepainting: (v) => (repainting = v) };
}

test("the name field settles once: Enter then blur saves once, Escape then blur sends nothing", () => {
    const a = nameField("Old");
    a.input.value = "New";
    a.key("Enter");
    a.doc.getElementById("elsewhere").focus();
    assert.deepEqual(a.calls.filter((c) => c[0] === "save"), [["save", "New", "enter"]]);

    const b = nameField("Old");
    b.key("Escape");
    b.doc.getElementById("elsewhere").focus();
    assert.deepEqual(b.calls, [["cancel"]]);

    const c = nameField();
    c.setRepainting(true);
    c.input.blur();
    assert.deepEqual(c.calls, [], "a blur while the list is rebuilt is not a save");
    c.setRepainting(false);
    c.input.focus();
    c.doc.getElementById("elsewhere").focus();
    assert.deepEqual(c.calls, [["save", "", "blur"]]);
});

test("the name field leaves a composition alone and caps when it ends", () => {
    const { dom, input, calls, key } = nameField();
    const long = "d".repeat(85);
    input.dispatchEvent(new dom.window.CompositionEvent("compositionstart"));
    input.value = long;
    input.dispatchEvent(new dom.window.InputEvent("input", { isComposing: true }));
    assert.equal(input.value, long, "no cut in the middle of a composition");
    key("Enter");
    assert.deepEqual(calls.filter((c) => c[0] === "save"), [], "Enter belongs to the input method");
    input.dispatchEvent(new dom.window.CompositionEvent("compositionend"));
    assert.equal(input.value, "d".repeat(80));
    assert.deepEqual(calls.at(-1), ["typed", "d".repeat(80)]);
});

// ---- freeing space --------------------------------------------------------------

test("the space meter", () => {
    const usage = (u, t) => ({ enabled: true, writer_alive: true, usage: u, old_notes: null, transcripts: t });
    assert.equal(spaceMeter(usage(null, { bytes: 1, count: 1 })), null, "no figure from a failed listing");
    assert.deepEqual(spaceMeter(usage({ bytes: 3 * MB, count: 4, dictations: 2 }, null)), {
        total: "at least 3.0 MB",
        recordings: "Recordings 3.0 MB · 2 dictations",
        transcripts: "Transcripts: size unknown",
        audioShare: null,
    });
    const memory = spaceMeter(usage({ bytes: 0, count: 0, dictations: 0 }, { bytes: 0, count: 7 }));
    assert.equal(memory.transcripts, "Transcripts 7, not saved on disk");
    assert.equal(memory.recordings, "Recordings: none");
    assert.equal(memory.audioShare, 0);
    assert.equal(spaceMeter(usage({ bytes: 3 * MB, count: 1, dictations: 1 }, { bytes: MB, count: 2 })).audioShare, 0.75);
});

test("the clean-up preview's words", () => {
    const items = [
        { entry_id: "a", timestamp_ms: new Date(2026, 5, 11, 12).getTime(), bytes: 400 * MB },
        { entry_id: "b", timestamp_ms: new Date(2026, 2, 3, 12).getTime(), bytes: 298 * MB },
    ];
    const ready = (over) => ({ state: "ready", items, bytes: 698 * MB, cutoff_ms: null, others: { count: 0, bytes: 0 }, after_bytes: 498 * MB, after_is_floor: false, left_out: { count: 0, bytes: 0 }, ...over });
    const reached = cleanupText(ready({}), null, "500mb");
    assert.equal(reached.headline, "2 recordings · 698 MB · 3 Mar 2026 to 11 Jun 2026");
    assert.equal(reached.detail, "The oldest recordings, until History uses less than 500 MB. Their text stays in History. Newer recordings are kept.");
    assert.equal(reached.action, "Delete 2 recordings");
    assert.ok(cleanupText(ready({ after_bytes: 620 * MB }), null, "500mb").detail.includes("Even after this, History would use 620 MB."));
    const floor = cleanupText(ready({ after_bytes: 400 * MB, after_is_floor: true }), null, "500mb");
    assert.ok(floor.detail.includes("Even after this, History would use at least 400 MB. ZelmApp couldn’t read how much space the transcripts take."));
    assert.ok(!floor.detail.includes("until History uses less than"));
    assert.equal(cleanupText(ready({ items: [], after_bytes: 400 * MB }), null, "500mb").headline, "History already uses less than 500 MB.");
    const nothing = cleanupText(ready({ items: [], after_bytes: 400 * MB, after_is_floor: true }), null, "500mb");
    assert.equal(nothing.headline, "Nothing would be deleted.");
    assert.equal(nothing.detail, "History uses at least 400 MB. ZelmApp couldn’t read how much space the transcripts take.");
    const shared = cleanupText(ready({ items: [], left_out: { count: 1, bytes: 1 } }), "1 month", null);
    assert.equal(shared.headline, "No recordings older than 1 month.");
    assert.equal(shared.detail, "Nothing would be deleted. 1 recording shared with a newer dictation was left out.");
    assert.equal(shared.action, null);
    const refused = cleanupText({ state: "refused", reason: "No." }, null, null);
    assert.deepEqual([refused.refused, refused.headline, refused.action], [true, "No.", null]);
});

// ---- the fix strip, marks and rules ---------------------------------------------

test("the fix strip: two pairs before the expander; the snippet and tidied chips never behind it", () => {
    const fixes = {
        corrections: [{ from: "a", to: "A", count: 1 }, { from: "b", to: "B", count: 2 }, { from: "c", to: "C", count: 1 }],
        snippets: 1,
        snippets_fired: [{ trigger: "sig", count: 2 }, { trigger: "", count: 5 }],
        tidied: 3,
    };
    const folded = planFixChips(fixes, false);
    assert.deepEqual(folded.corrections.map((c) => c.to), ["A", "B"]);
    assert.equal(folded.hidden, 1);
    assert.equal(folded.snippets, 2, "the named triggers' count wins over a smaller total");
    assert.deepEqual(folded.snippetTriggers, [{ trigger: "sig", count: 2 }], "a placeholder trigger is not named");
    assert.equal(folded.tidied, 3);
    assert.deepEqual(expanderText(folded), { label: "+1 more", name: "Show 1 more dictionary correction" });
    const open = planFixChips(fixes, true);
    assert.equal(open.corrections.length, 3);
    assert.equal(expanderText(open).label, "Show fewer");
    assert.equal(expanderText(planFixChips({ corrections: fixes.corrections.slice(0, 2) }, true)), null);
    assert.equal(planFixChips({ corrections: [], tidied: 0 }, false), null);
    assert.equal(planFixChips(undefined, false), null);
});

test("marks that do not hold are dropped, the rest drawn", () => {
    const text = "Meet Acme at Zelm HQ, signed Jo";
    const fixes = {
        corrections: [{ from: "acne", to: "Acme", count: 1 }, { from: "helm", to: "Zelm", count: 1 }],
        marks: [
            { start: 5, end: 9, pair: 0 }, // holds
            { start: 7, end: 11, pair: 0 }, // overlaps the one before
            { start: 13, end: 17, pair: 1 }, // holds
            { start: 18, end: 20, pair: 1 }, // covers "HQ", not "Zelm"
            { start: 29, end: 40, pair: 0 }, // ends past the text
            { start: 1.5, end: 3, pair: 0 }, // not an integer
        ],
        snippets_fired: [{ trigger: "sig", count: 1 }],
        snippet_marks: [{ start: 22, end: 31, pair: 0 }, { start: 14, end: 16, pair: 0 }],
    };
    const marks = planAllMarks(text, fixes);
    assert.deepEqual(
        marks.map((m) => [m.kind, m.start, m.end, m.from]),
        [["dictionary", 5, 9, "acne"], ["dictionary", 13, 17, "helm"], ["snippet", 22, 31, "sig"]],
    );
    assert.deepEqual(planAllMarks(text, { corrections: fixes.corrections }), [], "no recorded marks, no guesses");
});

test("rules from History: the heard-as text, the caret, the variants, the face", () => {
    const prefills = [
        ["Acme desk.", "Acme desk"],
        ["Hello, world", "Hello, world;"],
        ["a; b", "a, b;"],
        ["  C#  ", "C#"],
        ["“50%”", "50%"],
        ["one\n\ntwo", "one two"],
    ];
    for (const [words, want] of prefills) assert.equal(prefillFrom(words), want, words);
    const nine = "one two three four five six seven eight nine";
    assert.equal(caretInHeardAs(nine, false), true, "a whole row of nine words");
    assert.equal(caretInHeardAs(nine, true), false, "a selection of nine words");
    assert.equal(caretInHeardAs("", true), true);
    assert.deepEqual(ruleVariants("a; b, c"), ["a", "b, c"]);
    assert.deepEqual(ruleVariants("a, b"), ["a", "b"]);
    assert.equal(findRuleIndex([{ from: "x", to: "Y" }, { from: "Acne, akme", to: "Acme" }], { from: "acne", to: "Acme" }), 1);
    assert.equal(findRuleIndex([{ from: "other", to: "Z" }], { from: "acne", to: "Acme" }), null);
    const face = makeRuleFace("  the quick brown fox jumps over the lazy dog!  ");
    assert.equal(face.words, "the quick brown fox jumps o…");
    assert.equal(face.name, "Make a rule from “the quick brown fox jumps o…”");
    assert.equal(makeRuleFace("...").naming, false);
    assert.equal(ruleIsSaved("acne", "", true), false);
    assert.equal(ruleIsSaved("acne", "", false), true);
    assert.equal(ruleIsSaved(" ", "Acme", false), false);
});

// ---- notes ----------------------------------------------------------------------

test("the selection's note results", () => {
    const saved = (n, rows) => Array.from({ length: n }, (_, i) => ({ id: `n${i}`, title: `T${i}`, rows: rows ?? [`r${i}`] }));
    const table = [
        [{ saved: saved(1, ["a"]), failed_rows: [], failed: 0, left_out: 0 }, true, ["Saved to ZelmPad as one note, “T0”."], "ok"],
        [{ saved: saved(1, ["a", "b"]), failed_rows: [], failed: 0, left_out: 0 }, true, ["Saved 2 dictations to ZelmPad as one note, “T0”."], "ok"],
        [{ saved: saved(2), failed_rows: ["c"], failed: 1, left_out: 1 }, false, ["Saved 2 notes to ZelmPad.", "1 note couldn't be saved. Those dictations are unchanged.", "1 selected row was left out: no words to save, or no longer in History."], "warn"],
        [{ saved: [], failed_rows: ["a", "b"], failed: 2, left_out: 0 }, false, ["Couldn't save to ZelmPad. Nothing was saved, and your dictations are unchanged."], "warn"],
        [{ saved: [], failed_rows: [], failed: 0, left_out: 3 }, true, ["3 selected rows were left out: no words to save, or no longer in History."], "warn"],
        [{ saved: [], failed_rows: [], failed: 0, left_out: 0 }, true, ["There were no words to save in what you selected."], "warn"],
    ];
    for (const [reply, together, lines, tone] of table) {
        const r = bulkResultText(reply, together);
        assert.deepEqual(r.lines, lines);
        assert.equal(r.tone, tone);
        assert.deepEqual(r.retryIds, reply.failed_rows);
    }
    const unknown = bulkUnknownText(["a", "b"]);
    assert.equal(unknown.tone, "warn");
    assert.deepEqual(unknown.retryIds, ["a", "b"]);
});

test("a row's note: saved, saved again, a refusal, and a rejection that claims nothing", async () => {
    const dom = domOf("<div></div>");
    const doc = dom.window.document;
    let answer = { saved: [{ id: "n1", title: "Call the landlord", rows: ["r1"] }], failed_rows: [], failed: 0, left_out: 0 };
    const { bridge, calls } = fakeBridge({
        save_history_as_notes: () => {
            if (answer instanceof Error) throw answer;
            return answer;
        },
    });
    const clock = fakeClock();
    const saver = new NoteSaver(doc, bridge, clock);
    let { button, reply } = saver.control("row:r1", ["r1"]);
    button.click();
    await settle();
    assert.deepEqual(calls.at(-1).args, { ids: ["r1"], together: true });
    assert.equal(reply.textContent, "Saved to ZelmPad as Call the landlord · Open");
    assert.ok(button.classList.contains("is-done"));
    assert.equal(button.getAttribute("aria-label"), "Saved. Click to save another copy");
    ({ button, reply } = saver.control("row:r1", ["r1"])); // a repaint keeps the reply
    assert.ok(reply.classList.contains("is-saved"));
    answer = { ...answer, saved: [{ id: "n2", title: "Call the landlord (2)", rows: ["r1"] }] };
    button.click();
    await settle();
    assert.equal(reply.textContent, "Saved another copy as Call the landlord (2) · Open");
    clock.advance(7000);
    assert.equal(reply.textContent, "");

    answer = { saved: [], failed_rows: ["r1"], failed: 1, left_out: 0 };
    button.click();
    await settle();
    assert.equal(reply.getAttribute("role"), "alert");
    assert.ok(reply.textContent.startsWith("Couldn't save to ZelmPad. Your words are still here."));

    answer = new Error("the background task could not be started");
    button.click();
    await settle();
    assert.ok(reply.textContent.startsWith("ZelmApp couldn't confirm the note was saved. Look in ZelmPad before trying again."), reply.textContent);
    assert.ok(!reply.textContent.includes("Your words are still here"));
    assert.ok(!reply.textContent.includes("background task"), "the error's text is never shown");
});
