// Select mode on grouped dictations and by rule, in the real main-window
// markup over a stand-in core: a group's box, name and note on its label,
// Select ▾ with its rules, and the refusal when the recordings were not listed.
import assert from "node:assert/strict";
import { test } from "node:test";

import { HistoryActions } from "../../../../ui/dist/features/history/actions.js";
import { defaultHooks, HistoryPage } from "../../../../ui/dist/features/history/page.js";
import { REFUSED_BY_AGE, REFUSED_RECORDINGS } from "../../../../ui/dist/features/history/select-rules.js";
import { fakeBridge, fakeClock, mainWindowDom, settle } from "../../helpers.mjs";

const DAY = 86_400_000;
const NOW = Date.now();
const clip = (id) => ({ id, bytes: 2048, duration_ms: 1000, created_ms: 1 });

function rows() {
    return [
        { type: "transcription", id: "old", text: "An old thought.", timestamp_ms: NOW - 40 * DAY, audio: "c-old" },
        { type: "transcription", id: "s1", text: "First part,", timestamp_ms: NOW - 3000, session: "A" },
        { type: "transcription", id: "s2", text: "second part,", timestamp_ms: NOW - 2000, session: "A" },
        { type: "transcription", id: "s3", text: "third part.", timestamp_ms: NOW - 1000, session: "A" },
        { type: "error", id: "err", text: "The microphone stopped sending sound.", timestamp_ms: NOW - 500 },
        { type: "transcription", id: "new", text: "A new thought.", timestamp_ms: NOW - 100, audio: "c-new" },
    ];
}

async function selectPage({ listed = true } = {}) {
    const dom = mainWindowDom();
    const doc = dom.window.document;
    for (const tab of doc.querySelectorAll(".tab-page.active")) tab.classList.remove("active");
    doc.getElementById("history-page").classList.add("active");
    const held = rows();
    const fake = fakeBridge({
        get_history: () => held.map((r) => ({ ...r })),
        get_history_recordings: () => {
            if (!listed) throw new Error("the store could not be listed");
            return [clip("c-old"), clip("c-new")];
        },
        get_history_heard: [],
        get_recordings_usage: null,
        set_history_entry_name: ({ id, name }) => {
            const row = held.find((r) => r.id === id);
            if (name.trim() === "") delete row.name;
            else row.name = name.trim();
            return { found: true, ...(row.name ? { name: row.name } : {}) };
        },
        save_history_as_notes: ({ ids }) => ({ saved: [{ id: "n1", title: "First part, second part, third part", rows: ids }], failed_rows: [], failed: 0, left_out: 0 }),
    });
    const clock = fakeClock();
    const page = new HistoryPage(doc, fake.bridge, defaultHooks(doc), { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: () => NOW });
    const actions = new HistoryActions(doc, fake.bridge, page);
    actions.install();
    await page.loadHistory();
    await settle();
    const $ = (id) => doc.getElementById(id);
    const label = () => doc.querySelector("#history-list .history-group-label");
    const ticked = () => [...doc.querySelectorAll("#history-list .history-item.is-selected")].map((li) => li.dataset.entryId).sort();
    const press = (key) => (doc.activeElement ?? doc.body).dispatchEvent(new dom.window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    return { dom, doc, page, actions, $, label, ticked, press, ...fake };
}

test("a group's box ticks every segment, those the search hides too, and shows a part ticked as mixed", async () => {
    const p = await selectPage();
    p.$("history-select").click();
    await settle();
    const box = () => p.label().querySelector(".history-group-select-box");
    assert.equal(p.label().firstElementChild, box(), "the box opens the label");
    assert.equal(box().getAttribute("aria-label"), "Select all segments of this dictation");
    box().click();
    assert.deepEqual(p.ticked(), ["s1", "s2", "s3"]);
    assert.equal(p.$("history-select-summary").textContent, "3 selected · no recordings");
    p.doc.querySelector('.history-item[data-entry-id="s2"] .history-select-box').click();
    assert.deepEqual([box().checked, box().indeterminate], [false, true], "a segment unticked by hand");
    box().click();
    assert.deepEqual(p.ticked(), ["s1", "s2", "s3"], "mixed ticks all");
    box().click();
    assert.deepEqual(p.ticked(), [], "all ticked unticks all");

    p.$("history-search").value = "second";
    p.page.paintHistory(false);
    await settle();
    assert.equal(p.doc.querySelectorAll("#history-list .history-item.in-group").length, 1, "one segment shown");
    box().click();
    await settle();
    assert.equal(p.$("history-select-summary").textContent, "3 selected · no recordings · 2 hidden by your search");
});

test("a grouped dictation is named on its label, for its oldest segment, and its segments get no names of their own", async () => {
    const p = await selectPage();
    const count = () => p.label().querySelector(".history-group-count");
    assert.equal(p.doc.querySelectorAll(".history-item.in-group .history-add-name").length, 0);
    const add = p.label().querySelector(".history-add-name");
    assert.equal(count().nextElementSibling, add, "Add a name after the count");
    add.click();
    await settle();
    const field = p.label().querySelector(".history-name-input");
    assert.equal(field.nextElementSibling, count(), "the field before the count");
    field.value = "Quarterly";
    field.dispatchEvent(new p.dom.window.Event("input"));
    field.dispatchEvent(new p.dom.window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await settle();
    assert.deepEqual(p.calls.filter((c) => c.cmd === "set_history_entry_name").map((c) => c.args), [{ id: "s1", name: "Quarterly" }]);
    const title = p.label().querySelector(".history-name");
    assert.equal(title.textContent, "Quarterly");
    assert.equal(title.nextElementSibling, count());
    assert.ok(p.label().classList.contains("has-name"));
    assert.equal(p.label().querySelector(".history-add-name"), null);
    assert.equal(p.doc.activeElement, title, "Enter hands the focus back to the name");
    assert.equal(p.doc.querySelectorAll(".history-item.in-group .history-name").length, 0, "shown once, on the label");

    p.$("history-search").value = "quarterly";
    p.page.paintHistory(false);
    assert.equal(p.doc.querySelectorAll(".history-item.in-group").length, 3, "the name finds every segment");
    assert.equal(p.label().querySelector(".history-name mark")?.textContent, "Quarterly", "and is marked");
});

test("a whole dictation is saved as one note from its label, and the reply outlives a repaint", async () => {
    const p = await selectPage();
    const button = p.label().querySelector(".history-row-actions .history-note");
    assert.equal(button.getAttribute("aria-label"), "Save as a ZelmPad note");
    assert.equal(p.label().querySelector(".history-row-actions").firstElementChild, button, "the note button leads the cluster");
    button.click();
    await settle();
    assert.deepEqual(p.calls.filter((c) => c.cmd === "save_history_as_notes").map((c) => c.args), [{ ids: ["s1", "s2", "s3"], together: true }]);
    p.page.paintHistory(false);
    const reply = p.label().querySelector(".history-note-reply");
    assert.equal(reply.textContent, "Saved to ZelmPad as First part, second part, third part · Open");
    assert.equal(reply.nextElementSibling.className, "history-group-spacer", "the reply sits before the spacer");
});

test("Select ▾: each rule adds its ticks, shuts the panel and hands the focus back", async () => {
    const p = await selectPage();
    p.$("history-select").click();
    await settle();
    const open = () => {
        p.$("history-select-rules").click();
        assert.equal(p.$("history-select-rules").getAttribute("aria-expanded"), "true");
        assert.equal(p.doc.activeElement, p.$("history-select-menu-shown"), "opening focuses its first item");
    };
    const table = [
        // rule, age, ticked after (the earlier ticks stay: a rule never unticks)
        ["history-select-menu-recordings", null, ["new", "old"]],
        ["history-select-menu-none", null, []],
        ["history-select-menu-age-go", "1m", ["old"]],
        ["history-select-menu-age-go", "1y", ["old"]],
        ["history-select-menu-none", null, []],
        ["history-select-menu-age-go", "1w", ["old"]],
        ["history-select-menu-shown", null, ["err", "new", "old", "s1", "s2", "s3"]],
    ];
    for (const [item, age, after] of table) {
        open();
        if (age !== null) {
            const ages = p.$("history-select-menu-age");
            ages.value = age;
            ages.dispatchEvent(new p.dom.window.Event("change"));
        }
        p.$(item).click();
        assert.deepEqual(p.ticked(), after, `${item} ${age ?? ""}`);
        assert.equal(p.$("history-select-menu"), null, "the panel shut");
        assert.equal(p.doc.activeElement, p.$("history-select-rules"));
    }
    open();
    assert.equal(p.$("history-select-menu-age").value, "1w", "the age is remembered");
    assert.equal(p.$("history-select-menu-age-go").getAttribute("aria-label"), "Select recordings older than 1 week");
    assert.equal(p.calls.filter((c) => c.cmd.startsWith("delete")).length, 0, "a rule deletes nothing");

    p.press("Escape");
    assert.equal(p.$("history-select-menu"), null, "Escape shuts the panel first");
    assert.equal(p.doc.activeElement, p.$("history-select-rules"));
    assert.ok(p.$("history-select-bar"), "and select mode stays");

    open();
    p.$("history-search").focus();
    assert.equal(p.$("history-select-menu"), null, "the focus went elsewhere");
    assert.equal(p.$("history-select-rules").getAttribute("aria-expanded"), "false");
    open();
    const del = p.$("history-select-delete");
    del.dispatchEvent(new p.dom.window.MouseEvent("pointerdown", { bubbles: true }));
    assert.equal(p.$("history-select-menu"), null, "a press outside shuts it");
    assert.equal(p.$("history-select-delete"), del, "without redrawing what was pressed");
});

test("Select ▾ refuses the recordings rules when the recordings were not listed, and ticks nothing", async () => {
    const p = await selectPage({ listed: false });
    p.$("history-select").click();
    await settle();
    for (const [item, sentence] of [["history-select-menu-age-go", REFUSED_BY_AGE], ["history-select-menu-recordings", REFUSED_RECORDINGS]]) {
        p.$("history-select-rules").click();
        p.$(item).click();
        const strip = p.$("history-select-refused");
        assert.equal(strip.className, "history-select-bar is-warn");
        assert.equal(strip.getAttribute("role"), "status");
        assert.equal(strip.querySelector("p").textContent, sentence);
        assert.equal(p.doc.activeElement, p.$("history-select-refused-ok"));
        assert.deepEqual(p.ticked(), []);
        assert.equal(p.$("history-select-bar"), null, "the strip stands in the bar's place");
        p.$("history-select-refused-ok").click();
        assert.ok(p.$("history-select-bar"), "OK returns to the bar");
    }
    p.$("history-select-rules").click();
    p.$("history-select-menu-recordings").click();
    p.press("Escape");
    assert.ok(p.$("history-select-bar"), "Escape drops the refusal");
    p.press("Escape");
    assert.equal(p.$("history-select-bar"), null, "then leaves select mode");
    assert.equal(p.$("history-header").hidden, false);
});
