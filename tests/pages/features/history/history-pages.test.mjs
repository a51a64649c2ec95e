// The History, Home and Your Voice page modules in node, with jsdom where a
// document is needed: tables of the edge cases that would catch a real fault.
import assert from "node:assert/strict";
import { test } from "node:test";

import { ClipPlayer, PLAYBACK_GENERIC_ERROR } from "../../../../ui/dist/features/history/clip-player.js";
import { dayKey, dayLabel } from "../../../../ui/dist/base/day-label.js";
import { renderUnits, withDayHeaders } from "../../../../ui/dist/base/row-groups.js";
import { HistoryPage, initHistoryPage } from "../../../../ui/dist/features/history/page.js";
import { rowActions, rowTone } from "../../../../ui/dist/base/history-row.js";
import { budgetForRepaint, HISTORY_WINDOW_ROWS, nearEnd, pageHidden, unitsToPaint } from "../../../../ui/dist/base/list-window.js";
import { compactCount, greeting, HomePage, homeTimeSaved, keycapParts } from "../../../../ui/dist/features/home/home.js";
import { clipSizeTitle, formatClipDuration, renderRecordingChip, paintRecordingChip } from "../../../../ui/dist/features/history/recording-chip.js";
import { formatBytes, oldNotesText, recordingsUsageText, storageSummaryText, WRITER_GONE, USAGE_UNKNOWN } from "../../../../ui/dist/base/recordings-usage-text.js";
import { changeLines, compare, rebuild, rowComparison, shownSide } from "../../../../ui/dist/features/history/said-typed.js";
import { excerptAround, findMatches, historyHits, matchesText, noMatchesLabel, TRANSCRIPTS, isFindChord, countLabel, DICTATIONS } from "../../../../ui/dist/base/search.js";
import { drawCard, figuresOf, heroOf } from "../../../../ui/dist/features/stats/share-card.js";
import { activityGrid, gridLevel, parseBaseline, timeSavedText } from "../../../../ui/dist/features/stats/your-voice.js";
import { domOf, fakeBridge, fakeClock, settle } from "../../helpers.mjs";

const at = (y, mo, d, h = 12, mi = 0) => new Date(y, mo, d, h, mi).getTime();

// ---- grouping and days ---------------------------------------------------------

test("units: rows 1-3 share a key, rows 0 and 4 have none; two keyless rows never group", () => {
    const units = renderUnits([undefined, "s", "s", "s", undefined]);
    assert.deepEqual(units, [
        { start: 0, end: 0, grouped: false },
        { start: 1, end: 3, grouped: true },
        { start: 4, end: 4, grouped: false },
    ]);
    assert.equal(renderUnits([undefined, undefined]).length, 2);
    assert.equal(renderUnits(["a", "b", "a"]).length, 3, "a straggler is a unit of its own");
    const now = at(2026, 7, 26, 15);
    const dayed = withDayHeaders(units, [1, 2, 3].map(() => now).concat([now]).concat([now]), now);
    assert.deepEqual(dayed.map((d) => d.unit.start), [4, 1, 0], "newest first");
    assert.deepEqual(dayed.map((d) => d.header), ["Today", null, null], "three same-day units share one header");
});

test("days: a dictation from 23:58 to 00:03 sits whole under Today; a year apart makes two headers", () => {
    const now = at(2026, 7, 26, 9);
    const stamps = [at(2026, 7, 24), at(2026, 7, 25, 23, 58), at(2026, 7, 26, 0, 3)];
    const units = renderUnits([undefined, "s", "s"]);
    const dayed = withDayHeaders(units, stamps, now);
    assert.deepEqual(dayed.map((d) => d.header), ["Today", dayLabel(stamps[0], now)]);
    assert.notEqual(dayed[1].header, "Yesterday");
    const yearApart = withDayHeaders(renderUnits([undefined, undefined]), [at(2025, 7, 26), at(2026, 7, 26)], at(2027, 0, 1));
    assert.equal(yearApart[0].header, yearApart[1].header, "the same label");
    assert.equal(yearApart.filter((d) => d.header !== null).length, 2, "but two headers: keys differ");
    assert.notEqual(dayKey(at(2025, 7, 26)), dayKey(at(2026, 7, 26)));
    assert.equal(dayLabel(at(2026, 7, 25, 23, 59), at(2026, 7, 26, 0, 1)), "Yesterday");
    assert.equal(dayLabel(at(2026, 7, 27), at(2026, 7, 26)), "Today", "a future day reads Today");
});

test("window: whole units up to the budget, at least one; budget resets only for fresh data near the top", () => {
    const table = [
        [[150, 100], 200, 2],
        [[150, 100], 0, 1],
        [[150, 100], -5, 1],
        [[150, 100], 150, 1],
        [[1, 1, 1], 10, 3],
        [[], 200, 0],
    ];
    for (const [sizes, rows, want] of table) assert.equal(unitsToPaint(sizes, rows), want, `${sizes} / ${rows}`);
    assert.equal(budgetForRepaint(800, true, 100), HISTORY_WINDOW_ROWS);
    assert.equal(budgetForRepaint(800, true, 5000), 800);
    assert.equal(budgetForRepaint(800, false, 0), 800);
    assert.equal(budgetForRepaint(800, true, Number.NaN), 800);
    assert.equal(nearEnd(0, 500, 400, 600), true, "content shorter than the box");
    assert.equal(nearEnd(Number.NaN, 500, 400, 600), false);
    assert.equal(pageHidden(["tab-page"]), true);
    assert.equal(pageHidden(["tab-page", "active"]), false);
    assert.equal(pageHidden(["card"]), false);
    assert.equal(pageHidden(null), false);
});

// ---- search ---------------------------------------------------------------------

test("folding: accents, dotted I, final sigma, emoji positions; Indic signs and ß kept", () => {
    const cases = [
        ["Invoice sent. The INVOICE and the invoice.", "invoice", [[0, 7], [18, 25], [34, 41]]],
        ["aaaa", "aa", [[0, 2], [2, 4]]],
        ["İstanbul invoice", "invoice", [[9, 16]]],
        ["İstanbul invoice", "istanbul", [[0, 8]]],
        ["😀 Café 😀 café", "CAFÉ", [[3, 7], [11, 15]]],
        ["ΟΔΟΣ", "οδοσ", [[0, 4]]],
        ["ΟΔΟΣ", "οδος", [[0, 4]]],
        ["का", "कि", []],
        ["straße", "strasse", []],
        ["Cafe\u0301 open", "cafe", [[0, 5]]],
        ["x", "   ", []],
    ];
    for (const [text, query, want] of cases) assert.deepEqual(findMatches(text, query), want, `${text} / ${query}`);
});

test("kept rows: case-blind in ASCII and beyond it, the query's own characters taken literally", () => {
    const rows = [
        { type: "transcription", text: "Send the Q3 (draft) numbers to Ana." },
        { type: "transcription", text: "Order a cafe au lait" },
        { type: "transcription", text: "Le CAFÉ est fermé" },
        { type: "transcription", text: "Costs $5.00 + tax, a*b" },
        { type: "transcription", text: "No hits here", name: "Q3 Review" },
        { type: "notice", text: "send the numbers" },
    ];
    const cases = [
        ["NUMBERS", [0]],
        ["(draft)", [0]],
        ["q3 (", [0]],
        ["café", [1, 2]],
        ["CAFE", [1, 2]],
        ["fermé", [2]],
        ["ferm", [2]],
        ["$5.00 +", [3]],
        ["5.0.", []],
        ["a*b", [3]],
        ["a.b", []],
        ["[", []],
        ["\\", []],
        ["q3", [0, 4]],
        ["ß", []],
        ["send", [0]],
    ];
    for (const [query, want] of cases) {
        assert.deepEqual([...historyHits(rows, query)], want, query);
        // The text alone: the row kept by its name holds none of the queries in its text.
        for (const [i, row] of rows.entries()) {
            if (row.type === "transcription") assert.equal(matchesText(row.text, query), want.includes(i) && row.name === undefined, `${row.text} / ${query}`);
        }
    }
});

test("excerpt: a match 400 units in is cut both sides on whole words; a short text stays whole", () => {
    const words = Array.from({ length: 120 }, (_, i) => `word${i}`).join(" ");
    const text = words.slice(0, 400) + " target " + words;
    const hit = findMatches(text, "target");
    const ex = excerptAround(text, hit);
    assert.equal(ex.cutBefore && ex.cutAfter, true);
    assert.ok(ex.ranges[0][0] < 45 && ex.text.length <= 170, JSON.stringify(ex));
    assert.match(ex.text, /^word\d+ /, "opens on a whole word");
    assert.equal(ex.text.slice(ex.ranges[0][0], ex.ranges[0][1]), "target");
    const short = excerptAround("Invoice for September.\nSecond line.", findMatches("Invoice for September.\nSecond line.", "invoice"));
    assert.deepEqual([short.text, short.cutBefore, short.cutAfter], ["Invoice for September. Second line.", false, false]);
});

test("no-match words: trimmed; a long query cut to 60 units never splits an emoji", () => {
    assert.equal(noMatchesLabel(" invioce ", TRANSCRIPTS), "No transcripts match “invioce”.");
    assert.ok(noMatchesLabel("x".repeat(200), TRANSCRIPTS).length < 100);
    const query = "a".repeat(59) + "😀" + "tail";
    const label = noMatchesLabel(query, TRANSCRIPTS);
    assert.equal(label, `No transcripts match “${"a".repeat(59)}…”.`);
    assert.ok(!/[\ud800-\udbff](?![\udc00-\udfff])/.test(label), "no lone high surrogate");
    assert.equal(countLabel(1, DICTATIONS), "1 dictation matches");
    assert.equal(countLabel(3, DICTATIONS), "3 dictations match");
    const key = (o) => ({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, key: "f", ...o });
    assert.equal(isFindChord(key({ ctrlKey: true })), true);
    assert.equal(isFindChord(key({ metaKey: true, key: "F" })), true);
    assert.equal(isFindChord(key({ ctrlKey: true, shiftKey: true })), false);
    assert.equal(isFindChord(key({ ctrlKey: true, altKey: true })), false);
});

// ---- said and typed ----------------------------------------------------------------

const none = { fillers: [], backtracks: [] };
const changes = (segments) => segments.filter((s) => s.kind !== "same").map((s) => [s.kind, s.heard ?? "", s.typed ?? "", s.why.kind]);

test("said/typed: the Acme desk case names four changes in order, and both texts rebuild", () => {
    const heard = "Um, so the Acme desk demo is on Thursday comma right after lunch.";
    const typed = "So the AcmeDesk demo is on Thursday, right after lunch.";
    const fixes = { corrections: [{ from: "Acme desk", to: "AcmeDesk", count: 1 }], marks: [{ start: 7, end: 15, pair: 0 }] };
    const segments = compare(heard, typed, fixes, { fillers: ["um", "uh"], backtracks: [] });
    assert.deepEqual(changes(segments), [
        ["gone", "Um, ", "", "tidied"],
        ["changed", "so", "So", "none"],
        ["changed", "Acme desk", "AcmeDesk", "mark"],
        ["changed", " comma", ",", "none"],
    ]);
    assert.deepEqual(rebuild(segments), { heard, typed });
});

test("said/typed: backtracks, dictionary splits, blank lines, repeats, and the edit bound", () => {
    const order = compare("Order twenty copies of the handout, no wait, order thirty copies for Friday.", "Order 30 copies for Friday.", undefined, { fillers: [], backtracks: ["no wait"] });
    assert.deepEqual(changes(order), [
        ["gone", "Order twenty copies of the handout, no wait, ", "", "tidied"],
        ["changed", "order", "Order", "none"],
        ["changed", "thirty", "30", "none"],
    ]);
    const untidied = compare("Order twenty copies, no wait, order thirty", "order thirty", undefined, none);
    assert.equal(changes(untidied)[0][3], "none", "nothing recorded: nothing tidied");
    const app = { corrections: [{ from: "app", to: "Application", count: 1 }], marks: [{ start: 5, end: 16, pair: 0 }] };
    assert.deepEqual(changes(compare("Open happy app now", "Open Application now", app, none)), [
        ["gone", "happy", "", "none"],
        ["changed", "app", "Application", "mark"],
    ]);
    assert.deepEqual(changes(compare("Open napp now", "Open Application now", app, none)), [["changed", "napp", "Application", "none"]]);
    const para = compare("Done. Next part", "Done.\n\nNext part", undefined, none);
    assert.equal(changeLines(para).length, 1);
    assert.equal(shownSide(changeLines(para)[0].typed), "¶");
    const list = changeLines(compare("a bullet point b bullet point c bullet point d", "- a\n- b\n- c\n- d", undefined, none));
    assert.ok(list.some((line) => line.count === 3), JSON.stringify(list));
    assert.equal(changeLines(compare("hello", "Hello.", undefined, none)).length, 2);
    const many = (p) => Array.from({ length: 3000 }, (_, i) => p + i).join(" ");
    const big = compare(many("a"), many("b"), undefined, { fillers: ["a1"], backtracks: [] });
    assert.equal(big.length, 1);
    assert.deepEqual([big[0].kind, big[0].why.kind], ["changed", "none"]);
    for (const [h, t] of [["Hello, world", "Hello world"], ["[BLANK_AUDIO] hi", "hi"], ["a  b", "a b"]]) {
        assert.deepEqual(rebuild(compare(h, t, undefined, none)), { heard: h, typed: t });
    }
});

test("said/typed: no chip for identical, blank, error or unheard rows", () => {
    const row = { id: "x", type: "transcription", text: "Hello." };
    const heard = (h) => ({ heard: h, fillers: [], backtracks: [] });
    assert.equal(rowComparison(row, heard("Hello.")), null);
    assert.equal(rowComparison(row, heard("   ")), null);
    assert.equal(rowComparison({ ...row, type: "error" }, heard("x")), null);
    assert.equal(rowComparison({ ...row, unheard: true }, heard("x")), null);
    assert.notEqual(rowComparison({ ...row, id: "y" }, heard("hello")), null);
});

test("said/typed: a row's comparison is made again when any of its inputs changes, and one comparison leaves nothing to the next", () => {
    const typed = "So the AcmeDesk demo is on Thursday.";
    const fixes = { corrections: [{ from: "Acme desk", to: "AcmeDesk", count: 1 }], marks: [{ start: 7, end: 15, pair: 0 }] };
    const row = { id: "z", type: "transcription", text: typed, fixes };
    const heard = (h, fillers = ["um"], backtracks = []) => ({ heard: h, fillers, backtracks });
    const said = "Um so the Acme desk demo is on Thursday.";
    const first = rowComparison(row, heard(said));
    assert.equal(rowComparison({ ...row }, heard(said)), first, "the same inputs in new objects: the comparison kept");
    const kinds = (segments) => (segments === null ? null : changes(segments));
    // Each input in turn, against the comparison made from scratch, each time after the first one was kept.
    for (const [what, r, h] of [
        ["the heard words", row, heard("Uh so the Acme desk demo is on Thursday.")],
        ["the fillers", row, heard(said, ["uh"])],
        ["the backtracks", row, heard(said, [], ["um so"])],
        ["the typed text", { ...row, text: "So the AcmeDesk demo is on Friday." }, heard(said)],
        ["the marks", { ...row, fixes: undefined }, heard(said)],
    ]) {
        rowComparison(row, heard(said));
        assert.deepEqual(kinds(rowComparison(r, h)), kinds(compare(h.heard, r.text, r.fixes, h)), what);
    }
    // A long comparison between two short ones: the second short one comes out as the first did.
    const short = compare(said, typed, fixes, heard(said));
    const many = (p) => Array.from({ length: 400 }, (_, i) => `${p}${i % 7} word${i}`).join(" ");
    compare(many("x"), many("y"), undefined, none);
    assert.deepEqual(compare(said, typed, fixes, heard(said)), short);
});

// ---- rows ------------------------------------------------------------------------------

test("row tone and actions", () => {
    const table = [
        [{ type: "transcription" }, "transcription", ["copy", "save-note", "make-rule", "prompt", "delete"]],
        [{ type: "transcription", unheard: true }, "unheard", ["copy", "save-note", "make-rule", "delete"]],
        [{ type: "error", severity: "notice" }, "notice", ["delete"]],
        [{ type: "error", severity: "problem" }, "problem", ["delete"]],
        [{ type: "error" }, "problem", ["delete"]],
    ];
    for (const [row, tone, actions] of table) {
        assert.equal(rowTone(row), tone);
        assert.deepEqual(rowActions(row), actions);
    }
});

// ---- recordings -------------------------------------------------------------------------

test("bytes, durations and the usage sentences", () => {
    const MiB = 1024 * 1024;
    for (const [n, want] of [[44, "44 B"], [2048, "2 KB"], [5 * MiB, "5.0 MB"], [342 * MiB, "342 MB"], [3 * 1024 * MiB, "3.0 GB"]]) {
        assert.equal(formatBytes(n), want);
    }
    for (const [ms, want] of [[-5, "0:00"], [2400, "0:02"], [83_000, "1:23"], [724_000, "12:04"]]) assert.equal(formatClipDuration(ms), want);
    assert.equal(clipSizeTitle({ bytes: 76_800 }), "Recording — 75 KB");
    const answer = (usage, more = {}) => ({ enabled: true, writer_alive: true, usage, old_notes: { count: 0, bytes: 0 }, ...more });
    assert.equal(recordingsUsageText(answer({ bytes: 342 * MiB, count: 759, dictations: 120 })), "120 dictations, 342 MB on disk.");
    assert.equal(recordingsUsageText(answer({ bytes: 1024, count: 1, dictations: 1 })), "1 dictation, 1 KB on disk.");
    assert.equal(recordingsUsageText(answer({ bytes: 0, count: 0, dictations: 0 })), "No recordings saved yet.");
    assert.equal(recordingsUsageText(answer({ bytes: 0, count: 0, dictations: 0 }, { enabled: false })), "No recordings saved.");
    assert.equal(recordingsUsageText(answer(null, { writer_alive: false })), `${USAGE_UNKNOWN} ${WRITER_GONE}`);
    assert.equal(recordingsUsageText(null), USAGE_UNKNOWN);
    for (const text of [recordingsUsageText(answer({ bytes: 9, count: 3, dictations: 2 }, { writer_alive: false })), USAGE_UNKNOWN]) {
        assert.doesNotMatch(text, /delet|remov|prun|clean|free|room|oldest|limit|cap|quota|automatic/i);
    }
    assert.equal(
        oldNotesText(answer(null, { old_notes: { count: 1, bytes: 139 * 1024 } })),
        "Also 1 old note recording (139 KB) from before 18 Aug, in the recordings folder under “notes”. Clear all doesn't remove it; ZelmApp leaves it for you.",
    );
    assert.equal(oldNotesText(answer(null)), null);
    assert.equal(
        storageSummaryText("on", { kind: "answered", answer: answer({ bytes: 342 * MiB, count: 759, dictations: 120 }) }),
        "Text saved to disk · audio on · 120 dictations recorded, 342 MB",
    );
});

test("a chip in a window that cannot play keeps its play control disabled through repaints", () => {
    const { window } = domOf("");
    const seen = [];
    const handlers = { play: () => seen.push("play"), download: () => seen.push("download"), delete: () => seen.push("delete") };
    const chip = renderRecordingChip(window.document, { id: "c", bytes: 100, duration_ms: 2400, created_ms: 0 }, false, handlers);
    const row = window.document.createElement("li");
    row.addEventListener("click", () => seen.push("row"));
    row.appendChild(chip);
    paintRecordingChip(chip, "c", { kind: "playing", clipId: "c" });
    assert.equal(chip.querySelector(".recording-chip-play").disabled, true);
    for (const b of chip.querySelectorAll("button:not(:disabled)")) b.click();
    assert.deepEqual(seen, ["download", "delete"], "each reaches its own handler, never the row");
});

test("the playing chip counts up beside the length, and its button says Pause while the clip plays", () => {
    const { window } = domOf("");
    const noop = () => undefined;
    const chip = renderRecordingChip(window.document, { id: "c", bytes: 100, duration_ms: 72_000, created_ms: 0 }, true, { play: noop, download: noop, delete: noop });
    const label = () => chip.querySelector(".recording-chip-label").textContent;
    const play = () => chip.querySelector(".recording-chip-play");
    const cases = [
        [{ kind: "idle" }, 0, "1:12", "Play this recording"],
        [{ kind: "loading", clipId: "c" }, 0, "Loading…", "Play this recording"],
        [{ kind: "playing", clipId: "c" }, 0, "0:00 / 1:12", "Pause this recording"],
        [{ kind: "playing", clipId: "c" }, 3_400, "0:03 / 1:12", "Pause this recording"],
        [{ kind: "playing", clipId: "c" }, 65_000, "1:05 / 1:12", "Pause this recording"],
        [{ kind: "paused", clipId: "c" }, 65_000, "1:05 / 1:12", "Play this recording"],
        // Ended: back at the start, it reads as a clip not yet played.
        [{ kind: "paused", clipId: "c" }, 0, "1:12", "Play this recording"],
        [{ kind: "playing", clipId: "other" }, 3_000, "1:12", "Play this recording"],
    ];
    for (const [state, elapsed, text, name] of cases) {
        paintRecordingChip(chip, "c", state, elapsed);
        const what = `${JSON.stringify(state)} at ${elapsed} ms`;
        assert.equal(label(), text, what);
        assert.equal(play().title, name, what);
        assert.equal(play().getAttribute("aria-label"), name, what);
    }
});

function fakePlayer() {
    const log = [];
    const pending = new Map();
    let urls = 0;
    const sink = {
        src: "",
        currentTime: 0,
        playResult: null,
        play() {
            log.push(`play ${sink.src}`);
            return sink.playResult ?? Promise.resolve();
        },
        pause() {
            log.push("pause");
        },
    };
    const states = [];
    const player = new ClipPlayer({
        fetchBytes: (id) => new Promise((resolve, reject) => pending.set(id, { resolve, reject })),
        createUrl: () => `blob:${++urls}`,
        revokeUrl: (url) => log.push(`revoke ${url}`),
        sink,
        onState: (s) => states.push(s),
    });
    return { player, log, pending, sink, states, urls: () => urls };
}

test("player: A then B while A plays pauses and releases A in the same turn", async () => {
    const f = fakePlayer();
    f.player.toggle("A");
    f.pending.get("A").resolve(new ArrayBuffer(8));
    await settle();
    assert.equal(f.player.current_state().kind, "playing");
    f.player.toggle("B");
    assert.deepEqual(f.log.slice(-2), ["pause", "revoke blob:1"]);
    assert.deepEqual(f.player.current_state(), { kind: "loading", clipId: "B" });
});

test("player: B pressed before A's bytes; A's late bytes make no URL and never play", async () => {
    const f = fakePlayer();
    f.player.toggle("A");
    f.player.toggle("B");
    f.pending.get("A").resolve(new ArrayBuffer(8));
    await settle();
    assert.equal(f.urls(), 0);
    assert.deepEqual(f.player.current_state(), { kind: "loading", clipId: "B" });
});

test("player: stop while A's play is pending ends idle and releases A", async () => {
    const f = fakePlayer();
    let finish;
    f.sink.playResult = new Promise((r) => (finish = r));
    f.player.toggle("A");
    f.pending.get("A").resolve(new ArrayBuffer(8));
    await settle();
    f.player.stop();
    finish();
    await settle();
    assert.equal(f.player.current_state().kind, "idle");
    assert.ok(f.log.includes("revoke blob:1"));
    assert.equal(f.sink.src, "");
});

test("player: A's late play finishing after B plays leaves B's URL alone", async () => {
    const f = fakePlayer();
    let finishA;
    f.sink.playResult = new Promise((r) => (finishA = r));
    f.player.toggle("A");
    f.pending.get("A").resolve(new ArrayBuffer(8));
    await settle();
    f.sink.playResult = null;
    f.player.toggle("B");
    f.pending.get("B").resolve(new ArrayBuffer(8));
    await settle();
    finishA();
    await settle();
    assert.deepEqual(f.player.current_state(), { kind: "playing", clipId: "B" });
    assert.equal(f.sink.src, "blob:2");
    assert.ok(!f.log.includes("revoke blob:2"));
});

test("player: paused A resumes without a second fetch or URL", async () => {
    const f = fakePlayer();
    f.player.toggle("A");
    f.pending.get("A").resolve(new ArrayBuffer(8));
    await settle();
    f.player.toggle("A");
    assert.equal(f.player.current_state().kind, "paused");
    f.pending.clear();
    f.player.toggle("A");
    await settle();
    assert.equal(f.pending.size, 0, "no second fetch");
    assert.equal(f.urls(), 1);
    assert.deepEqual(f.player.current_state(), { kind: "playing", clipId: "A" });
});

test("player: the error after A's URL is detached does not fail B; a sentence rejection is shown", async () => {
    const f = fakePlayer();
    f.player.toggle("A");
    f.pending.get("A").resolve(new ArrayBuffer(8));
    await settle();
    f.player.toggle("A");
    f.player.toggle("B");
    f.player.onElementError();
    f.pending.get("B").resolve(new ArrayBuffer(8));
    await settle();
    assert.deepEqual(f.player.current_state(), { kind: "playing", clipId: "B" });
    f.player.toggle("C");
    f.pending.get("C").reject("That recording is no longer on this computer.");
    await settle();
    assert.equal(f.player.current_state().message, "That recording is no longer on this computer.");
    f.player.toggle("D");
    f.pending.get("D").reject(new Error("transport"));
    await settle();
    assert.equal(f.player.current_state().message, PLAYBACK_GENERIC_ERROR);
});

// ---- transient buttons --------------------------------------------------------------------

function pageFor() {
    const { window } = domOf('<section id="history-page" class="tab-page active"><ol id="history-list"></ol></section>');
    const clock = fakeClock();
    const timers = { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: () => clock.now };
    const hooks = { selecting: () => false, paintHint: () => undefined, refreshRecordingsUsage: () => undefined, rowExtras: () => undefined };
    const page = new HistoryPage(window.document, null, hooks, timers);
    const button = (name) => page.historyRowButton("history-delete", name, "bin", () => undefined);
    return { page, clock, button };
}

test("arm A then B restores A; A again arms, it does not delete", () => {
    const { page, button } = pageFor();
    const a = button("Delete this transcription");
    const b = button("Delete this transcription");
    const deleted = [];
    page.confirmThen("entry:a", a, "Delete?", () => deleted.push("a"));
    assert.equal(a.textContent, "Delete?");
    page.confirmThen("entry:b", b, "Delete?", () => deleted.push("b"));
    assert.equal(a.textContent, "");
    assert.ok(a.querySelector(".history-icon.icon-bin"), "A has its icon back");
    assert.equal(a.getAttribute("aria-label"), "Delete this transcription");
    page.confirmThen("entry:a", a, "Delete?", () => deleted.push("a"));
    assert.deepEqual(deleted, []);
    page.confirmThen("entry:a", a, "Delete?", () => deleted.push("a"));
    assert.deepEqual(deleted, ["a"]);
});

test("flash then arm: the flash's timer is cancelled; restored, the button shows its icon", () => {
    const { page, clock, button } = pageFor();
    const chip = button("Delete the recording, keep the text");
    page.flashButton(chip, "Still there", 4000);
    clock.advance(1000);
    page.confirmThen("audio:c", chip, "Delete?", () => undefined);
    assert.equal(chip.textContent, "Delete?");
    assert.ok(chip.classList.contains("history-armed") && !chip.classList.contains("history-flash"));
    clock.advance(3100);
    assert.equal(chip.textContent, "Delete?", "the old flash did not end the arming");
    clock.advance(1000);
    assert.equal(chip.textContent, "");
    assert.ok(chip.querySelector(".history-icon"));
    assert.equal(chip.classList.contains("history-armed"), false);
});

// ---- Home ------------------------------------------------------------------------------------

test("Home words: greeting, compact counts, time saved, keycaps", () => {
    assert.deepEqual([greeting(5), greeting(12), greeting(18), greeting(Number.NaN)], ["Good morning", "Good afternoon", "Good evening", "Welcome back"]);
    for (const [n, want] of [[999, "999"], [1000, "1K"], [1234, "1.2K"], [9960, "10K"], [56_000, "56K"]]) assert.equal(compactCount(n), want);
    for (const [ms, want] of [[-1, "—"], [0, "—"], [20_000, "<1 min"], [30 * 60000, "30 min"], [59.6 * 60000, "1 hr"], [3 * 3_600_000, "3 hr"], [12.4 * 3_600_000, "12 hr"]]) {
        assert.equal(homeTimeSaved(ms), want, String(ms));
    }
    assert.deepEqual(keycapParts("CmdOrCtrl+Shift+U", false), ["Ctrl", "Shift", "U"]);
    assert.deepEqual(keycapParts("CommandOrControl+alt+meta+K", true), ["Cmd", "Option", "Cmd", "K"]);
    assert.deepEqual(keycapParts("super+Space", false), ["Win", "Space"]);
});

test("Home: two shortcut reads answered out of order leave the newer drawn", async () => {
    const { window } = domOf('<section id="home-page" class="tab-page active"></section>');
    const doc = window.document;
    const el = {};
    for (const key of ["greeting", "keys", "dictate", "settings", "stats", "gotoStats", "words", "saved", "wpm", "recent"]) {
        el[key] = doc.createElement("div");
    }
    const replies = [];
    const { bridge } = fakeBridge({ get_settings: () => new Promise((resolve) => replies.push(resolve)) });
    const home = new HomePage(doc, el, bridge);
    const first = home.readShortcut();
    const second = home.readShortcut();
    await settle();
    replies[1]({ shortcut: "Alt+K" });
    await second;
    replies[0]({ shortcut: "Ctrl+Shift+U" });
    await first;
    assert.deepEqual(Array.from(el.keys.querySelectorAll("kbd")).map((k) => k.textContent), ["Alt", "K"]);
});

// ---- Your Voice --------------------------------------------------------------------------------

test("Your Voice: time saved, baseline clamp, grid levels", () => {
    for (const [ms, want] of [[59_600, "1 min"], [3_580_000, "1.0 hrs"], [-5000, "0 sec"], [45_000, "45 sec"], [36_000_000, "10 hrs"]]) {
        assert.equal(timeSavedText(ms), want, String(ms));
    }
    assert.deepEqual(["15", "250", "x", "", "60", "4.5"].map(parseBaseline), [20, 200, null, null, 60, null]);
    assert.deepEqual([gridLevel(500, 500), gridLevel(1, 500), gridLevel(0, 500), gridLevel(3, 0)], [4, 1, 0, 0]);
});

test("Your Voice grid: cells keyed by calendar day across a daylight-saving change", () => {
    const previous = process.env.TZ;
    // The grid's dates come from the local calendar; the suite runs in the machine's zone, so
    // the test checks the one thing that must hold in every zone: 182 distinct consecutive days.
    const now = new Date(2026, 2, 31, 10);
    const cells = activityGrid({ "2026-03-29": 7, "2026-03-08": 3 }, now);
    assert.equal(cells.length, 182);
    const keys = cells.map((c) => c.key);
    assert.equal(new Set(keys).size, 182);
    assert.equal(cells.find((c) => c.key === "2026-03-29").count, 7);
    assert.equal(cells.find((c) => c.key === "2026-03-08").level, 2);
    assert.equal(cells[0].date.getDay(), 0, "the first cell is a Sunday");
    assert.ok(cells.filter((c) => c.level === "void").every((c) => c.date > now));
    assert.equal(cells.filter((c) => c.level !== "void").at(-1).key, "2026-03-31");
    process.env.TZ = previous;
});

// ---- the share card --------------------------------------------------------------------------------

function canvasStub() {
    const texts = [];
    const gradient = () => ({ addColorStop: () => undefined });
    const ctx = {
        font: "",
        fillStyle: "",
        strokeStyle: "",
        lineWidth: 1,
        textAlign: "left",
        textBaseline: "alphabetic",
        fillRect() {},
        fillText(text, x, y) {
            texts.push({ text, x, y, font: ctx.font });
        },
        measureText: (text) => ({ width: text.length * 20 }),
        save() {},
        restore() {},
        scale() {},
        setTransform() {},
        beginPath() {},
        roundRect() {},
        clip() {},
        stroke() {},
        drawImage() {},
        createLinearGradient: gradient,
        createRadialGradient: gradient,
    };
    return { ctx, texts };
}

test("share card: the hero rule and the spacing of the three figures", () => {
    const report = { total_words: 38214, total_sessions: 412, dictation_wpm: 0, time_saved_ms: 3_599_999 };
    assert.equal(heroOf(report).line, "words dictated by voice");
    assert.deepEqual(heroOf({ ...report, time_saved_ms: 3_600_000 }), { big: "1.0 hrs", line: "saved with my voice" });
    assert.equal(figuresOf(report)[2].value, "—");
    const { ctx, texts } = canvasStub();
    drawCard(ctx, { ...report, dictation_wpm: 131.6 }, 2, null);
    const values = texts.filter((t) => t.y === 470);
    // Widths: "38,214" 120 → max(120, label 120) + 70; "412" 60 → max(60, "sessions" 160) + 70.
    assert.deepEqual(values.map((v) => [v.text, v.x]), [["38,214", 80], ["412", 270], ["132 wpm", 500]]);
    assert.deepEqual(texts.find((t) => t.text === "ZelmApp").x, 190, "no icon: text from x = 80");
});

// ---- the page over a stand-in core --------------------------------------------------------------

function historyDom(rows, answers = {}) {
    const { window } = domOf(`
      <section id="history-page" class="tab-page active">
        <input id="history-search"><span id="history-search-count"></span><span id="history-meta"></span>
        <div id="history-split"><ol id="history-list"></ol><aside id="history-said-typed" hidden></aside></div>
        <p id="history-hint"></p><div id="copy-status"></div>
      </section>`);
    const clock = fakeClock();
    const timers = { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: () => Date.now() };
    const fake = fakeBridge({ get_history: () => rows, get_history_recordings: [], get_history_heard: [], ...answers });
    const hooks = { selecting: () => false, paintHint: () => undefined, refreshRecordingsUsage: () => undefined, rowExtras: () => undefined };
    const page = new HistoryPage(window.document, fake.bridge, hooks, timers);
    return { window, page, clock, ...fake };
}

const manyRows = (n) =>
    Array.from({ length: n }, (_, i) => ({ type: "transcription", id: `r${i}`, text: `row number ${i}`, timestamp_ms: Date.now() - (n - i) * 1000 }));

test("a load while History is hidden makes no call; showing the tab loads once", async () => {
    const d = historyDom(manyRows(3));
    d.page.page.classList.remove("active");
    await d.page.loadHistory();
    assert.equal(d.calls.length, 0);
    d.page.page.classList.add("active");
    d.page.onPageShown();
    await settle();
    assert.deepEqual(d.calls.map((c) => c.cmd), ["get_history", "get_pending_notice", "get_history_recordings", "get_history_heard"]);
});

test("a dictation loads History once: the core's two events for it read the list once, and a Delete? pressed between them stays armed", async () => {
    const rows = manyRows(3);
    // Each answer is a list of its own, as the core's are.
    const d = historyDom(rows, { get_history: () => rows.slice() });
    const page = initHistoryPage(d.window.document, d.bridge);
    await settle();
    const loads = () => d.calls.filter((c) => c.cmd === "get_history").length;
    assert.equal(loads(), 1, "the first load");
    // What the core sends for one dictation: History changed (the row is filed), then the transcription itself.
    rows.push({ type: "transcription", id: "r3", text: "a new row", timestamp_ms: Date.now() });
    d.bridge.emit("zelmapp://history-changed", null);
    await settle();
    assert.equal(loads(), 2, "one load for the row filed");
    assert.ok(page.drawnRow("r3"), "which shows the new row");
    const bin = () => page.drawnRow("r0").querySelector(".history-delete");
    bin().click();
    assert.ok(bin().classList.contains("history-armed"), "armed by a first press");
    d.bridge.emit("zelmapp://transcription", { text: "a new row", elapsed_ms: 900, session_id: 7 });
    await settle();
    assert.equal(loads(), 2, "the transcription reads nothing again");
    assert.ok(bin().classList.contains("history-armed"), "and repaints nothing: the press still waits for its second");
});

test("Show me the row for a row below the window draws down to it, pins it and clears the notice", async () => {
    const rows = manyRows(600);
    let notice = { message: "Kept here.", headline: "", detail: null, fault: false, row: "r5" };
    const d = historyDom(rows, {
        get_pending_notice: () => notice,
        clear_pending_notice: () => {
            notice = null;
            return null;
        },
    });
    await d.page.loadHistory();
    const drawn = () => d.window.document.querySelectorAll(".history-item").length;
    assert.equal(drawn(), 200, "the first window");
    const show = [...d.window.document.querySelectorAll(".history-delivery-notice button")].find((b) => b.textContent === "Show me the row");
    show.click();
    await settle();
    const row = [...d.window.document.querySelectorAll(".history-item")].find((li) => li.dataset.entryId === "r5");
    assert.ok(row, "drawn down to it");
    assert.equal(d.page.historyPinnedRow, "r5");
    assert.equal(d.window.document.querySelector(".history-delivery-notice"), null);
    assert.ok(row.classList.contains("history-pinpointed"));
    assert.ok(d.calls.some((c) => c.cmd === "clear_pending_notice" && c.args.row === "r5"));
    // The next dictation does not cut it away.
    await d.page.loadHistory();
    assert.ok([...d.window.document.querySelectorAll(".history-item")].some((li) => li.dataset.entryId === "r5"));
});

test("Copy clears the notice, and the rebuilt row keeps Copied ✓", async () => {
    const rows = manyRows(3);
    let notice = { message: "Kept here.", headline: "", detail: null, fault: false, row: "r2" };
    const d = historyDom(rows, {
        get_pending_notice: () => notice,
        clear_pending_notice: () => {
            notice = null;
            return null;
        },
        copy_to_clipboard: () => null,
    });
    await d.page.loadHistory();
    const item = () => [...d.window.document.querySelectorAll(".history-item")].find((li) => li.dataset.entryId === "r2");
    const first = item();
    first.querySelector(".history-copy").click();
    await settle();
    assert.notEqual(item(), first, "the list was rebuilt");
    assert.equal(d.window.document.querySelector(".history-delivery-notice"), null);
    assert.equal(item().querySelector(".history-row-actions .copy-feedback").textContent, "Copied ✓");
    const failing = historyDom(rows, { get_pending_notice: () => ({ ...notice, row: "r1" }), copy_to_clipboard: () => { throw "no"; } });
    await failing.page.loadHistory();
    [...failing.window.document.querySelectorAll(".history-item")].find((li) => li.dataset.entryId === "r1").querySelector(".history-copy").click();
    await settle();
    assert.ok(failing.window.document.querySelector(".history-delivery-notice"), "a failed copy leaves the notice");
    assert.ok(!failing.calls.some((c) => c.cmd === "clear_pending_notice"));
});

test("a search keeps the matching part of a group under its own header and counts dictations", async () => {
    const t = Date.now();
    const rows = [
        { type: "transcription", id: "a", text: "call the bank", timestamp_ms: t - 3000, session: "s", name: "Weekly plan" },
        { type: "transcription", id: "b", text: "type the report", timestamp_ms: t - 2000, session: "s" },
        { type: "transcription", id: "c", text: "and the report again", timestamp_ms: t - 1000, session: "s" },
        { type: "error", id: "e", text: "Couldn't type into the window you were in", timestamp_ms: t },
    ];
    const d = historyDom(rows);
    await d.page.loadHistory();
    const search = d.window.document.getElementById("history-search");
    search.value = "report";
    d.page.paintHistory(false);
    assert.equal(d.window.document.querySelector(".history-group-label").textContent, "One dictation · 2 of 3 segments match");
    assert.equal(d.window.document.getElementById("history-search-count").textContent, "1 dictation matches");
    assert.equal(d.window.document.querySelectorAll(".history-error").length, 0, "error rows are never matched");
    assert.equal(d.page.renderedHiddenBySearch, true);
    search.value = "zzz";
    d.page.paintHistory(false);
    assert.equal(d.window.document.querySelector(".history-no-matches").firstChild.textContent, "No transcripts match “zzz”. ");
});

test("With a prompt on rows and dictations: only typed rows send their ids, the reply sits under what was pressed and outlives a repaint", async () => {
    const t = Date.now();
    const rows = [
        { type: "transcription", id: "g1", text: "first part", timestamp_ms: t - 5000, session: "s" },
        { type: "transcription", id: "g2", text: "", timestamp_ms: t - 4000, session: "s", unheard: true },
        { type: "transcription", id: "g3", text: "last part here", timestamp_ms: t - 3000, session: "s" },
        { type: "transcription", id: "quiet", text: "", timestamp_ms: t - 2000, unheard: true },
        { type: "error", id: "err", text: "Couldn't type into the window you were in", timestamp_ms: t - 1000 },
        { type: "transcription", id: "solo", text: "call the bank  tomorrow", timestamp_ms: t },
    ];
    const library = {
        prompts: [{ id: "builtin:summarize", name: "Summarize", body: "S {{note}}", builtin: true }],
        default_id: "builtin:summarize",
        placeholder: "{{note}}",
        limits: {},
        set_aside: 0,
    };
    const d = historyDom(rows, {
        get_prompts: () => library,
        render_history_prompt: ({ ids }) => ({ text: `S ${ids.join("+")}`, name: "Summarize" }),
        copy_to_clipboard: () => null,
    });
    await d.page.loadHistory();
    const doc = d.window.document;
    const item = (id) => [...doc.querySelectorAll(".history-item")].find((li) => li.dataset.entryId === id);
    const button = (id) => item(id).querySelector(".history-ai-btn");
    for (const id of ["g2", "quiet", "err"]) assert.equal(button(id), null, `${id} offers no prompt`);
    const actions = [...item("solo").querySelectorAll(".history-row-actions button")].map((b) => b.getAttribute("aria-label"));
    assert.deepEqual(actions, ["Copy this transcription", "With a prompt: copy it", "Delete this transcription"]);

    const pick = async (pressed) => {
        pressed.click();
        await settle();
        doc.querySelector(".prompt-menu-item.is-default").click();
        await settle();
    };
    await pick(button("solo"));
    const renders = () => d.calls.filter((c) => c.cmd === "render_history_prompt").map((c) => c.args);
    assert.deepEqual(renders(), [{ ids: ["solo"], promptId: "builtin:summarize" }]);
    assert.deepEqual(d.calls.find((c) => c.cmd === "copy_to_clipboard").args, { text: "S solo" });
    assert.equal(item("solo").querySelector(".history-ai-block .history-ai-reply").textContent, "Copied with “Summarize”. Paste it into any AI chat.");

    await d.page.loadHistory();
    assert.ok(item("solo").querySelector(".history-ai-block.is-reply"), "a repaint puts the reply back under the same row");
    assert.ok(button("solo").classList.contains("is-open"));

    const label = doc.querySelector(".history-group-label");
    const groupButton = label.querySelector(".history-ai-btn");
    assert.equal(groupButton.dataset.aiKey, "group:g1");
    assert.equal(doc.querySelector("#history-list [id]"), null, "neither a row nor a dictation's label carries an id");
    assert.equal(groupButton.getAttribute("aria-label"), "With a prompt: the whole dictation");
    await pick(groupButton);
    assert.deepEqual(renders()[1], { ids: ["g1", "g3"], promptId: "builtin:summarize" }, "the unheard segment is left out");
    assert.equal(item("solo").querySelector(".history-ai-block"), null, "one reply at a time");
    assert.equal(label.querySelector(".history-ai-reply").textContent, "Copied the whole dictation with “Summarize”. Paste it into any AI chat.");
    d.clock.advance(7000);
    assert.equal(doc.querySelector(".history-ai-block"), null, "a success closes by itself");

    const changing = /delete|set_history|clear|remove/;
    assert.deepEqual(d.calls.map((c) => c.cmd).filter((cmd) => changing.test(cmd)), [], "nothing on this path changes History");
});
