// The Cleanup, Dictionary and Snippets pages in jsdom against a stand-in
// core: locking until the stored lists are painted, refusals, the History
// hooks and the snippet cards.
import assert from "node:assert/strict";
import { test } from "node:test";

import { BRIDGE_READY_RETRIES } from "../../../../ui/dist/bridge/transforms.js";
import { triggerVariants } from "../../../../ui/dist/base/phrases.js";
import { loadFailedLine, notStartedLine } from "../../../../ui/dist/widgets/list-edit.js";
import { previewOf } from "../../../../ui/dist/features/snippets/page.js";
import { KEEPS, initTransforms, onRuleFromHistory, ruleIsSaved } from "../../../../ui/dist/windows/main-transforms.js";
import { initPunctuationApps, withAdded } from "../../../../ui/dist/features/cleanup/punctuation-apps.js";
import { showSnippet } from "../../../../ui/dist/features/history/dictionary-marks.js";
import { listEmptyState } from "../../../../ui/dist/widgets/list-empty.js";
import { NOT_SAVED_EVENT } from "../../../../ui/dist/features/shell/save-banner.js";
import { fakeBridge, fakeClock, mainWindowDom, recordConsole, settle } from "../../helpers.mjs";
import { DEFAULTS, change, open, settings, type } from "./transforms-fixture.mjs";

test("trigger phrases split at semicolons when there is one, else at commas", () => {
    const cases = [
        ["a, b; c", ["a, b", "c"]],
        ["sig, signature", ["sig", "signature"]],
        ["  one ;; two ; ...", ["one", "two"]],
        ["", []],
        [", ,", []],
        ["née, ça", ["née", "ça"]],
    ];
    for (const [field, want] of cases) assert.deepEqual(triggerVariants(field), want, field);
});

test("a preview collapses white space and stops after 90 characters, counting an emoji as one", () => {
    const face = "\u{1F600}";
    const cases = [
        ["  Best\n\n regards,\tAsha  ", "Best regards, Asha"],
        ["x".repeat(90), "x".repeat(90)],
        ["x".repeat(91), "x".repeat(90) + "…"],
        [face.repeat(90), face.repeat(90)],
        [face.repeat(91), face.repeat(90) + "…"],
        ["ab" + face.repeat(89), "ab" + face.repeat(88) + "…"],
        ["", ""],
    ];
    for (const [expansion, preview] of cases) assert.equal(previewOf(expansion), preview, JSON.stringify(expansion));
});

test("withAdded keeps the stored order and drops names already there, lower-cased", () => {
    assert.deepEqual(withAdded(["Code.exe", "slack.exe"], ["code.EXE", "term.exe", "Term.exe"]), ["Code.exe", "slack.exe", "term.exe"]);
    assert.deepEqual(withAdded([], []), []);
});

test("the empty line shows only once loaded and empty; the items hint with items", () => {
    assert.deepEqual(listEmptyState(false, 0), { empty: false, hint: false });
    assert.deepEqual(listEmptyState(true, 0), { empty: true, hint: false });
    assert.deepEqual(listEmptyState(true, 2), { empty: false, hint: true });
});

test("a failed get_settings keeps everything locked, with Retry load, until a retry succeeds", async () => {
    let fail = true;
    const t = await recordConsole(async () => {});
    void t;
    const p = await open({ get_settings: () => { if (fail) throw "disk said /home/me/x"; return settings({ dictionary: [{ from: "zelm", to: "Zelm" }] }); } });
    const lines = [...p.doc.querySelectorAll(".list-load-error")].map((l) => l.querySelector("span").textContent);
    assert.deepEqual(lines, [loadFailedLine("dictionary rules"), loadFailedLine("snippets")]);
    for (const id of ["dict-add", "snippet-add", "vocab-input", "filler-input", "backtrack-input", "filler-reset", "remove-fillers", "enable-backtrack"])
        assert.equal(p.$(id).disabled, true, id);
    assert.equal(p.$("dict-empty").hidden, true, "no empty line after a failed load");
    assert.equal(p.$("snippet-empty").hidden, true);
    fail = false;
    p.doc.querySelector(".list-load-error button").click();
    await settle();
    assert.equal(p.doc.querySelectorAll(".list-load-error").length, 0);
    assert.equal(p.$("dict-add").disabled, false);
    assert.equal(p.$("remove-fillers").disabled, false);
    assert.equal(p.doc.querySelectorAll(".dict-row").length, 1);
    assert.equal(p.$("snippet-empty").hidden, false, "loaded and empty");
});

test("a list stored as null stays locked while the built-in list is unread", async () => {
    const p = await open({ get_settings: settings({ backtrack_triggers: ["oops"] }), get_transform_defaults: () => { throw "no"; } });
    assert.equal(p.$("filler-input").disabled, true, "null fillers: the built-in list is unknown");
    assert.equal(p.$("filler-reset").disabled, true);
    assert.deepEqual(p.chips("filler-field"), []);
    assert.equal(p.$("backtrack-input").disabled, false, "a stored override is shown and editable");
    assert.deepEqual(p.chips("backtrack-field"), ["oops"]);
    assert.equal(p.$("backtrack-reset").disabled, true, "Reset needs the built-in list");
    type(p.win, p.$("filler-input"), "hmm", "Enter");
    await settle();
    assert.equal(p.calls.filter((c) => c.cmd === "set_filler_words").length, 0);
});

test("the switches stay disabled after a failed get_settings, so neither writes an unread default", async () => {
    const p = await open({ get_settings: () => { throw "x"; } });
    assert.equal(p.$("remove-fillers").disabled, true);
    assert.equal(p.$("enable-backtrack").disabled, true);
    const ok = await open({ get_settings: settings() });
    ok.$("enable-backtrack").checked = true;
    ok.$("enable-backtrack").dispatchEvent(new ok.win.Event("change"));
    await settle();
    assert.deepEqual(ok.calls.find((c) => c.cmd === "set_transform_flags").args, { removeFillers: true, enableBacktrack: true });
});

test("a stored empty filler list shows no chips; Reset shows and sends the built-in list", async () => {
    const p = await open({ get_settings: settings({ filler_words: [] }) });
    assert.deepEqual(p.chips("filler-field"), []);
    assert.deepEqual(p.chips("backtrack-field"), DEFAULTS.backtrack_triggers, "null: the built-in list");
    p.$("filler-reset").click();
    await settle();
    assert.deepEqual(p.chips("filler-field"), DEFAULTS.filler_words);
    assert.deepEqual(p.calls.find((c) => c.cmd === "set_filler_words").args, { words: DEFAULTS.filler_words });
});

test("a refused chip send is repainted from the store only when no later send began", async () => {
    const refusals = [];
    const p = await open({
        get_settings: settings({ filler_words: ["um"] }),
        set_filler_words: () => new Promise((_, reject) => refusals.push(reject)),
    });
    const input = p.$("filler-input");
    type(p.win, input, "like", "Enter");
    type(p.win, input, "so", "Enter");
    assert.deepEqual(p.chips("filler-field"), ["um", "like", "so"]);
    await settle();
    const lines = await recordConsole(async () => {
        refusals[0]("the words: like");
        await settle();
    });
    assert.deepEqual(p.chips("filler-field"), ["um", "like", "so"], "a later send is on its way");
    assert.deepEqual(lines, ["[transforms-ui] set_filler_words was refused"]);
    assert.deepEqual(p.banners, ["That change was not saved, so " + KEEPS.fillers + ". Try again, or restart ZelmApp if it keeps happening."]);
    refusals[1]("no");
    await settle();
    assert.deepEqual(p.chips("filler-field"), ["um"], "the last send refused: the stored list");
});

test("Words to recognise: at 100 the word stays in the input; 64 characters counted as code points", async () => {
    const hundred = Array.from({ length: 100 }, (_, i) => "w" + i);
    const p = await open({ get_settings: settings({}, { vocabulary: hundred }) });
    const input = p.$("vocab-input");
    type(p.win, input, "more", "Enter");
    assert.equal(input.value, "more");
    assert.equal(p.$("vocab-full").hidden, false);
    const emoji = "😀".repeat(70);
    type(p.win, input, emoji);
    assert.equal([...input.value].length, 64);
    assert.equal(input.value.length, 128, "64 code points are 128 UTF-16 units");
});

test("typing in a dictionary row while an earlier send is refused keeps the typed text", async () => {
    const refusals = [];
    const p = await open({
        get_settings: settings({ dictionary: [{ from: "zelm", to: "Zelm" }] }),
        set_dictionary: () => new Promise((_, reject) => refusals.push(reject)),
    });
    const row = p.doc.querySelector(".dict-row");
    change(p.win, row.querySelector(".dict-to"), "ZelmApp");
    type(p.win, row.querySelector(".dict-from"), "zelm app");
    await settle();
    refusals[0]("no");
    await settle();
    assert.equal(p.doc.querySelector(".dict-from").value, "zelm app");
    assert.equal(p.doc.querySelector(".dict-to").value, "ZelmApp");
    assert.deepEqual(p.banners.length, 1);
});

test("a refused dictionary send with no edit since repaints and puts the caret back", async () => {
    const p = await open({
        get_settings: settings({ dictionary: [{ from: "a", to: "A" }, { from: "b", to: "B" }] }),
        set_dictionary: () => { throw "no"; },
    });
    const to = p.doc.querySelectorAll(".dict-to")[1];
    to.focus();
    change(p.win, to, "BEE");
    await settle();
    const again = p.doc.querySelectorAll(".dict-to")[1];
    assert.equal(again.value, "B", "the stored rule");
    assert.equal(p.doc.activeElement, again);
    assert.equal(again.selectionStart, 1);
});

test("rules sent: heard-as trimmed, write-as as typed, empty heard-as and pending rows left out", async () => {
    const p = await open({ get_settings: settings() });
    p.$("dict-add").click();
    const row = p.doc.querySelector(".dict-row");
    assert.equal(p.doc.activeElement, row.querySelector(".dict-from"));
    row.querySelector(".dict-from").value = "  kube  ";
    change(p.win, row.querySelector(".dict-to"), " Kubernetes ");
    await settle();
    assert.deepEqual(p.calls.filter((c) => c.cmd === "set_dictionary").at(-1).args, { rules: [{ from: "kube", to: " Kubernetes " }] });
});

test("a rule from History: refused while locked, reused when waiting, highlighted for 800 ms, dropped on leaving", async () => {
    const locked = await open({ get_settings: () => { throw "x"; } });
    assert.equal(onRuleFromHistory({ heard: "zelm" }), false);
    void locked;
    const p = await open({ get_settings: settings({ dictionary: [{ from: "old", to: "Old" }] }) });
    assert.equal(onRuleFromHistory({ heard: "zelm" }), true);
    assert.equal(onRuleFromHistory({ heard: "zelm", caret: "write" }), true);
    const rows = p.doc.querySelectorAll(".dict-row");
    assert.equal(rows.length, 2, "the same text reuses its row");
    assert.equal(rows[0].querySelector(".dict-from").value, "zelm");
    assert.equal(p.doc.activeElement, rows[0].querySelector(".dict-to"));
    assert.ok(rows[0].classList.contains("rule-flash"));
    p.clock.advance(799);
    assert.ok(rows[0].classList.contains("rule-flash"));
    p.clock.advance(1);
    assert.ok(!rows[0].classList.contains("rule-flash"));
    // A pending rule is not sent while its write-as is empty.
    change(p.win, rows[1].querySelector(".dict-to"), "OLD");
    await settle();
    assert.deepEqual(p.calls.filter((c) => c.cmd === "set_dictionary").at(-1).args, { rules: [{ from: "old", to: "OLD" }] });
    assert.equal(ruleIsSaved("old"), true);
    assert.equal(ruleIsSaved("zelm"), false);
    onRuleFromHistory({ heard: "other" });
    p.doc.querySelector('a[data-target-tab="home"]').click();
    p.pages.pageShown("home");
    assert.equal(p.doc.querySelectorAll(".dict-row").length, 1, "pending rows with no write-as go");
});

test("collapsed cards: three chips, +N more with the rest in its title, a 90-character preview", async () => {
    const long = "Best regards,\n\n   Asha Rao\t" + "x".repeat(120);
    const p = await open({ get_settings: settings({ snippets: [
        { trigger: "a; b; c; d; e", expansion: long },
        { trigger: "", expansion: "" },
    ] }) });
    const cards = p.doc.querySelectorAll(".snippet-card");
    const chipsOf = (card) => [...card.querySelectorAll(".snippet-chips .chip")].map((c) => c.textContent);
    assert.deepEqual(chipsOf(cards[0]), ["a", "b", "c"]);
    const more = cards[0].querySelector(".snippet-more");
    assert.equal(more.textContent, "+2 more");
    assert.equal(more.title, "d, e");
    const preview = cards[0].querySelector(".snippet-preview").textContent;
    assert.equal(preview, previewOf(long));
    assert.equal([...preview].length, 91);
    assert.ok(preview.startsWith("Best regards, Asha Rao x") && preview.endsWith("…"));
    assert.equal(cards[1].querySelector(".snippet-chips").textContent, "No trigger yet");
    assert.equal(cards[1].querySelector(".snippet-preview").textContent, "No expansion yet");
    assert.equal(cards[0].querySelector(".snippet-body").hidden, true);
    cards[0].querySelector(".snippet-summary").click();
    assert.equal(cards[0].querySelector(".snippet-body").hidden, false);
    assert.equal(p.$("snippet-order-hint").hidden, false);
    // A card with an empty trigger is not sent.
    change(p.win, cards[0].querySelector(".snippet-trigger"), "sig");
    await settle();
    assert.deepEqual(p.calls.filter((c) => c.cmd === "set_snippets").at(-1).args, { snippets: [{ trigger: "sig", expansion: long }] });
});

test("a card's fields, made when it is first opened, hold its snippet; sends carry the unopened cards as stored", async () => {
    const stored = [
        { trigger: "sig; signature", expansion: "Best regards,\nAsha" },
        { trigger: "addr", expansion: "1 Main St" },
        { trigger: "reply", expansion: "Thanks!" },
    ];
    const p = await open({ get_settings: settings({ snippets: stored }) });
    const cards = () => [...p.doc.querySelectorAll(".snippet-card")];
    const [, second] = cards();
    second.querySelector(".snippet-summary").click();
    const trigger = second.querySelector(".snippet-trigger"), expansion = second.querySelector(".snippet-expansion");
    assert.equal(trigger.value, "addr");
    assert.equal(expansion.value, "1 Main St");
    assert.equal(trigger.disabled, false);
    change(p.win, expansion, "2 Side St");
    await settle();
    assert.deepEqual(p.calls.filter((c) => c.cmd === "set_snippets").at(-1).args,
        { snippets: [stored[0], { trigger: "addr", expansion: "2 Side St" }, stored[2]] });
    assert.equal(second.querySelector(".snippet-preview").textContent, "2 Side St");
    // Closed and opened again, the card keeps the fields and what was typed in them.
    second.querySelector(".snippet-summary").click();
    assert.equal(second.querySelector(".snippet-body").hidden, true);
    second.querySelector(".snippet-summary").click();
    assert.equal(second.querySelector(".snippet-expansion"), expansion);
    assert.equal(expansion.value, "2 Side St");
    // The History page's snippet links: an unopened card by its stored trigger, an opened one by its field.
    assert.equal(showSnippet(p.$("snippet-rows"), "signature", p.clock), true);
    assert.equal(cards()[0].dataset.expanded, "true");
    assert.equal(cards()[0].querySelector(".snippet-trigger").value, "sig; signature");
    change(p.win, trigger, "address");
    assert.equal(showSnippet(p.$("snippet-rows"), "addr", p.clock), false, "the old trigger is gone");
    assert.equal(showSnippet(p.$("snippet-rows"), "address", p.clock), true);
});

test("a card opened while the built-in lists are still asked for is edited and sent; a refused send reopens it with the stored snippet", async () => {
    let answerDefaults;
    const dom = mainWindowDom();
    const fake = fakeBridge({
        get_settings: settings({ snippets: [{ trigger: "a", expansion: "A" }, { trigger: "b", expansion: "B" }] }),
        get_transform_defaults: () => new Promise((resolve) => { answerDefaults = resolve; }),
        set_snippets: () => { throw "no"; },
    });
    dom.window.__ZELMAPP__ = fake.bridge;
    const banners = [];
    dom.window.addEventListener(NOT_SAVED_EVENT, (e) => banners.push(e.detail));
    const started = initTransforms(dom.window.document, dom.window, fakeClock());
    await settle();
    const p = { win: dom.window, doc: dom.window.document, $: (id) => dom.window.document.getElementById(id), calls: fake.calls, banners };
    assert.equal(p.$("filler-input").disabled, true, "hydration has not ended");
    const card = p.doc.querySelectorAll(".snippet-card")[1];
    card.querySelector(".snippet-summary").click();
    await recordConsole(async () => {
        change(p.win, card.querySelector(".snippet-trigger"), "bee");
        await settle();
    });
    assert.deepEqual(p.calls.filter((c) => c.cmd === "set_snippets").at(-1).args, { snippets: [{ trigger: "a", expansion: "A" }, { trigger: "bee", expansion: "B" }] });
    answerDefaults(DEFAULTS);
    assert.notEqual(await started, null);
    await settle();
    assert.equal(p.$("filler-input").disabled, false);
    const [first, again] = p.doc.querySelectorAll(".snippet-card");
    assert.equal(again.dataset.expanded, "true", "open by position after the repaint");
    assert.equal(again.querySelector(".snippet-body").hidden, false);
    assert.equal(again.querySelector(".snippet-trigger").value, "b", "the stored snippet");
    assert.equal(first.querySelector(".snippet-body").hidden, true);
    assert.equal(p.banners.length, 1);
});

test("texts markup cannot carry as they are are shown and sent as their fields hold them", async () => {
    const texts = ["plain", '<b>bold</b> & "quoted" \'x\'', "</div><input value=x>", "nul\0inside", "cr\rinside", "crlf\r\nand lf\n",
        "lone \uD800 high", "lone \uDC00 low", "😀 emoji", "  spaced  "];
    const trigger = (t) => `${t}; two; three; four`;
    const p = await open({ get_settings: settings({
        dictionary: texts.map((t) => ({ from: t, to: t })),
        snippets: texts.map((t) => ({ trigger: trigger(t), expansion: t })),
    }) });
    const asField = (t) => { const i = p.doc.createElement("input"); i.value = t; return i.value; };
    const asArea = (t) => { const a = p.doc.createElement("textarea"); a.value = t; return a.value; };
    const rows = [...p.doc.querySelectorAll(".dict-row")];
    assert.equal(rows.length, texts.length);
    texts.forEach((t, i) => {
        assert.equal(rows[i].querySelector(".dict-from").value, asField(t), JSON.stringify(t));
        assert.equal(rows[i].querySelector(".dict-to").value, asField(t), JSON.stringify(t));
    });
    const cards = [...p.doc.querySelectorAll(".snippet-card")];
    assert.equal(cards.length, texts.length);
    assert.equal(cards[1].querySelector(".snippet-chips .chip").textContent, '<b>bold</b> & "quoted" \'x\'');
    // Removing the first of each list sends the others, none of them opened.
    rows[0].querySelector(".dict-remove").click();
    cards[0].querySelector(".snippet-remove").click();
    await settle();
    const rest = texts.slice(1);
    assert.deepEqual(p.calls.filter((c) => c.cmd === "set_dictionary").at(-1).args.rules, rest.map((t) => ({ from: asField(t).trim(), to: asField(t) })));
    assert.deepEqual(p.calls.filter((c) => c.cmd === "set_snippets").at(-1).args.snippets, rest.map((t) => ({ trigger: asField(trigger(t)), expansion: asArea(t) })));
    // The summaries drawn at load are the ones an edit draws from the fields.
    cards.slice(1).forEach((c, i) => {
        const atLoad = c.querySelector(".snippet-summary").innerHTML;
        c.querySelector(".snippet-summary").click();
        assert.equal(c.querySelector(".snippet-trigger").value, asField(trigger(rest[i])), JSON.stringify(rest[i]));
        assert.equal(c.querySelector(".snippet-expansion").value, asArea(rest[i]), JSON.stringify(rest[i]));
        c.querySelector(".snippet-trigger").dispatchEvent(new p.win.Event("input", { bubbles: true }));
        assert.equal(c.querySelector(".snippet-summary").innerHTML, atLoad, JSON.stringify(rest[i]));
    });
});

test("+ Add on Snippets opens a new card at the top with the caret in its trigger", async () => {
    const p = await open({ get_settings: settings({ snippets: [{ trigger: "x", expansion: "y" }] }) });
    assert.equal(p.$("snippet-empty").hidden, true);
    p.$("snippet-add").click();
    const first = p.doc.querySelector(".snippet-card");
    assert.ok(first.classList.contains("open"));
    assert.equal(p.doc.activeElement, first.querySelector(".snippet-trigger"));
});

test("without the page API the lists say so after 20 tries, 100 ms apart", async () => {
    const dom = mainWindowDom();
    const clock = fakeClock();
    const lines = await recordConsole(async () => {
        const started = initTransforms(dom.window.document, dom.window, clock);
        clock.advance(100 * (BRIDGE_READY_RETRIES - 1));
        await settle();
        assert.equal(dom.window.document.querySelectorAll(".list-load-error").length, 0);
        clock.advance(100);
        assert.equal(await started, null);
    });
    assert.deepEqual([...dom.window.document.querySelectorAll(".list-load-error")].map((l) => l.textContent),
        [notStartedLine("dictionary rules"), notStartedLine("snippets")]);
    assert.deepEqual(lines, ["[transforms-ui] the page API never appeared"]);
});

test("the page API found on a later try hydrates as usual", async () => {
    const dom = mainWindowDom();
    const clock = fakeClock();
    const fake = fakeBridge({ get_settings: settings(), get_transform_defaults: DEFAULTS });
    const started = initTransforms(dom.window.document, dom.window, clock);
    clock.advance(500);
    dom.window.__ZELMAPP__ = fake.bridge;
    clock.advance(100);
    assert.notEqual(await started, null);
    assert.equal(dom.window.document.getElementById("dict-add").disabled, false);
});

test("the stored lists are asked for and unlocked without waiting for the quick-settings listener", async () => {
    const dom = mainWindowDom();
    const fake = fakeBridge({ get_settings: settings({ dictionary: [{ from: "zelm", to: "Zelm" }] }), get_transform_defaults: DEFAULTS });
    let registered = () => undefined;
    fake.bridge.listen = () => new Promise((resolve) => { registered = () => resolve(() => undefined); });
    dom.window.__ZELMAPP__ = fake.bridge;
    const started = initTransforms(dom.window.document, dom.window, fakeClock());
    await settle();
    assert.equal(dom.window.document.querySelectorAll(".dict-row").length, 1);
    assert.equal(dom.window.document.getElementById("dict-add").disabled, false);
    registered();
    assert.notEqual(await started, null);
});

test("+ Add app with nothing dictated yet shows None yet and the choose link; a pick is added ticked", async () => {
    const dom = mainWindowDom();
    const fake = fakeBridge({
        get_settings: settings({}, { no_punctuation_apps: ["Code.exe"] }),
        get_app_choices: { can_detect: false, recent: [] },
        pick_app: "term.exe",
        set_no_punctuation_apps: (args) => args.apps,
    });
    dom.window.__ZELMAPP__ = fake.bridge;
    const doc = dom.window.document;
    assert.equal(doc.getElementById("no-punct-add").disabled, true, "disabled until painted");
    await initPunctuationApps(doc, dom.window, fakeClock());
    assert.equal(doc.getElementById("no-punct-add").disabled, false);
    doc.getElementById("no-punct-add").click();
    await settle();
    assert.equal(doc.getElementById("no-punct-picker").hidden, false);
    assert.equal(doc.getElementById("no-punct-recent-empty").hidden, false);
    assert.equal(doc.getElementById("no-punct-platform").hidden, false, "can_detect false: the platform note");
    doc.getElementById("no-punct-choose").click();
    await settle();
    const box = doc.querySelector("#no-punct-recent input");
    assert.equal(box.value, "term.exe");
    assert.equal(box.checked, true);
    doc.getElementById("no-punct-confirm").click();
    await settle();
    assert.deepEqual(fake.calls.find((c) => c.cmd === "set_no_punctuation_apps").args, { apps: ["Code.exe", "term.exe"] });
    assert.deepEqual([...doc.querySelectorAll("#no-punct-apps .chip-text")].map((c) => c.textContent), ["Code.exe", "term.exe"]);
});

test("a recent app already stored is ticked, disabled and marked", async () => {
    const dom = mainWindowDom();
    const fake = fakeBridge({
        get_settings: settings({}, { no_punctuation_apps: ["code.exe"] }),
        get_app_choices: { can_detect: true, recent: ["Code.exe", "slack.exe"] },
    });
    dom.window.__ZELMAPP__ = fake.bridge;
    const doc = dom.window.document;
    await initPunctuationApps(doc, dom.window, fakeClock());
    doc.getElementById("no-punct-add").click();
    await settle();
    const rows = [...doc.querySelectorAll(".no-punct-row")];
    assert.deepEqual(rows.map((r) => r.textContent), ["Code.exe (already added)", "slack.exe"]);
    assert.equal(rows[0].querySelector("input").disabled, true);
    assert.equal(rows[0].querySelector("input").checked, true);
    assert.equal(doc.getElementById("no-punct-platform").hidden, true);
});
