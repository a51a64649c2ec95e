// History's Storage controls in the real main-window markup over a stand-in
// core: Items to keep and No limit, Save transcripts, the two Save audio
// switches and their ordered writes, and the recordings figures.
import assert from "node:assert/strict";
import { test } from "node:test";

import { HistoryActions } from "../../../../ui/dist/features/history/actions.js";
import { defaultHooks, HistoryPage } from "../../../../ui/dist/features/history/page.js";
import { HISTORY_SAVE_FAILED } from "../../../../ui/dist/bridge/ipc.js";
import { RECORDINGS_HINTS } from "../../../../ui/dist/features/history/recordings-hint.js";
import { initSaveBanner } from "../../../../ui/dist/features/shell/save-banner.js";
import { startWaitingPages } from "../../../../ui/dist/features/shell/deferred-start.js";
import { deferred, fakeBridge, fakeClock, mainWindowDom, recordConsole, settle } from "../../helpers.mjs";

const MB = 1024 * 1024;
const ROWS = [
    { type: "transcription", id: "r1", text: "one", timestamp_ms: Date.now() - 2000 },
    { type: "transcription", id: "r2", text: "two", timestamp_ms: Date.now() - 1000 },
];

function usage(enabled, over = {}) {
    return {
        enabled,
        writer_alive: true,
        usage: { bytes: 3 * MB, count: 2, dictations: 2 },
        old_notes: { count: 0, bytes: 0 },
        transcripts: { bytes: MB, count: 2 },
        ...over,
    };
}

/** The History page and its actions, with the Settings mirror of Save audio added to the markup. */
async function storagePage(answers = {}, { mirror = true } = {}) {
    // The window's start-up is over (a page was shown): what the section asks at start, it asks at once.
    startWaitingPages("settings");
    const dom = mainWindowDom();
    const doc = dom.window.document;
    doc.getElementById("history-page").classList.add("active");
    if (mirror) {
        doc.getElementById("data-section").insertAdjacentHTML(
            "beforeend",
            '<input type="checkbox" class="toggle" id="save-recordings"><p class="hint" id="save-recordings-hint"></p><p id="recordings-usage"></p><p id="recordings-old-notes" hidden></p>',
        );
    }
    const fake = fakeBridge({ get_history: () => ROWS, get_history_recordings: [], get_history_heard: [], get_recordings_usage: usage(true), ...answers });
    const banner = initSaveBanner(doc, dom.window, fake.bridge);
    const clock = fakeClock();
    const timers = { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: () => Date.now() };
    const page = new HistoryPage(doc, fake.bridge, defaultHooks(doc), timers);
    const actions = new HistoryActions(doc, fake.bridge, page);
    actions.install();
    await page.loadHistory();
    await settle();
    const $ = (id) => doc.getElementById(id);
    const change = (id, value) => {
        const el = $(id);
        if (typeof value === "boolean") el.checked = value;
        else el.value = value;
        el.dispatchEvent(new dom.window.Event("change", { bubbles: true }));
    };
    const sent = (cmd) => fake.calls.filter((c) => c.cmd === cmd);
    return { dom, doc, page, actions, banner: banner.manager, $, change, sent, ...fake };
}

test("Save audio off then on: the writes go in click order and the last click stands, whatever order the replies come in", async () => {
    let stored = true;
    const writes = [];
    const usages = [];
    const p = await storagePage({
        set_save_recordings: ({ enabled }) => {
            const d = deferred();
            writes.push({ enabled, d });
            return d.promise.then(() => {
                stored = enabled;
                return null;
            });
        },
        get_recordings_usage: () => {
            const d = deferred();
            const asked = stored;
            usages.push(d);
            return d.promise.then((late) => usage(late ?? asked));
        },
    });
    const loadRefresh = usages.shift(); // the page's first figures, still out
    p.change("save-recordings-history", false);
    p.change("save-recordings", true);
    await settle();
    assert.deepEqual(writes.map((w) => w.enabled), [false], "the second write waits for the first");
    writes[0].d.resolve();
    await settle();
    assert.deepEqual(writes.map((w) => w.enabled), [false, true]);
    assert.equal(usages.length, 0, "a step overtaken by a later click does not refresh");
    writes[1].d.resolve();
    await settle();
    assert.equal(usages.length, 1, "the last click's step refreshes once");
    usages[0].resolve();
    await settle();
    loadRefresh.resolve(false); // the oldest answer arrives last and says off
    await settle();
    assert.equal(stored, true);
    assert.equal(p.$("save-recordings").checked, true);
    assert.equal(p.$("save-recordings-history").checked, true);
    for (const id of ["save-recordings-hint", "save-recordings-history-hint"]) assert.equal(p.$(id).innerHTML, RECORDINGS_HINTS.on, id);
    assert.equal(p.$("history-storage-status").textContent, "Checking where text is kept · audio on · 2 dictations recorded, 3.0 MB");
});

test("the recordings figures: one answer paints both places, and a failed query claims nothing", async () => {
    const p = await storagePage({ get_recordings_usage: usage(false, { old_notes: { count: 2, bytes: 2048 }, writer_alive: false }) });
    for (const id of ["recordings-usage", "recordings-usage-history"])
        assert.equal(p.$(id).textContent, "2 dictations, 3.0 MB on disk. ZelmApp cannot save new recordings in this session — restart it to try again.", id);
    assert.equal(p.$("recordings-usage-history").hidden, false, "the line stays beside the meter while the writer is gone");
    assert.equal(p.$("history-space").hidden, false);
    const old = p.$("recordings-old-notes-history");
    assert.equal(old.hidden, false);
    assert.ok(old.textContent.startsWith("Also 2 old note recordings (2 KB) from before 18 Aug"), old.textContent);
    const refused = await storagePage({
        get_recordings_usage: usage(false, { old_notes: { count: 1, bytes: 10 } }),
        open_recordings_dir: () => {
            throw new Error("/home/someone/recordings is gone");
        },
    });
    const line = refused.$("recordings-old-notes-history");
    line.querySelector("button").click();
    await settle();
    assert.ok(line.textContent.endsWith("Open folder ZelmApp couldn't open the folder."), line.textContent);
    assert.ok(!line.textContent.includes("/home"), "the folder's path is never shown");

    // With the settings read saying on, a failed query leaves the switches and hints as they were.
    const lines = await recordConsole(async () => {
        const f = await storagePage({
            get_recordings_usage: () => {
                throw new Error("no");
            },
        });
        assert.equal(f.$("save-recordings-history-hint").innerHTML, RECORDINGS_HINTS.unknown, "nothing ever told the setting");
        f.actions.storage.paintRecordingsEnabled(true);
        await f.actions.storage.refreshRecordingsUsage();
        assert.equal(f.$("save-recordings-history").checked, true);
        assert.equal(f.$("save-recordings-history-hint").innerHTML, RECORDINGS_HINTS.on);
        assert.equal(f.$("history-space").hidden, true, "no meter from a failed read");
        assert.equal(f.$("recordings-usage-history").textContent, "ZelmApp couldn't determine how much space your recordings use.");
        assert.equal(f.$("history-storage-status").textContent, "Checking where text is kept · audio: couldn't determine");
    });
    assert.ok(lines.every((l) => !l.includes("Error")), "no rejection's text is logged");
});

test("Items to keep: a whole number is sent and the stored count shown; anything else puts the stored count back", async () => {
    const table = [
        // typed, sent size or null, field after, list reloaded
        ["3", 3, "5", true],
        ["1e3", 1000, "1000", true],
        ["2.5", null, "150", false],
        ["-4", null, "150", false],
        ["", null, "150", false],
        ["99999999999", 99999999999, "150", false], // the core refuses a size beyond 32 bits
    ];
    for (const [typed, size, after, reloaded] of table) {
        const lines = await recordConsole(async () => {
            const p = await storagePage({
                get_settings: { history_size: 150 },
                set_history_size: (args) => {
                    if (args.size > 0xffffffff) throw new Error("invalid value: integer `99999999999`");
                    return Math.max(args.size, 5);
                },
            });
            const loadsBefore = p.sent("get_history").length;
            p.change("history-size", typed);
            await settle();
            assert.deepEqual(p.sent("set_history_size").map((c) => c.args.size), size === null ? [] : [size], typed);
            assert.equal(p.$("history-size").value, after, typed);
            assert.equal(p.sent("get_history").length > loadsBefore, reloaded, typed);
        });
        if (typed === "99999999999") assert.deepEqual(lines, ["[main] failed to set history size"]);
    }
});

test("No limit: the field rests and the header says so; a refusal puts the switch back", async () => {
    const p = await storagePage({ set_history_unlimited: null });
    assert.equal(p.$("history-meta").textContent, "2 of 200 entries");
    p.actions.storage.showHistorySize(40);
    assert.equal(p.$("history-meta").textContent, "2 of 40 entries");
    p.change("history-unlimited", true);
    await settle();
    assert.deepEqual(p.sent("set_history_unlimited").map((c) => c.args), [{ unlimited: true }]);
    assert.equal(p.$("history-size").disabled, true);
    assert.equal(p.$("history-size").value, "40", "the count No limit returns to");
    for (const id of ["history-size-dependents", "history-size-dependents-label"]) assert.ok(p.$(id).classList.contains("is-inactive"), id);
    assert.equal(p.$("history-meta").textContent, "2 entries — no limit");

    const lines = await recordConsole(async () => {
        const r = await storagePage({
            set_history_unlimited: () => {
                throw new Error("refused");
            },
        });
        r.change("history-unlimited", true);
        await settle();
        assert.equal(r.$("history-unlimited").checked, false);
        assert.equal(r.$("history-size").disabled, false);
        assert.equal(r.$("history-meta").textContent, "2 of 200 entries");
    });
    assert.deepEqual(lines, ["[main] failed to set history no-limit"]);
});

test("Save transcripts: a reply hands its sentence to the banner and moves the retention; a refusal moves it back", async () => {
    const p = await storagePage({
        get_history_disk_warning: null,
        set_persist_history: ({ enabled }) => ({ setting_not_saved: enabled ? null : "the disk is full", file_not_removed: enabled ? null : HISTORY_SAVE_FAILED }),
    });
    p.actions.applyRetention("on", null);
    assert.equal(p.$("persist-history").disabled, false);
    p.change("persist-history", false);
    await settle();
    assert.equal(p.banner.getSettingNotSaved(), "the disk is full");
    assert.equal(p.$("history-settings").dataset.retention, "off");
    assert.equal(p.$("history-inmemory-note").hidden, false);
    assert.equal(p.$("persist-history").checked, false, "the switch is not rolled back");
    assert.equal(p.$("history-storage-status").textContent, "Text in memory only · audio on · 2 dictations recorded, 3.0 MB");
    assert.ok(p.$("history-hint").textContent.includes("This setting could not be saved (the disk is full)"));
    p.change("persist-history", true);
    await settle();
    assert.equal(p.banner.getSettingNotSaved(), null);
    assert.equal(p.$("history-settings").dataset.retention, "on");

    const lines = await recordConsole(async () => {
        const r = await storagePage({
            set_persist_history: () => {
                throw new Error("invalid type");
            },
        });
        r.actions.applyRetention("on", null);
        r.change("persist-history", false);
        await settle();
        assert.equal(r.$("persist-history").checked, true, "the switch, its warning and the status move back together");
        assert.equal(r.$("history-inmemory-note").hidden, true);
        assert.equal(r.$("history-storage-status").textContent, "Text saved to disk · audio on · 2 dictations recorded, 3.0 MB");
    });
    assert.deepEqual(lines, ["[main] set_persist_history was refused"]);
});
