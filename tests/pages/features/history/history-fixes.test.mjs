// What Cleanup did to a History row, wired into the real main-window markup in
// jsdom with the real Dictionary and Snippets editors over a stand-in core: the
// fix strip, the marks and the pages they open, Back to History, and Make a rule.
import assert from "node:assert/strict";
import { test } from "node:test";

import { deleteResultText } from "../../../../ui/dist/base/selection.js";
import { DICTIONARY_NOT_OPENED, HistoryFixes } from "../../../../ui/dist/features/history/fixes.js";
import { defaultHooks, HistoryPage } from "../../../../ui/dist/features/history/page.js";
import { pageShown } from "../../../../ui/dist/features/shell/navigation.js";
import { makeRuleFace } from "../../../../ui/dist/base/rule-from-history.js";
import { initTransforms } from "../../../../ui/dist/windows/main-transforms.js";
import { fakeBridge, fakeClock, mainWindowDom, settle } from "../../helpers.mjs";
import { markedRow } from "./marked-row.mjs";

const T = Date.now();
const ACME = markedRow(T - 900_000, "r-acme");
const PLAIN = { type: "transcription", id: "r-plain", text: "Please ping the Kubernetes people", timestamp_ms: T - 800_000 };
const NINE = { type: "transcription", id: "r-nine", text: "one two three four five six seven eight nine.", timestamp_ms: T - 700_000 };
const ERROR = { type: "error", id: "r-err", text: "Acme broke", timestamp_ms: T - 600_000, fixes: { corrections: [{ from: "a", to: "Acme", count: 1 }], marks: [{ start: 0, end: 4, pair: 0 }] } };
// Newer rows that a search for "invoice" also keeps, so the Acme row lies below the first window.
const FILLER = Array.from({ length: 250 }, (_, i) => ({ type: "transcription", id: `f${i}`, text: `invoice number ${i}`, timestamp_ms: T - 500_000 + i * 1000 }));

const STORED = {
    vocabulary: [],
    spoken_punctuation: false,
    punctuation: true,
    no_punctuation_apps: [],
    transforms: {
        remove_fillers: true,
        enable_backtrack: false,
        filler_words: null,
        backtrack_triggers: null,
        dictionary: [{ from: "other", to: "Other" }, { from: "acne, akme", to: "Acme" }],
        snippets: [{ trigger: "hello there", expansion: "Hi!" }, { trigger: "sig; signature", expansion: "Best, Jo" }],
    },
};

async function wired({ rows = [ACME, PLAIN, NINE, ERROR], answers = {} } = {}) {
    const dom = mainWindowDom();
    const win = dom.window;
    const doc = win.document;
    const fake = fakeBridge({
        get_history: () => rows,
        get_history_recordings: [],
        get_history_heard: [],
        get_settings: STORED,
        get_transform_defaults: { filler_words: [], backtrack_triggers: [] },
        ...answers,
    });
    win.__ZELMAPP__ = fake.bridge;
    const clock = fakeClock();
    const timers = { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: () => Date.now() };
    const show = (tab) => {
        for (const p of doc.querySelectorAll(".tab-page")) p.classList.toggle("active", p.id === `${tab}-page`);
    };
    show("history");
    const page = new HistoryPage(doc, fake.bridge, defaultHooks(doc), timers);
    const listeners = [];
    const shell = {
        refuse: false,
        navigate(tab) {
            if (shell.refuse) return false;
            show(tab);
            pageShown(tab); // the Dictionary editor hears it here
            for (const l of listeners) l(tab);
            if (tab === "history") page.onPageShown();
            return true;
        },
        onPageShown: (l) => listeners.push(l),
    };
    const fixes = new HistoryFixes(doc, page, timers, shell);
    fixes.install();
    await initTransforms(doc, win, clock);
    await page.loadHistory();
    const $ = (id) => doc.getElementById(id);
    const select = (node, from, to) => {
        doc.getSelection().setBaseAndExtent(node, from, node, to);
        doc.dispatchEvent(new win.Event("selectionchange"));
    };
    return { win, doc, $, page, fixes, shell, clock, select, row: (id) => page.drawnRow(id), ...fake };
}

const isShown = (el) => el !== null && !el.hidden;

test("a row's strip: two pairs, +1 more, the snippet chip, tidied; a press redraws the strip alone and outlives a repaint", async () => {
    const w = await wired();
    const strip = () => w.row("r-acme").querySelector(".history-fixes");
    const look = () => [...strip().children].map((c) => [c.className.replace("fix-chip ", ""), c.textContent]);
    assert.deepEqual(look(), [
        ["fix-correction", "acne → Acme"],
        ["fix-correction", "helm → Zelm ×2"],
        ["fix-more", "+1 more"],
        ["fix-snippet", "Snippet ▾"],
        ["fix-tidied", "2 tidied"],
    ]);
    assert.equal(strip().children[1].getAttribute("aria-label"), "Dictionary replaced “helm” with “Zelm”, 2 times");
    assert.equal(strip().querySelector(".fix-snippet").getAttribute("aria-label"), "A snippet expanded. Show which");
    assert.equal(w.row("r-plain").querySelector(".history-fixes"), null, "nothing fired, no strip");
    const item = w.row("r-acme");
    strip().querySelector(".fix-more").click();
    assert.equal(w.row("r-acme"), item, "the row itself was not redrawn");
    assert.equal(strip().querySelectorAll(".fix-correction").length, 3);
    assert.equal(w.doc.activeElement, strip().querySelector(".fix-more"));
    assert.equal(w.doc.activeElement.textContent, "Show fewer");
    strip().querySelector(".fix-snippet").click();
    assert.equal(w.doc.activeElement, strip().querySelector(".fix-snippet"));
    assert.equal(strip().querySelector(".fix-snippet").textContent, "Snippet: sig ▴");
    assert.equal(strip().querySelector(".fix-snippet").getAttribute("aria-label"), "Snippet “sig” expanded");
    assert.equal(strip().querySelector(".fix-snippet-link").textContent, "→");
    w.page.paintHistory(false);
    assert.notEqual(w.row("r-acme"), item);
    assert.equal(strip().querySelectorAll(".fix-correction").length, 3, "expanded after a repaint");
    assert.ok(strip().querySelector(".fix-snippet-link"), "named after a repaint");
});

test("a row element's strip and chips serve every row it shows: each its own pairs and count, none made on a jump", async () => {
    // Every row has a pair and a tidied count, so every element drawn at first holds a strip.
    const rows = Array.from({ length: 600 }, (_, i) => ({
        type: "transcription",
        id: `x${i}`,
        text: `word number ${i}`,
        timestamp_ms: T - (600 - i) * 1000,
        fixes: { corrections: [{ from: `w${i}`, to: `W${i}`, count: 1 + (i % 2) }], tidied: 1 + (i % 3) },
    }));
    const w = await wired({ rows });
    const strips = new Set(w.doc.querySelectorAll(".history-fixes"));
    const chips = new Set(w.doc.querySelectorAll(".fix-chip"));
    assert.ok(strips.size >= 50, `strips at first: ${strips.size}`);
    assert.equal(w.page.revealHistoryRow("x5"), true);
    const drawn = [...w.doc.querySelectorAll("#history-list .history-item")];
    assert.ok(drawn.length > 0 && w.row("x5") !== null);
    for (const item of drawn) {
        const i = Number(item.dataset.entryId.slice(1));
        const strip = item.querySelectorAll(".history-fixes");
        assert.equal(strip.length, 1, `row ${i}: one strip`);
        assert.ok(strips.has(strip[0]), `row ${i}: the strip an element showed before`);
        assert.deepEqual(
            [...strip[0].children].map((c) => [c.className, c.textContent, c.getAttribute("aria-label"), chips.has(c)]),
            [
                ["fix-chip fix-correction", `w${i} → W${i}${i % 2 === 1 ? " ×2" : ""}`, `Dictionary replaced “w${i}” with “W${i}”, ${i % 2 === 1 ? "2 times" : "once"}`, true],
                ["fix-chip fix-tidied", `${1 + (i % 3)} tidied`, 1 + (i % 3) === 1 ? "Cleanup removed 1 filler word or backtrack" : `Cleanup removed ${1 + (i % 3)} filler words or backtracks`, true],
            ],
            `row ${i}`,
        );
        assert.deepEqual([...strip[0].querySelectorAll("[aria-hidden='true']")].map((s) => s.textContent), i % 2 === 1 ? [" → ", " ×2"] : [" → "], `row ${i}`);
    }
});

test("marks: the ones that hold are links with their words, also inside a search excerpt; error rows get none", async () => {
    const w = await wired();
    const text = w.row("r-acme").querySelector(".history-text");
    const marks = () => [...w.row("r-acme").querySelectorAll(".dict-mark, .snip-mark")].map((m) => [m.className, m.dataset.mark, m.textContent]);
    assert.deepEqual(marks(), [["dict-mark", "0", "Acme"], ["dict-mark", "1", "invoice"], ["dict-mark", "2", "Zelm"], ["snip-mark", "3", "today"]]);
    assert.equal(text.textContent, ACME.text);
    assert.equal(text.title, ACME.text);
    const acme = text.querySelector(".dict-mark");
    assert.equal(acme.getAttribute("role"), "link");
    assert.equal(acme.tabIndex, 0);
    assert.equal(acme.title, "Your dictionary changed “acne” to “Acme”. Click to see the rule.");
    assert.equal(acme.getAttribute("aria-label"), "Acme — changed by your dictionary from “acne”. Show the rule");
    assert.equal(text.querySelector(".snip-mark").title, "Your snippet “sig” wrote this. Click to see the snippet.");
    assert.equal(w.row("r-err").querySelector(".dict-mark"), null);
    w.$("history-search").value = "voic";
    w.page.paintHistory(false);
    w.page.revealHistoryRow("r-acme");
    const hit = w.row("r-acme").querySelector(".dict-mark[data-mark='1'] mark.search-hit");
    assert.equal(hit?.textContent, "voic", "a hit inside a mark");
    assert.equal(w.row("r-acme").querySelector(".dict-mark[data-mark='1']").textContent, "invoice", "one link holds all its pieces");
    assert.deepEqual(marks().map((m) => m[2]), ["Acme", "invoice", "Zelm", "today"]);
});

test("a mark opens the Dictionary at its rule; Back loads the stale list, restores search and row, and focuses the mark", async () => {
    const w = await wired({ rows: [ACME, PLAIN, NINE, ERROR, ...FILLER] });
    const search = w.$("history-search");
    search.value = "invoice";
    w.page.paintHistory(false);
    assert.equal(w.row("r-acme"), null, "below the first window");
    w.page.revealHistoryRow("r-acme");
    w.row("r-acme").querySelector(".dict-mark").click();
    assert.ok(w.$("dictionary-page").classList.contains("active"));
    assert.ok(isShown(w.$("dict-back")));
    assert.ok(!isShown(w.$("snip-back")));
    const rules = w.doc.querySelectorAll("#dict-rows .rule-row");
    assert.ok(rules[1].classList.contains("rule-flash"));
    assert.equal(w.doc.activeElement, rules[1]);
    assert.equal(rules[1].getAttribute("tabindex"), "-1");
    w.clock.advance(2400);
    assert.ok(!rules[1].classList.contains("rule-flash"));

    // A dictation lands while the Dictionary shows, and something empties the search.
    const before = w.calls.filter((c) => c.cmd === "get_history").length;
    await w.page.loadHistory();
    assert.equal(w.page.historyStale, true);
    search.value = "";
    w.$("dict-back-btn").click();
    await settle();
    assert.ok(w.$("history-page").classList.contains("active"));
    assert.equal(w.calls.filter((c) => c.cmd === "get_history").length, before + 1, "loaded before restoring");
    assert.equal(search.value, "invoice");
    assert.equal(w.doc.querySelectorAll(".history-item").length >= 200, true);
    assert.ok(w.row("r-acme"), "drawn down to the row");
    assert.equal(w.page.historyPinnedRow, "r-acme");
    assert.equal(w.doc.activeElement, w.row("r-acme").querySelector(".dict-mark[data-mark='0']"));
    assert.ok(!isShown(w.$("dict-back")), "the bar goes with the page");
});

test("a snippet link opens its card, and Back focuses the link", async () => {
    const w = await wired();
    w.row("r-acme").querySelector(".fix-snippet").click();
    w.row("r-acme").querySelector(".fix-snippet-link").click();
    assert.ok(w.$("snippets-page").classList.contains("active"));
    assert.ok(isShown(w.$("snip-back")) && !isShown(w.$("dict-back")));
    const card = w.doc.querySelectorAll("#snippet-rows .snippet-card")[1];
    assert.equal(card.dataset.expanded, "true", "opened by its own toggle");
    assert.ok(card.classList.contains("rule-flash"));
    assert.equal(w.doc.activeElement, card);
    w.$("snip-back-btn").click();
    assert.equal(w.doc.activeElement, w.row("r-acme").querySelector(".fix-snippet-link"));
});

test("Open rule in the said/typed panel opens the same rule, and Back focuses its mark", async () => {
    const heard = [{ id: "r-acme", heard: "Send the acne invoice to helm HQ today" }];
    const w = await wired({ answers: { get_history_heard: heard } });
    w.row("r-acme").querySelector(".changes-chip").click();
    const open = [...w.doc.querySelectorAll(".said-typed-detail .changes button")].find((b) => b.textContent === "Open rule");
    open.click();
    assert.ok(w.$("dictionary-page").classList.contains("active"));
    assert.equal(w.doc.activeElement, w.doc.querySelectorAll("#dict-rows .rule-row")[1]);
    w.$("dict-back-btn").click();
    assert.equal(w.doc.activeElement, w.row("r-acme").querySelector(".dict-mark[data-mark='0']"));
});

test("Back shows only on the page a press opened; a failed load drops the return", async () => {
    const w = await wired();
    w.row("r-acme").querySelector(".dict-mark").click();
    w.shell.navigate("home");
    w.shell.navigate("dictionary");
    assert.ok(!isShown(w.$("dict-back")), "by the sidebar: no Back bar");
    assert.equal(w.fixes.held, null);

    w.shell.navigate("history");
    w.row("r-acme").querySelector(".dict-mark").click();
    await w.page.loadHistory(); // stale now
    const real = w.bridge.invoke;
    w.bridge.invoke = (cmd, ...rest) => (cmd === "get_history" ? Promise.reject(new Error("no")) : real(cmd, ...rest));
    w.$("dict-back-btn").click();
    await settle();
    assert.equal(w.page.pendingReturn, null);
    assert.notEqual(w.doc.activeElement?.classList.contains("dict-mark"), true);
    w.bridge.invoke = real;
    await w.page.loadHistory();
    assert.notEqual(w.doc.activeElement?.classList.contains("dict-mark"), true, "a later load does not jump back");
});

test("Make a rule: the face follows the selection; a press starts a pending rule with the caret where it belongs", async () => {
    const w = await wired();
    const button = () => w.row("r-plain").querySelector(".history-make-rule");
    assert.equal(button().getAttribute("aria-label"), "Make a rule");
    assert.equal(button().title, "Make a rule — select words first to use just those");
    const words = w.row("r-plain").querySelector(".history-text").firstChild;
    w.select(words, 16, 27); // "Kubernetes " with its trailing space
    assert.ok(button().classList.contains("is-naming"));
    assert.equal(button().querySelector(".history-make-rule-words").textContent, "Rule from “Kubernetes”");
    assert.equal(button().getAttribute("aria-label"), "Make a rule from “Kubernetes”");
    w.select(w.row("r-nine").querySelector(".history-text").firstChild, 0, 3);
    assert.ok(!button().classList.contains("is-naming"), "the button before is put back");
    w.select(words, 16, 26);
    const sentBefore = w.calls.filter((c) => c.cmd === "set_dictionary").length;
    button().click();
    assert.ok(w.$("dictionary-page").classList.contains("active"));
    const first = w.doc.querySelector("#dict-rows .rule-row");
    assert.equal(first.querySelector(".rule-from").value, "Kubernetes");
    assert.equal(w.doc.activeElement, first.querySelector(".rule-to"), "a selection: the caret goes to the written form");
    assert.ok(isShown(w.$("dict-from-history-hint")));
    assert.ok(isShown(w.$("dict-back")));
    assert.equal(w.calls.filter((c) => c.cmd === "set_dictionary").length, sentBefore, "nothing saved by the press");
    w.$("dict-back-btn").click();
    assert.equal(w.doc.activeElement, button());
    assert.equal(w.doc.querySelectorAll("#dict-rows .rule-row").length, 2, "leaving drops the pending rule");
    assert.ok(!isShown(w.$("dict-from-history-hint")));

    w.doc.getSelection().removeAllRanges();
    w.row("r-nine").querySelector(".history-make-rule").click();
    const nine = w.doc.querySelector("#dict-rows .rule-row .rule-from");
    assert.equal(nine.value, "one two three four five six seven eight nine");
    assert.equal(w.doc.activeElement, nine, "a whole row of nine words: the caret in heard-as");
    assert.equal([nine.selectionStart, nine.selectionEnd].join(), `0,${nine.value.length}`);
});

test("Make a rule refused: a tab that will not open says where the Dictionary is; an editor not loaded shows no hint", async () => {
    const w = await wired();
    w.shell.refuse = true;
    w.row("r-plain").querySelector(".history-make-rule").click();
    assert.equal(w.row("r-plain").querySelector(".history-make-rule-status").textContent, DICTIONARY_NOT_OPENED);
    assert.equal(w.fixes.held, null);
    w.shell.refuse = false;

    const locked = await wired({ answers: { get_settings: () => { throw "no"; } } });
    locked.row("r-plain").querySelector(".history-make-rule").click();
    assert.ok(locked.$("dictionary-page").classList.contains("active"));
    assert.ok(!isShown(locked.$("dict-from-history-hint")));
    assert.equal(locked.doc.querySelectorAll("#dict-rows .rule-row").length, 0, "nothing added while the rules are not loaded");
    assert.equal(locked.row("r-plain").querySelector(".history-make-rule-status").textContent, "");
});

test("cuts of user words count code points", () => {
    const wide = "\u{20000}"; // one letter, two UTF-16 units
    const face = (n) => makeRuleFace(wide.repeat(n)).words;
    assert.equal(face(28), wide.repeat(28));
    assert.equal(face(29), `${wide.repeat(27)}…`);
    const row = (text) => ({ type: "transcription", id: "a", text, timestamp_ms: new Date(2026, 8, 29, 9, 5).getTime() });
    const failure = (text) => deleteResultText({ entries_deleted: 0, recordings_deleted: 0, bytes_deleted: 0, unknown_size: 0, failed: [{ entry_id: "a", reason: "x" }], history_file: null }, [row(text)]).failures[0];
    assert.equal(failure(wide.repeat(40)), `29 Sep 2026, 09:05: “${wide.repeat(40)}”: x`);
    assert.equal(failure(wide.repeat(41)), `29 Sep 2026, 09:05: “${wide.repeat(39)}…”: x`);
});
