// The prompts module's helpers and wrappers, and the Prompts card in jsdom
// against a stand-in library.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
    NOT_READY_SENTENCE,
    charCount,
    copyName,
    customPrompts,
    draftProblem,
    hasPlaceholder,
    loadPrompts,
    moveBy,
    moveTo,
    newPromptId,
    renderPrompt,
    savePromptOrder,
    savePrompts,
} from "../../../../ui/dist/bridge/prompts.js";
import { isBuiltinView, setAsideSentence } from "../../../../ui/dist/features/prompts/card.js";
import { recordConsole, settle } from "../../helpers.mjs";
import { BUILTINS, openCard, viewOf } from "./prompts-fixture.mjs";

const MINE = { id: "p-mine", name: "Mine", body: "Mine: {{note}}" };
const SMALL = viewOf({ custom: [MINE], limits: { max_prompts: 3, max_name_chars: 10, max_body_chars: 20 } });
const FULL = viewOf({
    custom: [MINE, { id: "p-2", name: "Two", body: "b" }, { id: "p-3", name: "Three", body: "b" }],
    limits: { max_prompts: 3, max_name_chars: 10, max_body_chars: 20 },
});

test("draftProblem: the first rule broken, with numbers from the library's limits", () => {
    const emoji = (n) => "😀".repeat(n);
    const rows = [
        [{ name: "  ", body: "x" }, SMALL, null, "Give the prompt a name."],
        [{ name: "a\nb", body: "x" }, SMALL, null, "Keep the name on one line."],
        [{ name: "Mine\n", body: "x" }, SMALL, "p-mine", null],
        [{ name: "abcdefghijk", body: "x" }, SMALL, null, "Keep the name to 10 characters or fewer."],
        [{ name: emoji(10), body: "x" }, SMALL, null, null],
        [{ name: "summarize", body: "x" }, SMALL, null, "Another prompt already has that name."],
        [{ name: " MINE ", body: "x" }, SMALL, null, "Another prompt already has that name."],
        [{ name: "Mine", body: "x" }, SMALL, "p-mine", null],
        [{ name: "New", body: " \n" }, SMALL, null, "Write the prompt before saving it."],
        [{ name: "New", body: "x".repeat(21) }, SMALL, null, "Keep the prompt to 20 characters or fewer."],
        [{ name: "New", body: "x".repeat(20) }, SMALL, null, null],
        [{ name: "Four", body: "x" }, FULL, null, "You can keep up to 3 prompts of your own."],
        [{ name: "Two", body: "x" }, FULL, "p-2", null],
        // Name problems come before the count; the body limit is grouped by the locale.
        [{ name: "", body: "x" }, FULL, null, "Give the prompt a name."],
        [{ name: "Long", body: "x".repeat(8001) }, viewOf(), null, `Keep the prompt to ${(8000).toLocaleString()} characters or fewer.`],
    ];
    for (const [draft, library, editing, want] of rows) {
        assert.equal(draftProblem(draft, library, editing), want, JSON.stringify({ draft: draft.name, editing }));
    }
});

test("copyName, newPromptId, charCount, hasPlaceholder", () => {
    const taken = viewOf({ custom: [{ id: "p-c", name: "Summarize (copy)", body: "b" }] });
    assert.equal(copyName("Summarize", taken), "Summarize (copy 2)");
    assert.equal(copyName("Draft an email", taken), "Draft an email (copy)");
    assert.equal(copyName("  Summarize ", viewOf()), "Summarize (copy)");
    assert.equal(newPromptId(() => "12ab-CD:ef/gh"), "p-12ab-CDefgh");
    assert.match(newPromptId(), /^p-[A-Za-z0-9-]+$/);
    assert.equal(charCount("😀a😀"), 3);
    assert.equal(hasPlaceholder("x {{note}} y", viewOf()), true);
    assert.equal(hasPlaceholder("x {note} y", viewOf()), false);
    assert.deepEqual(customPrompts(viewOf({ custom: [MINE] })), [MINE]);
});

test("moveTo and moveBy: one id moved, or null", () => {
    const ids = ["a", "b", "c"];
    const rows = [
        [moveTo(ids, 0, 2), ["b", "c", "a"]],
        [moveTo(ids, 2, 0), ["c", "a", "b"]],
        [moveTo(ids, 1, 1), null],
        [moveTo(ids, -1, 1), null],
        [moveTo(ids, 0, 3), null],
        [moveBy(ids, "a", -1), null],
        [moveBy(ids, "c", 1), null],
        [moveBy(ids, "b", -1), ["b", "a", "c"]],
        [moveBy(ids, "z", 1), null],
    ];
    for (const [got, want] of rows) assert.deepEqual(got, want);
    assert.deepEqual(ids, ["a", "b", "c"], "the list given is not changed");
});

test("the wrappers send exactly the argument objects the core reads, and reject without a bridge", async () => {
    const sent = [];
    const send = async (cmd, args) => {
        sent.push([cmd, args]);
        return null;
    };
    await savePrompts([{ id: "p-1", name: "N", body: "B", extra: 1 }], null, send);
    await renderPrompt(null, "body", undefined, send);
    await renderPrompt("p-1", "body", "T", send);
    await savePromptOrder(["a", "b"], send);
    await loadPrompts(send);
    assert.deepEqual(sent, [
        ["set_prompts", { custom: [{ id: "p-1", name: "N", body: "B" }], defaultId: null }],
        ["render_prompt", { promptId: null, body: "body", title: null }],
        ["render_prompt", { promptId: "p-1", body: "body", title: "T" }],
        ["set_prompt_order", { order: ["a", "b"] }],
        ["get_prompts", undefined],
    ]);
    assert.equal(JSON.stringify(sent[1][1]), '{"promptId":null,"body":"body","title":null}');
    await assert.rejects(loadPrompts(), (e) => e === NOT_READY_SENTENCE);
    await assert.rejects(renderPrompt(null, "x"), (e) => e === "ZelmApp isn't ready yet. Please try again.");
});

test("setAsideSentence for 0, 1 and 2", () => {
    assert.equal(setAsideSentence(0), "");
    assert.match(setAsideSentence(1), /^One prompt .* set it aside\. It is still in the file, unchanged\. "Reset to built-in prompts" removes it\.$/);
    assert.match(setAsideSentence(2), /^2 prompts .* set them aside\. They are still in the file, unchanged\. "Reset to built-in prompts" removes them\.$/);
});

test("the card lists every prompt in the user's order with its tags, and the set-aside line", async () => {
    const { names, row, $ } = await openCard({ custom: [MINE], order: ["p-mine", "builtin:email"], defaultId: "p-mine", setAside: 2 });
    assert.deepEqual(names(), ["Mine", "Draft an email", "Summarize", "Action items", "Clean up my writing"]);
    const mine = row("Mine");
    assert.ok(mine.classList.contains("is-default"));
    assert.equal(mine.dataset.id, "p-mine");
    assert.deepEqual([...mine.querySelectorAll(".prompt-tag")].map((t) => t.textContent), ["Default", "Yours"]);
    assert.deepEqual([...mine.querySelectorAll("button")].map((b) => b.textContent), ["Edit", "↑", "↓"]);
    assert.deepEqual([...row("Summarize").querySelectorAll("button")].map((b) => b.textContent), ["Make default", "Show", "Duplicate", "↑", "↓"]);
    assert.equal(mine.querySelector(".prompt-grip").getAttribute("aria-hidden"), "true");
    assert.equal(mine.querySelector("button[aria-label='Move Mine up']").disabled, true);
    assert.equal($("prompts-set-aside").hidden, false);
    assert.match($("prompts-set-aside").textContent, /^2 prompts/);
});

test("Reset is off only when the view is the built-in view", async () => {
    const rows = [
        [{}, true],
        [{ setAside: 1 }, false],
        [{ custom: [MINE] }, false],
        [{ defaultId: "builtin:email" }, false],
        // The built-ins reordered and the new first one made default: a reset changes both.
        [{ order: ["builtin:email"], defaultId: "builtin:email" }, false],
        [{ order: ["builtin:action-items"] }, false],
        [{ order: BUILTINS.map((b) => b.id) }, true],
    ];
    for (const [store, off] of rows) {
        const { $ } = await openCard(store);
        assert.equal($("prompts-reset").disabled, off, JSON.stringify(store));
        assert.equal(isBuiltinView(viewOf(store)), off);
    }
});

test("Reset is two presses; a press elsewhere disarms it", async () => {
    const { $, press, lib, names } = await openCard({ custom: [MINE] });
    const reset = $("prompts-reset");
    await press(reset);
    assert.equal(reset.textContent, "Remove your prompts? Click again");
    assert.ok(reset.classList.contains("is-armed"));
    await press($("prompts-status"));
    assert.equal(reset.textContent, "Reset to built-in prompts");
    assert.equal(lib.writes().length, 0);
    await press(reset);
    await press(reset);
    assert.deepEqual(lib.writes().map((c) => c.cmd), ["reset_prompts"]);
    assert.equal($("prompts-status").textContent, "Back to the built-in prompts.");
    assert.deepEqual(names(), BUILTINS.map((b) => b.name));
    assert.equal(reset.disabled, true);
});

test("Make default writes the own prompts unchanged and says what Copy with prompt uses", async () => {
    const { row, button, press, lib, $ } = await openCard({ custom: [MINE] });
    await press(button(row("Draft an email"), "Make default"));
    assert.deepEqual(lib.writes()[0].args, { custom: [MINE], defaultId: "builtin:email" });
    assert.equal($("prompts-status").textContent, '"Copy with prompt" now uses Draft an email.');
    assert.ok(row("Draft an email").classList.contains("is-default"));
});

test("a new prompt is added with a fresh id, at the end; Show and Duplicate work in place", async () => {
    const { $, press, type, editor, lib, names, row, button } = await openCard({}, { random: () => "12ab-CD:ef/gh" });
    await press(button(row("Action items"), "Show"));
    assert.equal(row("Action items").querySelector(".prompt-text").textContent, BUILTINS[1].body);
    assert.equal(button(row("Action items"), "Hide").getAttribute("aria-expanded"), "true");
    await press($("prompts-add"));
    assert.equal($("prompts-add").disabled, true);
    const ed = editor();
    assert.equal(ed.ownerDocument.activeElement, ed.querySelector("input"));
    assert.equal(ed.querySelector("input").getAttribute("maxlength"), null);
    type(ed.querySelector("input"), "  Standup  ");
    type(ed.querySelector("textarea"), "Notes: {{note}}");
    assert.match(ed.querySelector(".prompt-editor-hint").textContent, /^Your note goes where \{\{note\}\} is\. Insert \{\{note\}\} 15 \/ 8,000 characters$/);
    await press(button(ed, "Save prompt"));
    assert.deepEqual(lib.writes()[0].args, { custom: [{ id: "p-12ab-CDefgh", name: "Standup", body: "Notes: {{note}}" }], defaultId: "builtin:summarize" });
    assert.equal($("prompts-status").textContent, "Prompt added.");
    assert.equal(names().at(-1), "Standup");
    assert.ok(row("Action items").querySelector(".prompt-text"), "a shown text survives the repaint");
    await press(button(row("Summarize"), "Duplicate"));
    assert.equal(editor().querySelector("input").value, "Summarize (copy)");
    assert.equal(editor().querySelector("textarea").value, BUILTINS[0].body);
});

test("a new editor with its problem line never sits under the last save's \"Prompt added.\"", async () => {
    let ids = 0;
    const { $, press, type, editor, button, row } = await openCard({}, { random: () => `id${(ids += 1)}` });
    await press($("prompts-add"));
    type(editor().querySelector("input"), "Standup");
    type(editor().querySelector("textarea"), "Notes: {{note}}");
    await press(button(editor(), "Save prompt"));
    assert.equal($("prompts-status").textContent, "Prompt added.");
    await press($("prompts-add"));
    assert.notEqual(editor().querySelector(".prompt-problem").textContent, "", "an empty draft has a problem");
    assert.equal($("prompts-status").textContent, "");
    // The same for an editor opened on a prompt of the list.
    type(editor().querySelector("input"), "Retro");
    type(editor().querySelector("textarea"), "Retro: {{note}}");
    await press(button(editor(), "Save prompt"));
    assert.equal($("prompts-status").textContent, "Prompt added.");
    await press(button(row("Standup"), "Edit"));
    type(editor().querySelector("input"), "Retro");
    assert.notEqual(editor().querySelector(".prompt-problem").textContent, "");
    assert.equal($("prompts-status").textContent, "");
});

test("Insert {{note}} replaces the selection and leaves the caret after it", async () => {
    const { $, press, type, editor, button } = await openCard();
    await press($("prompts-add"));
    const area = editor().querySelector("textarea");
    type(area, "Sum up THIS please");
    area.setSelectionRange(7, 11);
    await press(button(editor(), "Insert {{note}}"));
    assert.equal(area.value, "Sum up {{note}} please");
    assert.equal(area.selectionStart, 15);
    assert.equal(area.ownerDocument.activeElement, area);
});

test("the editor keeps what was typed, its selection and an armed Delete across a repaint from Make default", async () => {
    const { press, type, editor, row, button, lib, doc, card } = await openCard({ custom: [MINE] });
    await press(button(row("Mine"), "Edit"));
    const name = editor().querySelector("input");
    type(name, "Mine renamed");
    type(editor().querySelector("textarea"), "New words {{note}}");
    // Make default on another row, pressed without moving the focus (as WebKit does).
    name.focus();
    name.setSelectionRange(2, 6);
    button(row("Action items"), "Make default").click();
    await settle();
    assert.equal(lib.writes()[0].args.defaultId, "builtin:action-items");
    assert.ok(row("Action items").classList.contains("is-default"), "repainted from the answer");
    const ed = editor();
    assert.notEqual(ed.querySelector("input"), name, "the editor was drawn again");
    assert.equal(ed.querySelector("input").value, "Mine renamed");
    assert.equal(ed.querySelector("textarea").value, "New words {{note}}");
    assert.equal(doc.activeElement, ed.querySelector("input"));
    assert.deepEqual([ed.querySelector("input").selectionStart, ed.querySelector("input").selectionEnd], [2, 6]);
    // An armed Delete stays armed through a repaint too.
    button(ed, "Delete").click();
    assert.ok(button(editor(), "Delete? Click again"));
    card.paint();
    assert.ok(button(editor(), "Delete? Click again"));
    await press(button(editor(), "Save prompt"));
    assert.deepEqual(lib.store.custom, [{ id: "p-mine", name: "Mine renamed", body: "New words {{note}}" }]);
    assert.equal(lib.store.defaultId, "builtin:action-items");
});

test("a name of 80 emoji is saved; 81 is stopped by the problem line", async () => {
    const { $, press, type, editor, button, lib } = await openCard();
    await press($("prompts-add"));
    type(editor().querySelector("textarea"), "Body");
    type(editor().querySelector("input"), "😀".repeat(81));
    assert.equal(editor().querySelector(".prompt-problem").textContent, "Keep the name to 80 characters or fewer.");
    assert.equal(button(editor(), "Save prompt").disabled, true);
    type(editor().querySelector("input"), "😀".repeat(80));
    assert.equal(editor().querySelector(".prompt-problem").textContent, "");
    assert.equal(button(editor(), "Save prompt").disabled, false);
    await press(button(editor(), "Save prompt"));
    assert.equal(lib.store.custom[0].name, "😀".repeat(80));
});

test("Delete is two presses; deleting the default sends defaultId null and Summarize is the default again", async () => {
    const { press, editor, row, button, lib, $ } = await openCard({ custom: [MINE], defaultId: "p-mine" });
    await press(button(row("Mine"), "Edit"));
    await press(button(editor(), "Delete"));
    assert.equal(lib.writes().length, 0);
    await press($("prompts-status"));
    assert.ok(button(editor(), "Delete"), "a press elsewhere disarms it");
    await press(button(editor(), "Delete"));
    await press(button(editor(), "Delete? Click again"));
    assert.deepEqual(lib.writes()[0].args, { custom: [], defaultId: null });
    assert.equal($("prompts-status").textContent, "Prompt deleted.");
    assert.equal(editor(), null);
    assert.ok(row("Summarize").classList.contains("is-default"));
});

test("a refused save opens the editor again on what was typed, with the core's sentence", async () => {
    const { press, type, editor, row, button, lib, $, names } = await openCard({ custom: [MINE] });
    lib.refuse.set_prompts = "\u201CMine 2\u201D: Another prompt already has that name.";
    await press(button(row("Mine"), "Edit"));
    type(editor().querySelector("input"), "Mine 2");
    await press(button(editor(), "Save prompt"));
    assert.equal($("prompts-status").textContent, "\u201CMine 2\u201D: Another prompt already has that name.");
    assert.equal(editor().dataset.id, "p-mine");
    assert.equal(editor().querySelector("input").value, "Mine 2");
    assert.deepEqual(lib.store.custom, [MINE], "nothing drawn or stored as saved");
    // A new prompt comes back as a new prompt, seeded with the draft.
    await press(button(editor(), "Cancel"));
    lib.refuse.set_prompts = { not: "a sentence" };
    await press($("prompts-add"));
    type(editor().querySelector("input"), "Fresh");
    type(editor().querySelector("textarea"), "Words");
    await press(button(editor(), "Save prompt"));
    assert.equal($("prompts-status").textContent, "Couldn't save your prompts.");
    assert.equal(editor().dataset.id, undefined);
    assert.equal(editor().querySelector("input").value, "Fresh");
    assert.equal(names().at(-1), "(editor)");
});

test("arrows: a move writes every id in the new order; off the ends nothing is written; focus stays on the arrow", async () => {
    const { row, button, press, lib, $, doc } = await openCard({ custom: [MINE] });
    await press(button(row("Summarize"), "↑"));
    assert.equal(lib.writes().length, 0);
    const down = row("Summarize").querySelector("button[aria-label='Move Summarize down']");
    down.focus();
    await press(down);
    assert.deepEqual(lib.writes()[0].args, { order: ["builtin:action-items", "builtin:summarize", "builtin:clean-up", "builtin:email", "p-mine"] });
    assert.equal($("prompts-status").textContent, "Summarize moved down.");
    assert.equal(doc.activeElement.getAttribute("aria-label"), "Move Summarize down");
    // At the end, the focus goes to the other arrow.
    const mineUp = row("Mine").querySelector("button[aria-label='Move Mine up']");
    await press(row("Clean up my writing").querySelector("button[aria-label='Move Clean up my writing down']"));
    await press(row("Clean up my writing").querySelector("button[aria-label='Move Clean up my writing down']"));
    assert.equal(doc.activeElement.getAttribute("aria-label"), "Move Clean up my writing up");
    void mineUp;
});

function stubRows(list) {
    // jsdom has no layout: each row is 40 px tall, in list order.
    for (const li of list.children) {
        li.getBoundingClientRect = () => {
            const i = [...list.children].indexOf(li);
            return { top: i * 40, height: 40, bottom: i * 40 + 40, left: 0, right: 600, width: 600 };
        };
    }
}

async function drag(ctx, name, toY) {
    const { win, row, $ } = ctx;
    stubRows($("prompts-list"));
    const grip = row(name).querySelector(".prompt-grip");
    const ev = (type, y) => new win.PointerEvent(type, { bubbles: true, button: 0, pointerId: 7, clientY: y });
    grip.dispatchEvent(ev("pointerdown", 0));
    assert.ok(row(name).classList.contains("is-dragging"));
    grip.dispatchEvent(ev("pointermove", toY));
    grip.dispatchEvent(ev("pointerup", toY));
    await settle();
}

test("a drag by the grip writes the new order; a drop where it started writes nothing", async () => {
    const ctx = await openCard({ custom: [MINE] });
    await drag(ctx, "Summarize", 5);
    assert.equal(ctx.lib.writes().length, 0);
    assert.deepEqual(ctx.names(), ["Summarize", "Action items", "Clean up my writing", "Draft an email", "Mine"]);
    await drag(ctx, "Mine", 45);
    assert.deepEqual(ctx.lib.writes()[0].args.order, ["builtin:summarize", "p-mine", "builtin:action-items", "builtin:clean-up", "builtin:email"]);
    assert.equal(ctx.$("prompts-status").textContent, "Mine moved.");
    assert.deepEqual(ctx.names(), ["Summarize", "Mine", "Action items", "Clean up my writing", "Draft an email"]);
});

test("a drag ends however its release comes: heard only by the document, or by a mouse move with no button held; the next drag is taken", async () => {
    for (const release of ["elsewhere", "a move without the button"]) {
        const ctx = await openCard({ custom: [MINE] });
        const { win, doc, row, $ } = ctx;
        const ev = (type, y, buttons) => new win.PointerEvent(type, { bubbles: true, button: 0, buttons, pointerId: 7, pointerType: "mouse", clientY: y });
        stubRows($("prompts-list"));
        const grip = row("Mine").querySelector(".prompt-grip");
        grip.dispatchEvent(ev("pointerdown", 170, 1));
        grip.dispatchEvent(ev("pointermove", 45, 1));
        // The grip lost its capture without a word: the release lands on what is under the pointer.
        if (release === "elsewhere") row("Action items").dispatchEvent(ev("pointerup", 45, 0));
        else doc.body.dispatchEvent(ev("pointermove", 45, 0));
        await settle();
        assert.deepEqual(ctx.lib.writes()[0]?.args.order, ["builtin:summarize", "p-mine", "builtin:action-items", "builtin:clean-up", "builtin:email"], release);
        assert.equal($("prompts-status").textContent, "Mine moved.", release);
        assert.equal($("prompts-list").querySelector(".is-dragging"), null, release);
        await drag(ctx, "Mine", 5);
        assert.deepEqual(ctx.names(), ["Mine", "Summarize", "Action items", "Clean up my writing", "Draft an email"], release);
    }
});

test("a refused order write redraws the stored order, not the dropped one", async () => {
    const ctx = await openCard({ custom: [MINE] });
    ctx.lib.refuse.set_prompt_order = "no";
    const lines = await recordConsole(() => drag(ctx, "Draft an email", 5));
    assert.deepEqual(ctx.names(), ["Summarize", "Action items", "Clean up my writing", "Draft an email", "Mine"]);
    assert.equal(ctx.$("prompts-status").textContent, "Couldn't save the order of your prompts.");
    assert.deepEqual(lines, ["[prompts-ui] the order was refused"]);
});

test("while the editor is open the arrows and the drag are off", async () => {
    const ctx = await openCard({ custom: [MINE] });
    await ctx.press(ctx.$("prompts-add"));
    const li = ctx.row("Action items");
    assert.ok([...li.querySelectorAll(".prompt-arrow")].every((b) => b.disabled));
    assert.ok(li.querySelector(".prompt-grip").classList.contains("is-off"));
    stubRows(ctx.$("prompts-list"));
    li.querySelector(".prompt-grip").dispatchEvent(new ctx.win.PointerEvent("pointerdown", { bubbles: true, button: 0, pointerId: 1 }));
    assert.equal(li.classList.contains("is-dragging"), false);
});

test("a failed read says so with a fixed console line; a focus reads again only while the editor is closed", async () => {
    let lines;
    let ctx;
    lines = await recordConsole(async () => {
        const { setupPromptsCard } = await import("../../../../ui/dist/features/prompts/card.js");
        const { mainWindowDom } = await import("../../helpers.mjs");
        const dom = mainWindowDom();
        const card = setupPromptsCard({ doc: dom.window.document, win: dom.window, invoke: async () => Promise.reject(new Error("C:\\secret")) });
        await card.ready;
        assert.equal(dom.window.document.getElementById("prompts-status").textContent, "Couldn't read your prompts.");
    });
    assert.deepEqual(lines, ["[prompts-ui] could not read the prompts"]);
    ctx = await openCard();
    const reads = () => ctx.lib.calls.filter((c) => c.cmd === "get_prompts").length;
    ctx.win.dispatchEvent(new ctx.win.Event("focus"));
    await settle();
    assert.equal(reads(), 2);
    await ctx.press(ctx.$("prompts-add"));
    ctx.win.dispatchEvent(new ctx.win.Event("focus"));
    await settle();
    assert.equal(reads(), 2);
});

test("a name that looks like markup is drawn as text", async () => {
    const evil = { id: "p-x", name: "<img src=x onerror=alert(1)>", body: "b" };
    const { row, $ } = await openCard({ custom: [evil] });
    assert.ok(row(evil.name));
    assert.equal($("prompts-list").querySelector("img"), null);
});
