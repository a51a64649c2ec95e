// The pieces both notes surfaces share: list functions, the delete decision
// and its words, the status and away lines, the rail, select-mode words, the
// action cluster, the formatting toolbar with its delivery gate, and the one
// way the Preview reaches the page.
import assert from "node:assert/strict";
import { test } from "node:test";

import { domOf, recordConsole } from "../../helpers.mjs";
import { editorStatus, fmtDatePart, fmtTimePart, fmtUpdated, listNotices, previewOf, sortedNotes } from "../../../../ui/dist/features/notes/list.js";
import { pressDecision as deleteClick } from "../../../../ui/dist/base/confirm-latch.js";
import { deleteLabel, deleteTitle, initNoteRail, railKey, railLabel, revealRailForNow, surfaceName } from "../../../../ui/dist/features/notes/rail.js";
import { createStatusLine } from "../../../../ui/dist/features/notes/status-line.js";
import { AWAY_LINE, awayLine, createNoteAwayLine } from "../../../../ui/dist/features/notes/away.js";
import { readFailedFromListing } from "../../../../ui/dist/features/notes/read-failed.js";
import { confirmNotesText, deleteOutcome, notesBarSummary, notesResultText, titleList } from "../../../../ui/dist/features/notes/select-words.js";
import { actionsFor, disarmOnMovingOn, renderNoteActions } from "../../../../ui/dist/features/notes/actions.js";
import { DeliveryGate, initNoteFormatting, keysLabel, paintPreview, shortcutFor } from "../../../../ui/dist/features/notes/format.js";
import { renderMarkdown } from "../../../../ui/dist/base/markdown-render.js";

const S = 1000;
const H = 3600 * S;
const D = 24 * H;

test("relative ages round at each step", () => {
    const now = 1_800_000_000_000;
    const cases = [
        [now + 5 * S, "just now"],
        [now - 44 * S, "just now"],
        [now - 44.4 * S, "just now"],
        [now - 45 * S, "1 min ago"],
        [now - 59 * 60 * S, "59 min ago"],
        [now - 90 * 60 * S, "2 hrs ago"],
        [now - 60 * 60 * S, "1 hr ago"],
        [now - 36 * H, "2 days ago"],
        [now - 30 * H, "yesterday"],
        [now - 7 * D, "1 week ago"],
        [now - 20 * D, "3 weeks ago"],
        [now - 45 * D, "1 month ago"],
        [now - 300 * D, "10 months ago"],
        [now - 400 * D, "1 year ago"],
        [now - 1000 * D, "3 years ago"],
    ];
    for (const [ms, want] of cases) assert.equal(fmtUpdated(ms, now), want, String((now - ms) / S));
    assert.equal(editorStatus(true, now - 45 * S, now), "Saved · 1 min ago");
    assert.equal(editorStatus(false, now, now), "");
});

test("card dates: Today, Yesterday, a short date, the year only when it differs", () => {
    const now = new Date(2026, 5, 15, 10, 0).getTime();
    assert.equal(fmtDatePart(new Date(2026, 5, 15, 0, 1).getTime(), now), "Today");
    assert.equal(fmtDatePart(new Date(2026, 5, 14, 23, 59).getTime(), now), "Yesterday");
    const lastYear = fmtDatePart(new Date(2025, 11, 31, 12).getTime(), now);
    assert.match(lastYear, /2025/);
    assert.match(lastYear, /31/);
    assert.doesNotMatch(fmtDatePart(new Date(2026, 2, 3).getTime(), now), /2026/);
    assert.equal(fmtDatePart(NaN, now), "");
    // The day moves on under a card: what was today is yesterday, then a date; a new year shows the old one's.
    const nine = new Date(2026, 5, 15, 9).getTime();
    assert.equal(fmtDatePart(nine, now), "Today");
    assert.equal(fmtDatePart(nine, new Date(2026, 5, 16, 0, 0).getTime()), "Yesterday");
    assert.doesNotMatch(fmtDatePart(nine, new Date(2026, 5, 17, 8).getTime()), /Yesterday|Today|2026/);
    assert.match(fmtDatePart(nine, new Date(2027, 0, 1, 8).getTime()), /2026/);
    assert.equal(fmtDatePart(nine, now), "Today");
    assert.equal(fmtDatePart(8.64e15 + 1, now), "");
    assert.equal(fmtTimePart(Number.NaN), "");
    assert.match(fmtTimePart(new Date(2026, 5, 15, 9, 5).getTime()), /9.05|09.05/);
});

test("a card's excerpt is the note's first line of text, with its Markdown read", () => {
    const cases = [
        ["## Monday\nDentist at nine", "Monday"],
        ["---\n\n> **Call** the _bank_\n", "Call the bank"],
        ["- [ ] buy `milk`", "buy milk"],
        ["```\nconst a = 1;\n```", "const a = 1;"],
        ["See [the plan](https://example.com/p) now", "See the plan (https://example.com/p) now"],
        ["1. first & <second>", "first & <second>"],
        ["#hashtag, not a heading", "#hashtag, not a heading"],
        ["Monday  plans\tfor week 12  ", "Monday plans for week 12"],
        ["Café \"au\" lait's: 3 (three)", "Café \"au\" lait's: 3 (three)"],
        ["Buy *milk* and [eggs](https://example.com) now", "Buy milk and eggs (https://example.com) now"],
    ];
    for (const [body, snippet] of cases) assert.equal(previewOf({ title: "T", body }).snippet, snippet, JSON.stringify(body));
    assert.equal(previewOf({ title: "", body: "### Week 12\nrest" }).title, "Week 12");
    // A 100,000-character first line costs what a short one does: the excerpt is a short cut of it.
    const long = previewOf({ title: "T", body: "#".repeat(3) + " " + "x".repeat(100_000) }).snippet;
    assert.ok(long.length > 100 && long.length <= 400, String(long.length));
});

test("previews and the list order", () => {
    assert.deepEqual(previewOf({ title: " ", body: "\n   Groceries\nmilk" }), { title: "Groceries", snippet: "" });
    assert.deepEqual(previewOf({ title: " Plan ", body: "\n first \nsecond" }), { title: "Plan", snippet: "first" });
    assert.deepEqual(previewOf({ title: "", body: "  \n " }), { title: "Untitled note", snippet: "" });
    const notes = [
        { id: "a", updated_ms: 5 },
        { id: "b", updated_ms: 9 },
        { id: "c", updated_ms: 5 },
        { id: "old-pinned", updated_ms: 1, pinned: true },
        { id: "d", updated_ms: 5 },
    ];
    assert.deepEqual(sortedNotes(notes).map((n) => n.id), ["old-pinned", "b", "a", "c", "d"]);
});

test("notices say in what way a listing is incomplete", () => {
    assert.deepEqual(listNotices({ readFailed: false, containmentChecked: true, skippedCount: 0 }), []);
    const all = listNotices({ readFailed: true, containmentChecked: false, skippedCount: 3 });
    assert.equal(all.length, 3);
    assert.match(all[0], /^ZelmApp couldn't read your notes folder/);
    assert.match(all[1], /^ZelmApp couldn't confirm where your notes folder is/);
    assert.match(all[2], /^3 files in your notes folder aren't shown here/);
    assert.match(listNotices({ readFailed: false, containmentChecked: true, skippedCount: 1 })[0], /^1 file in your notes folder isn't shown here .* It hasn't been changed\.$/);
});

test("a listing that cannot be read is never an empty vault", () => {
    const cases = [
        [null, true],
        [undefined, true],
        ["x", true],
        [{}, true],
        [{ notes: {} }, true],
        [{ notes: [], status: "read_failed" }, true],
        [{ notes: [] }, false],
        [{ notes: [], status: "ok" }, false],
    ];
    for (const [listing, want] of cases) assert.equal(readFailedFromListing(listing), want, JSON.stringify(listing));
});

test("select-mode words", () => {
    assert.equal(titleList([]), "");
    assert.equal(titleList(["a"]), "“a”");
    assert.equal(titleList(["a", "b"]), "“a” and “b”");
    assert.equal(titleList(["a", "b", "c"]), "“a”, “b” and “c”");
    assert.equal(titleList(["a", "b", "c", "d", "e"]), "“a”, “b”, “c” and 2 more");
    assert.equal(notesBarSummary(0), "Tick the notes to delete");
    assert.equal(notesBarSummary(1234), "1,234 notes selected");
    assert.deepEqual(confirmNotesText(["a", "b", "c"], 2), {
        question: "Delete 3 notes, including 2 hidden by your search?",
        detail: "“a”, “b” and “c” will be removed from the notes folder. This can’t be undone.",
        action: "Delete 3",
    });
    assert.equal(confirmNotesText(["a"], 0).question, "Delete 1 note?");
    assert.deepEqual(notesResultText(2, []), { lines: ["Deleted 2 notes."], tone: "ok", failures: [], retryIds: [] });
    assert.deepEqual(notesResultText(2, [{ id: "x", title: "X", reason: "busy." }]), {
        lines: ["Deleted 2 notes."],
        tone: "warn",
        heading: "1 note couldn't be deleted:",
        failures: ["“X”: busy."],
        retryIds: ["x"],
    });
    assert.deepEqual(notesResultText(0, [{ id: "x", title: "X", reason: "r" }]).lines, []);
    assert.deepEqual(notesResultText(0, []).lines, ["Deleted 0 notes."]);
    assert.deepEqual(deleteOutcome(null), { gone: true });
    assert.deepEqual(deleteOutcome(undefined), { gone: true });
    assert.deepEqual(deleteOutcome(""), { gone: false, reason: "its text is still in your notes folder." });
    assert.deepEqual(deleteOutcome("locked"), { gone: false, reason: "locked" });
});

test("the delete decision and its labels", () => {
    const cases = [
        [[null, null, false, 1], { action: "ignore", reason: "no-note" }],
        [["a", null, true, 1], { action: "ignore", reason: "busy" }],
        [["a", null, false, 2], { action: "arm", id: "a" }],
        [["a", "b", false, 1], { action: "ignore", reason: "armed-elsewhere" }],
        [["a", "a", false, 2], { action: "ignore", reason: "repeat-click" }],
        [["a", "a", false, 1], { action: "confirm", id: "a" }],
        [["a", "a", false, 0], { action: "confirm", id: "a" }],
    ];
    for (const [args, want] of cases) assert.deepEqual(deleteClick(...args), want, JSON.stringify(args));
    const labels = [
        [{ busy: true, armed: true, failed: true }, "Deleting…", "Deleting this note…"],
        [{ busy: false, armed: true, failed: true }, "Delete? Click again", "Click again to delete this note"],
        [{ busy: false, armed: false, failed: true }, "Retry delete", "This note's text is still in your notes folder — try deleting it again"],
        [{ busy: false, armed: false, failed: false }, "Delete note", "Delete this note"],
    ];
    for (const [state, label, title] of labels) {
        assert.equal(deleteLabel(state), label);
        assert.equal(deleteTitle(state), title);
    }
});

test("status line and away line", () => {
    const { window } = domOf('<p id="s"></p><p id="a"></p>');
    const el = window.document.getElementById("s");
    const line = createStatusLine(el);
    line.setSticky("warning");
    assert.equal(line.hasSticky(), true);
    line.set("Copied");
    assert.equal(el.textContent, "Copied");
    assert.equal(line.hasSticky(), false);
    line.setSticky("w2");
    line.clearSticky();
    assert.equal(el.textContent, "w2");
    assert.equal(line.hasSticky(), false);

    for (const [state, focused, want] of [
        ["listening", false, AWAY_LINE],
        ["listening", true, ""],
        ["idle", false, ""],
        [null, false, ""],
        [undefined, false, ""],
    ]) {
        assert.equal(awayLine(state, focused), want);
    }
    const a = window.document.getElementById("a");
    const away = createNoteAwayLine(a, false);
    away.setState("listening");
    assert.equal(a.textContent, AWAY_LINE);
    away.setFocused(true);
    assert.equal(a.textContent, "");
});

test("the rail's choice is kept per surface; a reveal is for this visit only", () => {
    assert.equal(railKey("note"), "zelm-note-rail-note");
    assert.equal(railLabel(true), "Show the notes list");
    const { window } = domOf('<button id="zelmpad-rail-toggle"></button>');
    const doc = window.document;
    assert.equal(surfaceName(doc.documentElement), "main");
    doc.documentElement.setAttribute("data-surface", "note");
    const stored = new Map();
    initNoteRail(doc, () => ({ setItem: (k, v) => stored.set(k, v) }));
    const toggle = doc.getElementById("zelmpad-rail-toggle");
    assert.equal(toggle.getAttribute("aria-expanded"), "true");
    toggle.click();
    assert.equal(doc.documentElement.getAttribute("data-note-rail"), "collapsed");
    assert.equal(toggle.getAttribute("aria-label"), "Show the notes list");
    assert.deepEqual([...stored], [["zelm-note-rail-note", "collapsed"]]);
    revealRailForNow(doc);
    assert.equal(doc.documentElement.hasAttribute("data-note-rail"), false);
    assert.equal(toggle.getAttribute("aria-expanded"), "true");
    assert.equal(stored.get("zelm-note-rail-note"), "collapsed");
    toggle.click();
    toggle.click();
    assert.equal(stored.get("zelm-note-rail-note"), "expanded");
    // A refused storage keeps the choice for the session.
    const other = domOf('<button id="zelmpad-rail-toggle"></button>').window.document;
    initNoteRail(other, () => {
        throw new Error("denied");
    });
    other.getElementById("zelmpad-rail-toggle").click();
    assert.equal(other.documentElement.getAttribute("data-note-rail"), "collapsed");
});

test("the rail pre-paint script folds only on exactly \"collapsed\"", async () => {
    const { readUi } = await import("../../helpers.mjs");
    const { JSDOM } = await import("jsdom");
    for (const [stored, want] of [["collapsed", "collapsed"], ["true", null], [null, null]]) {
        const dom = new JSDOM('<!doctype html><html data-surface="note"><head></head><body></body></html>', {
            url: "http://zelmapp.localhost/notes.html",
            runScripts: "outside-only",
        });
        if (stored !== null) dom.window.localStorage.setItem("zelm-note-rail-note", stored);
        dom.window.localStorage.setItem("zelm-note-rail-main", "collapsed");
        dom.window.eval(readUi("features/notes/rail-init.js"));
        assert.equal(dom.window.document.documentElement.getAttribute("data-note-rail"), want, String(stored));
    }
});

test("the clusters of the two surfaces, and which clicks withdraw an armed Delete", () => {
    assert.deepEqual(actionsFor("note"), ["copy", "copyPrompt", "choosePrompt", "delete"]);
    const { window } = domOf('<div id="n"></div><div id="m"></div>');
    const doc = window.document;
    const clicks = [];
    const note = renderNoteActions(doc.getElementById("n"), () => doc.createElement("button"), {
        surface: "note",
        handlers: { copy: (n) => clicks.push(["copy", n]), delete: (n) => clicks.push(["delete", n]) },
    });
    assert.deepEqual(
        [...doc.querySelectorAll("#n button")].map((b) => b.textContent),
        ["Copy", "Copy with prompt", "Choose prompt", "Delete note"],
    );
    renderNoteActions(doc.getElementById("m"), () => doc.createElement("button"), { surface: "main", idSuffix: "-3", handlers: {} });
    const main = [...doc.querySelectorAll("#m button")];
    assert.deepEqual(main.map((b) => b.getAttribute("aria-label")), ["Open note", "Copy", "Copy with prompt", "Choose prompt", "Pin note", "Delete note"]);
    assert.deepEqual(main.map((b) => b.id), [
        "zelmpad-note-primary-3", "zelmpad-note-copy-3", "zelmpad-note-copy-prompt-3",
        "zelmpad-note-choose-prompt-3", "zelmpad-note-pin-3", "zelmpad-note-delete-3",
    ]);
    assert.ok(main.every((b) => b.querySelector("svg[aria-hidden=true]") && b.classList.contains("zelmpad-action-icon")));
    assert.ok(main[5].classList.contains("zelmpad-action-danger"));

    let disarms = 0;
    disarmOnMovingOn(doc, window, () => (disarms += 1));
    note.copy.dispatchEvent(new window.MouseEvent("click", { bubbles: true, detail: 1 }));
    assert.equal(disarms, 1);
    note.delete.dispatchEvent(new window.MouseEvent("click", { bubbles: true, detail: 2 }));
    assert.equal(disarms, 1);
    assert.deepEqual(clicks, [["copy", 1], ["delete", 2]]);
    doc.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    window.dispatchEvent(new window.Event("blur"));
    assert.equal(disarms, 3);
});

test("shortcuts: letters by character, shifted keys by physical key, Alt never", () => {
    const k = (key, code, mods = {}) => ({ key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
    const cases = [
        [k("b", "KeyX", { ctrlKey: true }), "bold"],
        [k("B", "KeyB", { ctrlKey: true }), "bold"],
        [k("i", "KeyI", { ctrlKey: true }), "italic"],
        [k("e", "KeyE", { ctrlKey: true }), "code"],
        [k("b", "KeyB", { ctrlKey: true, altKey: true }), null],
        [k("b", "KeyB", { ctrlKey: true, metaKey: true }), null],
        [k("b", "KeyB"), null],
        [k("H", "KeyH", { ctrlKey: true, shiftKey: true }), "heading"],
        [k("P", "KeyP", { ctrlKey: true, shiftKey: true }), "preview"],
        [k("*", "Digit8", { ctrlKey: true, shiftKey: true }), "bullet"],
        [k("(", "Digit8", { ctrlKey: true, shiftKey: true }), "bullet"],
        [k("&", "Digit7", { ctrlKey: true, shiftKey: true }), "numbered"],
        [k("(", "Digit9", { ctrlKey: true, shiftKey: true }), "task"],
        [k(">", "Period", { ctrlKey: true, shiftKey: true }), "quote"],
        [k("*", "Digit8", { ctrlKey: true }), null],
    ];
    for (const [e, want] of cases) assert.equal(shortcutFor(e), want, JSON.stringify(e));
    assert.equal(shortcutFor(k("b", "KeyB", { metaKey: true }), true), "bold");
    assert.equal(shortcutFor(k("b", "KeyB", { ctrlKey: true }), true), null);
    assert.equal(keysLabel("8", true), "Ctrl+Shift+8");
    assert.equal(keysLabel("8", true, true), "⌘⇧8");
});

test("the delivery gate: quiet for 500 ms, older sessions dropped, unknown never safe", () => {
    const gate = new DeliveryGate();
    assert.equal(gate.allowed(10_000), false);
    gate.setDelivery({ active: true, session_id: 5 }, 0);
    assert.equal(gate.allowed(10_000), false);
    gate.setDelivery({ active: false, session_id: 5 }, 1000);
    assert.equal(gate.allowed(1300), false);
    gate.keySeen(1300); // a key while settling starts the quiet again
    assert.equal(gate.allowed(1700), false);
    assert.equal(gate.allowed(1800), true);
    gate.keySeen(1900); // once settled a key changes nothing
    assert.equal(gate.allowed(1900), true);
    // A slow answer about session 4 after one about 5 is ignored.
    gate.setDelivery({ active: true, session_id: 4 }, 2000);
    assert.equal(gate.allowed(2000), true);
    // A second inactive answer for the same session does not restart the quiet time.
    gate.setDelivery({ active: false, session_id: 5 }, 2100);
    assert.equal(gate.allowed(2100), true);
    // A non-idle state for a session counts as delivering; idle changes nothing.
    gate.setAppState("listening", 6, 2200);
    assert.equal(gate.allowed(9000), false);
    gate.setAppState("idle", 6, 2300);
    assert.equal(gate.allowed(9000), false);
    gate.setDelivery(null, 9000);
    assert.equal(gate.last, null);
});

function formattingFixture() {
    const { window } = domOf('<div id="tb"></div><textarea id="body"></textarea><div id="pv" tabindex="-1" hidden></div>');
    const doc = window.document;
    const body = doc.getElementById("body");
    let now = 0;
    let edits = 0;
    const fmt = initNoteFormatting({
        body,
        toolbar: doc.getElementById("tb"),
        preview: doc.getElementById("pv"),
        onEdited: () => (edits += 1),
        clock: { now: () => now },
    });
    const key = (init) => {
        const e = new window.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
        body.dispatchEvent(e);
        return e;
    };
    return { window, doc, body, fmt, key, setNow: (n) => (now = n), edits: () => edits };
}

test("the toolbar's buttons, and a command as one edit", () => {
    const { doc, body, edits } = formattingFixture();
    const ids = [...doc.querySelectorAll("#tb button")].map((b) => b.id);
    assert.deepEqual(ids, [
        "zelmpad-fmt-bold", "zelmpad-fmt-italic", "zelmpad-fmt-heading", "zelmpad-fmt-bullet", "zelmpad-fmt-numbered",
        "zelmpad-fmt-task", "zelmpad-fmt-quote", "zelmpad-fmt-code", "zelmpad-fmt-preview",
    ]);
    const bold = doc.getElementById("zelmpad-fmt-bold");
    assert.equal(bold.title, "Bold (Ctrl+B)");
    assert.equal(bold.getAttribute("aria-keyshortcuts"), "Control+B");
    assert.equal(doc.getElementById("zelmpad-fmt-quote").title, "Quote (Ctrl+Shift+.)");
    body.value = "a word here";
    body.setSelectionRange(2, 6);
    bold.click();
    assert.equal(body.value, "a **word** here");
    assert.deepEqual([body.selectionStart, body.selectionEnd], [4, 8]);
    assert.equal(edits(), 1);
});

test("Enter continues a list only when idle and delivery has settled", () => {
    const { body, fmt, key, setNow, edits } = formattingFixture();
    body.value = "- milk";
    const caretAtEnd = () => body.setSelectionRange(body.value.length, body.value.length);
    caretAtEnd();
    fmt.setAppState("listening", 3);
    assert.equal(key({ key: "Enter" }).defaultPrevented, false);
    fmt.setAppState("idle", 3);
    setNow(1000);
    fmt.setDelivery({ active: false, session_id: 3 });
    setNow(1300);
    assert.equal(key({ key: "Enter" }).defaultPrevented, false, "300 ms after delivery");
    setNow(1900);
    caretAtEnd();
    assert.equal(key({ key: "Enter" }).defaultPrevented, true, "after 500 ms quiet");
    assert.equal(body.value, "- milk\n- ");
    assert.equal(edits(), 1);
    assert.equal(key({ key: "Enter", isComposing: true }).defaultPrevented, false);
    assert.equal(key({ key: "Enter", shiftKey: true }).defaultPrevented, false);
});

test("Ctrl+Shift+P twice returns to editing; a dictation brings the text area back", () => {
    const { window, doc, body, fmt } = formattingFixture();
    const pv = doc.getElementById("pv");
    const btn = doc.getElementById("zelmpad-fmt-preview");
    body.value = "# Hi\n<script>x</script>";
    const press = () => doc.dispatchEvent(new window.KeyboardEvent("keydown", { key: "P", code: "KeyP", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
    press();
    assert.equal(fmt.previewing, true);
    assert.equal(body.hidden, true);
    assert.equal(pv.querySelector("h1").textContent, "Hi");
    assert.equal(pv.querySelector("script"), null);
    assert.equal(btn.textContent, "Edit");
    assert.equal(btn.title, "Back to editing (Ctrl+Shift+P)");
    assert.equal(btn.getAttribute("aria-pressed"), "true");
    assert.equal(doc.getElementById("zelmpad-fmt-bold").disabled, true);
    assert.equal(doc.activeElement, pv);
    press();
    assert.equal(fmt.previewing, false);
    assert.equal(body.hidden, false);
    assert.equal(doc.activeElement, body);
    assert.equal(btn.title, "Preview the formatting (Ctrl+Shift+P)");
    press();
    fmt.setAppState("listening", 9);
    assert.equal(fmt.previewing, false);
    assert.equal(doc.activeElement, body);
});

test("the Preview's way in refuses anything the renderer never writes", async () => {
    const { window } = domOf('<div id="pv"></div>');
    const pv = window.document.getElementById("pv");
    assert.equal(paintPreview(pv, renderMarkdown("**a** [b](https://e.test)\n- [x] c\n\n3. d")), true);
    assert.ok(pv.querySelector("strong"));
    const refused = [
        '<a href="https://e.test">x</a>',
        '<img src="x">',
        '<span class="evil">x</span>',
        '<span title="other">x</span>',
        '<p onclick="x()">x</p>',
        '<input type="text" disabled>',
        '<input type="checkbox">',
        '<ol start="1x"><li>x</li></ol>',
        "<script>x</script>",
    ];
    const lines = await recordConsole(async () => {
        for (const html of refused) {
            pv.textContent = "before";
            assert.equal(paintPreview(pv, html), false, html);
            assert.equal(pv.textContent, "", html);
        }
    });
    assert.equal(lines.length, refused.length);
});

test("the notes window's page: theme and rail before the style sheets, modules deferred, the contract's ids", async () => {
    const { readUi } = await import("../../helpers.mjs");
    const { JSDOM } = await import("jsdom");
    const { existsSync } = await import("node:fs");
    const { UI_DIR } = await import("../../helpers.mjs");
    const doc = new JSDOM(readUi("notes.html")).window.document;
    assert.equal(doc.title, "ZelmPad");
    assert.equal(doc.documentElement.getAttribute("data-surface"), "note");
    assert.ok(doc.body.classList.contains("win-note") && doc.body.classList.contains("win-app"));
    const head = [...doc.head.querySelectorAll("script, link")].map((el) => el.getAttribute("src") ?? el.getAttribute("href"));
    assert.deepEqual(head, ["features/shell/theme-init.js", "features/notes/rail-init.js", "tokens.css", "styles.css", "notes.css"]);
    const modules = [...doc.body.querySelectorAll("script")].map((s) => [s.type, s.getAttribute("src").replace(/^dist\/|\.js$/g, "")]);
    assert.ok(modules.every(([type]) => type === "module"));
    for (const [, name] of modules) assert.ok(existsSync(`${UI_DIR}${name}.ts`), name);
    for (const id of [
        "titlebar-home", "titlebar-minimize", "titlebar-maximize", "titlebar-close", "zelmpad-layout", "zelmpad-rail",
        "zelmpad-new", "zelmpad-search", "zelmpad-search-count", "zelmpad-list", "zelmpad-open-folder", "zelmpad-rail-toggle",
        "zelmpad-title", "zelmpad-away", "zelmpad-status", "zelmpad-empty", "zelmpad-empty-new", "zelmpad-editor",
        "zelmpad-format", "zelmpad-body", "zelmpad-preview", "zelmpad-actions",
    ]) {
        assert.ok(doc.getElementById(id), id);
    }
    assert.equal(doc.getElementById("titlebar-close").title, "Close — the note stays; reopen from the tray");
    assert.equal(doc.getElementById("titlebar-home").hasAttribute("data-drag-region"), false);
    assert.equal(doc.getElementById("zelmpad-format").getAttribute("role"), "toolbar");
    assert.equal(doc.querySelectorAll("[onclick],[onload],[onerror]").length, 0);
});
