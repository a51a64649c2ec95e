// History's rows recycled in jsdom: a row that leaves the window gives its
// elements to the next row drawn, and nothing of the row it showed is left on
// them; a saved recording draws its row's chip and reads nothing else again.
import assert from "node:assert/strict";
import { test } from "node:test";

import { HistoryPage, initHistoryPage } from "../../../../ui/dist/features/history/page.js";
import { domOf, fakeBridge, fakeClock, settle } from "../../helpers.mjs";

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
    return { window, timers, hooks, ...fake };
}

/** A clip as long in seconds as its row's number. */
const clip = (id) => ({ id, bytes: 48_000, duration_ms: Number(id.slice(1)) * 1000, created_ms: 1 });
const clock = (s) => `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;

/** Oldest first, as the core answers; every third row is a problem row, every other one has a recording. */
const mixedRows = (n) =>
    Array.from({ length: n }, (_, i) => ({
        type: i % 3 === 1 ? "error" : "transcription",
        id: `r${i}`,
        text: `row number ${i}`,
        timestamp_ms: Date.now() - (n - i) * 1000,
        ...(i % 2 === 0 ? { audio: `c${i}` } : {}),
    }));

const items = (doc) => [...doc.querySelectorAll("#history-list .history-item")];

test("a row drawn on a recycled element shows its own text, place, chip and name, and its buttons act on it", async () => {
    const rows = mixedRows(600);
    const d = historyDom(rows, {
        get_history_recordings: rows.filter((r) => r.audio).map((r) => clip(r.audio)),
        copy_to_clipboard: () => null,
        delete_history_entry: () => null,
        export_recording: () => "/saved.wav",
    });
    const page = new HistoryPage(d.window.document, d.bridge, d.hooks, d.timers);
    await page.loadHistory();
    const doc = d.window.document;
    const before = items(doc);
    assert.equal(before.length, 200, "the first window");
    const chipsBefore = new Set(doc.querySelectorAll(".recording-chip"));
    // The newest row carries what only it has; a Delete? waits for its second press; a row is copied.
    const newest = page.drawnRow("r599");
    assert.equal(newest.getAttribute("aria-current"), "true");
    newest.querySelector(".history-delete").click();
    assert.ok(newest.querySelector(".history-delete").classList.contains("history-armed"));

    // The window jumps to the far end of the list: the rows that leave give their elements to those that come.
    assert.equal(page.revealHistoryRow("r5"), true);
    const after = items(doc);
    const old = new Set(before);
    assert.ok(after.length > 0 && after.every((li) => old.has(li)), `every row drawn on an element that left: ${after.filter((li) => old.has(li)).length} of ${after.length}`);
    assert.equal(doc.querySelectorAll(".history-armed").length, 0, "the Delete? went with its row");
    assert.equal(doc.querySelectorAll("[aria-current], .is-latest").length, 0, "the newest row's marks went with it");
    for (const li of after) {
        const row = rows.find((r) => r.id === li.dataset.entryId);
        const i = Number(row.id.slice(1));
        const what = `row ${row.id}`;
        assert.equal(li.querySelector(".history-text").textContent, row.text, what);
        assert.equal(li.querySelector(".history-text").title, row.text, what);
        assert.equal(li.getAttribute("aria-posinset"), String(600 - i), what);
        assert.equal(li.getAttribute("aria-setsize"), "600", what);
        assert.equal(li.classList.contains("history-error"), row.type === "error", what);
        assert.equal(li.querySelector(".history-glyph").textContent, row.type === "error" ? "!" : "●", what);
        const chips = [...li.querySelectorAll(".recording-chip")];
        assert.equal(chips.length, row.audio ? 1 : 0, `${what}: its own chip or none`);
        if (row.audio) {
            assert.equal(chips[0].querySelector(".recording-chip-label").textContent, clock(i), `${what}: its clip's length`);
            assert.equal(chips[0].dataset.state, "idle", what);
        }
        const name = row.type === "error" ? "Remove this entry" : "Delete this transcription";
        const bin = li.querySelector(".history-delete");
        assert.equal(bin.getAttribute("aria-label"), name, what);
        assert.equal(bin.title, name, what);
        assert.equal(bin.disabled, false, what);
        assert.equal(li.querySelectorAll(".history-delete").length, 1, what);
        assert.equal(li.querySelectorAll(".history-copy").length, row.type === "error" ? 0 : 1, what);
        assert.equal(li.querySelectorAll(".history-text, .history-row-meta, .history-row-actions").length, 3, what);
    }

    // No drawn element carries an id of its own: the engine keeps something of every id an element in
    // the document had, and a scroll through History shows thousands of rows.
    assert.deepEqual([...doc.querySelectorAll("#history-list [id]")].map((el) => el.id), [], "no ids in the rows");

    const chipsAfter = [...doc.querySelectorAll(".recording-chip")];
    // A shell keeps its chip for the next row with a recording: those drawn are, but for a few, those that left.
    const reused = chipsAfter.filter((c) => chipsBefore.has(c)).length;
    assert.ok(chipsAfter.length > 0 && reused >= chipsAfter.length / 2, `chips reused: ${reused} of ${chipsAfter.length}`);
    page.drawnRow("r4").querySelector(".recording-chip-download").click();
    await settle();
    assert.deepEqual(d.calls.filter((c) => c.cmd === "export_recording").map((c) => c.args.clipId), ["c4"], "a recycled chip saves its own clip");

    // Copy and Delete on a recycled element act on the row it shows now.
    const r5 = page.drawnRow("r5");
    assert.ok(old.has(r5));
    r5.querySelector(".history-copy").click();
    await settle();
    assert.deepEqual(d.calls.filter((c) => c.cmd === "copy_to_clipboard").map((c) => c.args.text), ["row number 5"]);
    r5.querySelector(".history-delete").click();
    assert.ok(r5.querySelector(".history-delete").classList.contains("history-armed"), "a transcription asks first");
    assert.equal(r5.querySelector(".history-delete").getAttribute("aria-label"), "Delete this transcription — press again to confirm");
    r5.querySelector(".history-delete").click();
    await settle();
    assert.deepEqual(d.calls.filter((c) => c.cmd === "delete_history_entry").map((c) => c.args.id), ["r5"]);
});

test("a saved recording draws its row's chip alone: History is not read again, other rows and a Delete? stay", async () => {
    const rows = mixedRows(3).map((r, i) => ({ ...r, type: "transcription", audio: `c${i}` }));
    let listed = [clip("c0"), clip("c1")];
    const d = historyDom(rows, { get_history: () => rows.slice(), get_history_recordings: () => listed });
    initHistoryPage(d.window.document, d.bridge, d.timers);
    await settle();
    const doc = d.window.document;
    const count = (cmd) => d.calls.filter((c) => c.cmd === cmd).length;
    const row = (id) => items(doc).find((li) => li.dataset.entryId === id);
    assert.equal(row("r2").querySelector(".recording-chip"), null, "its clip is not written yet");
    const kept = row("r1");
    const keptChip = kept.querySelector(".recording-chip");
    const bin = row("r0").querySelector(".history-delete");
    bin.click();
    assert.ok(bin.classList.contains("history-armed"));

    listed = [clip("c0"), clip("c1"), clip("c2")];
    d.bridge.emit("zelmapp://recording-saved", {});
    await settle();
    assert.equal(count("get_history"), 1, "the rows are not read again");
    assert.equal(count("get_history_recordings"), 2, "the recordings are");
    const chip = row("r2").querySelector(".history-row-meta > .recording-chip");
    assert.ok(chip, "the saved clip's chip is drawn");
    assert.equal(chip.previousElementSibling.className, "history-time", "right after the time, as every chip");
    assert.equal(row("r1"), kept, "the other rows are the same elements");
    assert.equal(kept.querySelector(".recording-chip"), keptChip);
    assert.ok(bin.isConnected && bin.classList.contains("history-armed"), "the Delete? still waits for its second press");

    // A listing that fails changes nothing shown.
    d.calls.length = 0;
    listed = null;
    d.bridge.emit("zelmapp://recording-saved", {});
    await settle();
    assert.deepEqual(d.calls.map((c) => c.cmd).filter((c) => c.startsWith("get_history")), ["get_history_recordings"]);
    assert.ok(row("r2").querySelector(".recording-chip"));
});
