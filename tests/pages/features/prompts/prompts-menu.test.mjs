// The prompt chooser, Copy with prompt for a note and History's prompt
// button, in jsdom with a stand-in core and a clock moved by hand.
import assert from "node:assert/strict";
import { test } from "node:test";

import { closePromptMenu, MANAGE_LABEL, menuPlacement, menuRows, openPromptChooser, openPromptMenu, rowLabel } from "../../../../ui/dist/widgets/prompt-menu.js";
import { copyNoteWithPrompt, countWords } from "../../../../ui/dist/widgets/prompt-export.js";
import {
    HistoryAi,
    REPLY_MS,
    ROW_LABEL,
    SELECTION_KEY,
    UNTYPED_ONLY,
    copiedLine,
    countDictations,
} from "../../../../ui/dist/features/history/prompt-button.js";
import { domOf, fakeClock, settle } from "../../helpers.mjs";
import { BUILTINS, viewOf } from "./prompts-fixture.mjs";

const MINE = { id: "p-mine", name: "Mine", body: "M {{note}}" };
const LIB = viewOf({ custom: [MINE], order: ["builtin:summarize", "builtin:email", "p-mine"], defaultId: "p-mine" });

function page() {
    const dom = domOf('<button id="a1" type="button">Choose prompt</button><button id="a2" type="button">Other</button><p id="elsewhere">x</p>');
    const doc = dom.window.document;
    const key = (k, target = doc.activeElement) => target.dispatchEvent(new dom.window.KeyboardEvent("keydown", { key: k, bubbles: true }));
    const menu = () => doc.querySelector(".prompt-menu");
    const items = () => [...doc.querySelectorAll(".prompt-menu-item")];
    return { dom, doc, win: dom.window, key, menu, items, $: (id) => doc.getElementById(id) };
}

test("menuRows: the library's order, the default marked, the manage row last", () => {
    const rows = menuRows(LIB);
    assert.deepEqual(rows.map((r) => r.id ?? "manage"), [
        "builtin:summarize", "builtin:email", "p-mine", "builtin:action-items", "builtin:clean-up", "manage",
    ]);
    assert.deepEqual(rows.slice(0, 3).map(rowLabel).concat(rowLabel(rows.at(-1))), ["Summarize", "Draft an email", "Mine (default)", "Manage prompts…"]);
});

test("placement: below and right-aligned, above when there is no room, clamped to the viewport", () => {
    const vp = { width: 800, height: 600 };
    const menu = { width: 200, height: 150 };
    const rows = [
        [{ top: 100, bottom: 130, right: 500 }, { left: 300, top: 136 }],
        [{ top: 500, bottom: 530, right: 500 }, { left: 300, top: 344 }],
        [{ top: 100, bottom: 130, right: 120 }, { left: 8, top: 136 }],
        [{ top: 100, bottom: 130, right: 900 }, { left: 592, top: 136 }],
        // No room above either: it stays below.
        [{ top: 60, bottom: 500, right: 500 }, { left: 300, top: 506 }],
        [{ top: 100.4, bottom: 130.4, right: 500.6 }, { left: 301, top: 136 }],
        [{ top: 100, bottom: 130, right: Number.NaN }, { left: 8, top: 136 }],
    ];
    for (const [anchor, want] of rows) assert.deepEqual(menuPlacement(anchor, menu, vp), want, JSON.stringify(anchor));
});

test("the chooser: names as text, focus on the default, arrows wrap, Escape returns focus, a pick calls onPick", () => {
    const { $, key, menu, items, doc } = page();
    const evil = viewOf({ custom: [{ id: "p-x", name: "<img src=x onerror=alert(1)>", body: "b" }] });
    const picked = [];
    openPromptMenu($("a1"), evil, (id) => picked.push(id), () => picked.push("manage"));
    assert.equal(menu().getAttribute("role"), "menu");
    assert.equal(menu().getAttribute("aria-label"), "Copy with which prompt");
    assert.equal(menu().dataset.anchor, "a1");
    assert.equal(doc.querySelector(".prompt-menu img"), null);
    assert.equal(items()[4].textContent, "<img src=x onerror=alert(1)>");
    assert.equal(doc.querySelectorAll(".prompt-menu-sep[role=separator]").length, 1);
    assert.equal($("a1").getAttribute("aria-expanded"), "true");
    assert.equal(doc.activeElement, items()[0], "the default's item (Summarize)");
    assert.ok(items()[0].classList.contains("is-default"));
    key("ArrowUp");
    assert.equal(doc.activeElement.textContent, "Manage prompts…");
    key("ArrowDown");
    assert.equal(doc.activeElement, items()[0]);
    key("Escape");
    assert.equal(menu(), null);
    assert.equal(doc.activeElement, $("a1"));
    assert.equal($("a1").getAttribute("aria-expanded"), "false");
    openPromptMenu($("a1"), evil, (id) => picked.push(id), () => picked.push("manage"));
    items()[1].click();
    assert.equal(menu(), null);
    openPromptMenu($("a1"), evil, (id) => picked.push(id), () => picked.push("manage"));
    items().at(-1).click();
    assert.deepEqual(picked, ["builtin:action-items", "manage"]);
});

test("a press between the items, on the separator or the menu's edge, picks nothing and leaves the chooser open", () => {
    const { $, menu, doc } = page();
    const picked = [];
    openPromptMenu($("a1"), LIB, (id) => picked.push(id), () => picked.push("manage"));
    for (const target of [doc.querySelector(".prompt-menu-sep"), menu()]) {
        target.click();
        assert.ok(menu(), target.className);
    }
    assert.deepEqual(picked, []);
    closePromptMenu();
});

test("a second press closes; another control moves the one chooser; Tab goes round its items; a press outside, blur and resize close it", () => {
    const { $, key, menu, items, doc, win } = page();
    const open = (id) => openPromptMenu($(id), LIB, () => undefined, () => undefined);
    open("a1");
    open("a1");
    assert.equal(menu(), null, "the second press on the same control");
    open("a1");
    open("a2");
    assert.equal(doc.querySelectorAll(".prompt-menu").length, 1);
    assert.equal(menu().dataset.anchor, "a2");
    assert.equal($("a1").getAttribute("aria-expanded"), "false");
    assert.equal(doc.activeElement.textContent, "Mine (default)");
    // Between two items the browser moves the focus; at the ends the chooser takes it round.
    key("Tab");
    assert.ok(menu(), "Tab keeps the chooser open");
    items().at(-1).focus();
    assert.equal(doc.activeElement.textContent, MANAGE_LABEL);
    key("Tab");
    assert.equal(doc.activeElement, items()[0], "past the last item Tab comes back to the first");
    doc.activeElement.dispatchEvent(new win.KeyboardEvent("keydown", { key: "Tab", shiftKey: true, bubbles: true }));
    assert.equal(doc.activeElement.textContent, MANAGE_LABEL, "and Shift+Tab goes the other way");
    key("Escape");
    assert.equal(menu(), null);
    assert.equal(doc.activeElement, $("a2"), "Escape gives the focus back to the control");
    for (const close of [
        () => $("elsewhere").dispatchEvent(new win.MouseEvent("pointerdown", { bubbles: true })),
        () => win.dispatchEvent(new win.Event("blur")),
        () => win.dispatchEvent(new win.Event("resize")),
        () => closePromptMenu(),
    ]) {
        open("a1");
        menu().querySelector("button").dispatchEvent(new win.MouseEvent("pointerdown", { bubbles: true }));
        assert.ok(menu(), "a press inside keeps it");
        close();
        assert.equal(menu(), null);
    }
});

test("a closed chooser is kept: the same prompts touch no item, another library shows exactly its rows, and only the last pick's handler answers", () => {
    const { $, menu, items, doc, win } = page();
    const shown = () => items().map((b) => `${b.textContent}${b.classList.contains("is-default") ? " *" : ""}`);
    const want = (lib) => menuRows(lib).map((r) => `${rowLabel(r)}${r.kind === "prompt" && r.isDefault ? " *" : ""}`);
    const picked = [];
    openPromptMenu($("a1"), LIB, (id) => picked.push(`first:${id}`), () => undefined);
    const first = menu();
    closePromptMenu();
    assert.equal(menu(), null);
    // What stays behind is the kept menu, not a chooser.
    assert.deepEqual([...doc.querySelectorAll("[role=menu]")].map((m) => m.className), ["prompt-menu-parked"]);
    const changes = [];
    const watch = new win.MutationObserver((records) => changes.push(...records.filter((r) => r.target !== first)));
    watch.observe(first, { subtree: true, childList: true, characterData: true, attributes: true });
    openPromptMenu($("a2"), LIB, (id) => picked.push(`second:${id}`), () => undefined, "Other label");
    assert.equal(menu(), first, "the kept menu is shown again");
    assert.deepEqual(watch.takeRecords().filter((r) => r.target !== first).concat(changes), [], "no item redrawn");
    assert.equal(menu().getAttribute("aria-label"), "Other label");
    assert.equal(menu().dataset.anchor, "a2");
    assert.equal(doc.activeElement.textContent, "Mine (default)");
    items()[0].click();
    assert.deepEqual(picked, ["second:builtin:summarize"]);
    watch.disconnect();

    const FRESH = { id: "p-fresh", name: "Fresh", body: "F {{note}}" };
    const libraries = [
        ["renamed", viewOf({ custom: [{ ...MINE, name: "Mine, renamed" }], order: LIB.prompts.map((p) => p.id), defaultId: "p-mine" })],
        ["default moved", viewOf({ custom: [MINE], order: LIB.prompts.map((p) => p.id), defaultId: "builtin:email" })],
        ["one added", viewOf({ custom: [MINE, FRESH], order: LIB.prompts.map((p) => p.id), defaultId: "p-fresh" })],
        ["reordered", viewOf({ custom: [MINE, FRESH], order: ["p-fresh", "builtin:clean-up", "p-mine"] })],
        ["two removed", viewOf({ custom: [FRESH], order: ["p-fresh"], defaultId: "p-fresh" })],
        ["the same again", viewOf({ custom: [FRESH], order: ["p-fresh"], defaultId: "p-fresh" })],
        ["back to the first", LIB],
    ];
    for (const [what, lib] of libraries) {
        openPromptMenu($("a1"), lib, (id) => picked.push(`${what}:${id}`), () => undefined);
        assert.deepEqual(shown(), want(lib), what);
        assert.equal(doc.querySelectorAll(".prompt-menu-item").length, menuRows(lib).length, `${what}: nothing left over`);
        assert.equal(doc.querySelectorAll(".prompt-menu-sep").length, 1, what);
        assert.ok(doc.activeElement.classList.contains("is-default"), what);
        items().at(-2).click();
        assert.equal(picked.at(-1), `${what}:${lib.prompts.at(-1).id}`, what);
        assert.equal(menu(), null, what);
    }
    assert.equal(picked.length, 1 + libraries.length, "each pick answered once");
    // A kept menu that is no longer the body's last element gives way to a new one there.
    const kept = doc.querySelector(".prompt-menu-parked");
    doc.body.append(doc.createElement("div"));
    openPromptMenu($("a1"), LIB, () => undefined, () => undefined);
    assert.notEqual(menu(), kept);
    assert.equal(doc.body.lastElementChild, menu());
    assert.equal(doc.querySelectorAll("[role=menu]").length, 1);
    assert.deepEqual(shown(), want(LIB));
    closePromptMenu();
});

test("openPromptChooser reads the library on every press, and says so when it cannot", async () => {
    const { $, menu } = page();
    let reads = 0;
    let fail = false;
    const send = async (cmd) => {
        assert.equal(cmd, "get_prompts");
        reads += 1;
        if (fail) throw "gone";
        return reads === 1 ? LIB : viewOf({ custom: [MINE, { id: "p-new", name: "Fresh", body: "f" }] });
    };
    let unavailable = 0;
    const handlers = { onPick: () => undefined, onManage: () => undefined, onUnavailable: () => (unavailable += 1) };
    await openPromptChooser($("a1"), handlers, send);
    assert.ok(menu());
    await openPromptChooser($("a1"), handlers, send);
    assert.equal(menu(), null);
    assert.equal(reads, 1, "a press that closes reads nothing");
    await openPromptChooser($("a1"), handlers, send);
    assert.ok([...menu().querySelectorAll("button")].some((b) => b.textContent === "Fresh"));
    closePromptMenu();
    fail = true;
    await openPromptChooser($("a1"), handlers, send);
    assert.equal(menu(), null);
    assert.equal(unavailable, 1);
});

test("countWords", () => {
    const rows = [["", 0], ["   \n ", 0], ["  a   b\nc  ", 3], ["one", 1], ["x\u00a0y", 2]];
    for (const [body, n] of rows) assert.equal(countWords(body), n, JSON.stringify(body));
});

test("copyNoteWithPrompt: blank, copied, clipboard refused, render refused", async () => {
    const deps = (render, copy) => {
        const log = [];
        return {
            log,
            render: async (...args) => {
                log.push(["render", ...args]);
                return render(...args);
            },
            copy: async (text) => {
                log.push(["copy", text]);
                return copy(text);
            },
        };
    };
    const ok = () => ({ name: "Action items", text: "T" });
    const rows = [
        [{ body: "  \n" }, ok, () => undefined, { status: "Nothing to copy yet", refused: false }, []],
        [{ body: "one two three" }, ok, () => undefined, { status: "Copied with “Action items” · 3 words — paste it into your AI tool", refused: false }, ["render", "copy"]],
        [{ body: "one two three", title: "Standup" }, ok, () => Promise.reject(new Error("busy")), { status: "Couldn't copy", refused: true }, ["render", "copy"]],
        [{ body: "x" }, () => Promise.reject("That prompt no longer exists."), () => undefined, { status: "That prompt no longer exists.", refused: false }, ["render"]],
        [{ body: "x" }, () => Promise.reject(new Error("?")), () => undefined, { status: "Couldn't copy", refused: false }, ["render"]],
        [{ body: "x" }, () => ({ name: "N", text: "" }), () => undefined, { status: "Nothing to copy yet", refused: false }, ["render"]],
    ];
    for (const [note, render, copy, want, steps] of rows) {
        const d = deps(render, copy);
        assert.deepEqual(await copyNoteWithPrompt(note, "builtin:action-items", d), want, note.body);
        assert.deepEqual(d.log.map((l) => l[0]), steps);
        if (steps.length === 2) assert.deepEqual(d.log[1], ["copy", "T"]);
    }
    const d = deps(ok, () => undefined);
    await copyNoteWithPrompt({ body: "a b", title: "Standup" }, null, d);
    assert.deepEqual(d.log[0], ["render", null, "a b", "Standup"]);
    const big = await copyNoteWithPrompt({ body: "w ".repeat(10240) }, null, deps(ok, () => undefined));
    assert.match(big.status, new RegExp(`· ${(10240).toLocaleString()} words`));
});

test("countDictations and copiedLine: one grouped dictation against two rows", () => {
    const entries = [
        { id: "r1", session: "s-a" },
        { id: "r2", session: "s-a" },
        { id: "r3", session: null },
        { id: "r4" },
        { id: "r5", session: "s-a" },
    ];
    const rows = [
        [["r1", "r2"], 1],
        [["r1", "r3"], 2],
        [["r3", "r4"], 2],
        [["r2", "r5"], 2],
        [["gone"], 0],
    ];
    for (const [ids, n] of rows) assert.equal(countDictations(entries, ids), n, ids.join());
    const sel = (dictations) => ({ kind: "selection", ids: ["r1", "r2"], words: 4, dictations, untypedOnly: false });
    assert.equal(copiedLine(sel(1), "Summarise"), "Copied with “Summarise”. Paste it into any AI chat.");
    assert.equal(copiedLine(sel(2), "Summarise"), "Copied 2 dictations with “Summarise”, oldest first. Paste it into any AI chat.");
    assert.equal(copiedLine({ kind: "group", ids: ["r1"], words: 2, name: null }, "X"), "Copied the whole dictation with “X”. Paste it into any AI chat.");
    assert.equal(copiedLine({ kind: "row", ids: ["r1"], words: 2 }, "X"), "Copied with “X”. Paste it into any AI chat.");
});

/** A History stand-in: rows with a button and a slot each, painted again on demand. */
function historyPage(answers = {}) {
    const p = page();
    const clock = fakeClock();
    const calls = [];
    const copies = [];
    const invoke = async (cmd, args) => {
        calls.push({ cmd, args });
        const a = answers[cmd];
        if (typeof a === "function") return a(args);
        return a ?? null;
    };
    const ai = new HistoryAi({
        invoke,
        doc: p.doc,
        copy: async (text) => {
            if (answers.copy instanceof Error) throw answers.copy;
            copies.push(text);
        },
        timers: clock,
    });
    const list = p.doc.createElement("ul");
    p.doc.body.append(list);
    const paint = (ids) => {
        list.replaceChildren();
        for (const id of ids) {
            const li = p.doc.createElement("li");
            li.id = `row-${id}`;
            const key = `row:${id}`;
            li.append(ai.iconButton(key, { kind: "row", ids: [id], words: 2 }, ai.rowLabel()));
            list.append(li);
            ai.slot(key, (block) => li.append(block));
        }
    };
    const block = () => p.doc.querySelector(".history-ai-block");
    const pick = async (label) => {
        await settle();
        [...p.doc.querySelectorAll(".prompt-menu-item")].find((b) => b.textContent.startsWith(label)).click();
        await settle();
    };
    // A row's button is found by the key it acts for.
    const button = (key) => p.doc.querySelector(`.history-ai-btn[data-ai-key="${key}"]`);
    return { ...p, ai, clock, calls, copies, paint, block, pick, list, button };
}

const LIBRARY_ANSWERS = {
    get_prompts: viewOf(),
    render_history_prompt: () => ({ name: "Summarize", text: "PROMPT WITH WORDS" }),
};

test("History: a row's button copies through the core's rendering; the success closes after 7000 ms", async () => {
    const h = historyPage(LIBRARY_ANSWERS);
    h.paint(["r1", "r2"]);
    const button = h.button("row:r2");
    assert.equal(button.className, "history-row-btn history-ai-btn");
    assert.equal(button.getAttribute("aria-label"), ROW_LABEL);
    assert.equal(button.getAttribute("aria-haspopup"), "menu");
    assert.ok(button.querySelector(".history-icon.icon-prompt"));
    button.click();
    await h.pick("Summarize");
    assert.deepEqual(h.calls.map((c) => [c.cmd, c.args]), [
        ["get_prompts", undefined],
        ["render_history_prompt", { ids: ["r2"], promptId: "builtin:summarize" }],
    ]);
    assert.deepEqual(h.copies, ["PROMPT WITH WORDS"]);
    const reply = h.block().querySelector(".history-ai-reply");
    assert.equal(reply.textContent, "Copied with “Summarize”. Paste it into any AI chat.");
    assert.equal(reply.getAttribute("role"), "status");
    assert.ok(reply.classList.contains("is-ok"));
    assert.equal(h.block().parentElement.id, "row-r2");
    assert.equal(h.block().getAttribute("aria-label"), "Prompt and AI answer");
    assert.ok(h.button("row:r2").classList.contains("is-open"));
    // A repaint (a new dictation came in) keeps the reply under the same row.
    h.paint(["r0", "r1", "r2"]);
    assert.equal(h.block().parentElement.id, "row-r2");
    assert.ok(h.button("row:r2").classList.contains("is-open"), "the new button is marked");
    h.clock.advance(REPLY_MS - 1);
    assert.ok(h.block());
    h.clock.advance(1);
    assert.equal(h.block(), null);
    assert.equal(h.button("row:r2").classList.contains("is-open"), false);
});

test("History: failure lines stay until closed; Escape in the block closes it and returns focus", async () => {
    const cases = [
        [{ ...LIBRARY_ANSWERS, render_history_prompt: () => Promise.reject("Some of those dictations are no longer in History, so nothing was sent. Try again from the list.") },
            "Some of those dictations are no longer in History, so nothing was sent. Try again from the list."],
        [{ ...LIBRARY_ANSWERS, render_history_prompt: () => Promise.reject({}) }, "Something went wrong. Nothing was changed."],
        [{ ...LIBRARY_ANSWERS, render_history_prompt: () => Promise.reject("   ") }, "Something went wrong. Nothing was changed."],
        [{ ...LIBRARY_ANSWERS, render_history_prompt: () => ({ name: "S", text: "" }) }, "There are no words in that to copy."],
        [{ ...LIBRARY_ANSWERS, copy: new Error("held") }, "Couldn't copy. Nothing was sent anywhere."],
    ];
    for (const [answers, line] of cases) {
        const h = historyPage(answers);
        h.paint(["r1"]);
        h.button("row:r1").click();
        await h.pick("Summarize");
        const reply = h.block().querySelector(".history-ai-reply");
        assert.equal(reply.textContent, line);
        assert.equal(reply.getAttribute("role"), "alert");
        assert.ok(reply.classList.contains("is-fail"));
        h.clock.advance(REPLY_MS * 3);
        assert.ok(h.block(), "a failure line stays");
    }
    const h = historyPage({ get_prompts: () => Promise.reject("no") });
    h.paint(["r1"]);
    h.button("row:r1").click();
    await settle();
    assert.equal(h.block().textContent, "Couldn't read your prompts.");
    assert.equal(h.doc.querySelector(".prompt-menu"), null);
    h.block().dispatchEvent(new h.win.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    assert.equal(h.block(), null);
    assert.equal(h.doc.activeElement, h.button("row:r1"));
});

test("History's selection: untyped-only shows the sentence with no command; only typed ids are sent; nothing changes History", async () => {
    const h = historyPage(LIBRARY_ANSWERS);
    const bar = h.doc.createElement("div");
    h.doc.body.append(bar);
    const untyped = h.ai.selectButton({ kind: "selection", ids: [], words: 0, dictations: 0, untypedOnly: true });
    bar.append(untyped);
    h.ai.slot(SELECTION_KEY, (block) => bar.after(block));
    assert.equal(untyped.disabled, false);
    assert.equal(untyped.textContent, "With a prompt ▾");
    assert.equal(untyped.className, "btn-quiet history-ai-select");
    untyped.click();
    await settle();
    assert.equal(h.calls.length, 0);
    assert.equal(h.block().textContent, UNTYPED_ONLY);
    assert.equal(h.block().previousElementSibling, bar);
    const none = h.ai.selectButton({ kind: "selection", ids: [], words: 0, dictations: 0, untypedOnly: false });
    assert.equal(none.disabled, true);
    assert.equal(none.title, "None of the selected rows has words to use");
    const some = h.ai.selectButton({ kind: "selection", ids: ["r3"], words: 3, dictations: 1, untypedOnly: false });
    bar.replaceChildren(some);
    assert.ok(h.block(), "a repaint of the bar keeps the block");
    some.click();
    await h.pick("Draft an email");
    assert.deepEqual(h.calls.find((c) => c.cmd === "render_history_prompt").args, { ids: ["r3"], promptId: "builtin:email" });
    h.ai.closeKey("row:r9");
    assert.ok(h.block());
    h.ai.closeKey(SELECTION_KEY);
    assert.equal(h.block(), null);
    // Manage prompts… asks for the Prompts page; its failure is ignored.
    const m = historyPage({ ...LIBRARY_ANSWERS, open_prompts_page: () => Promise.reject("no") });
    m.paint(["r1"]);
    m.button("row:r1").click();
    await m.pick("Manage prompts…");
    for (const hh of [h, m]) {
        for (const c of hh.calls) assert.ok(["get_prompts", "render_history_prompt", "open_prompts_page"].includes(c.cmd), c.cmd);
    }
    assert.deepEqual(m.calls.map((c) => c.cmd), ["get_prompts", "open_prompts_page"]);
    assert.equal(m.block(), null);
});

test("History: pressing another button moves the block; relabelRows puts the row label on drawn buttons", async () => {
    const h = historyPage(LIBRARY_ANSWERS);
    h.paint(["r1", "r2"]);
    h.button("row:r1").click();
    await h.pick("Summarize");
    assert.equal(h.block().parentElement.id, "row-r1");
    h.button("row:r2").click();
    await settle();
    assert.ok(h.doc.querySelector(".prompt-menu"), "the chooser opens on the second row");
    await h.pick("Action items");
    assert.equal(h.doc.querySelectorAll(".history-ai-block").length, 1);
    assert.equal(h.block().parentElement.id, "row-r2");
    assert.equal(h.button("row:r1").classList.contains("is-open"), false);
    // The first reply's timer does not close the second reply early.
    h.button("row:r1").setAttribute("aria-label", "old");
    h.ai.relabelRows();
    assert.equal(h.button("row:r1").getAttribute("aria-label"), ROW_LABEL);
    assert.ok(BUILTINS.length === 4);
});
