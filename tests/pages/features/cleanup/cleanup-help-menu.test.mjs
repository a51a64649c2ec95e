// The help popover and the Report a problem card in jsdom, with a stand-in
// core and a clock moved by hand.
import assert from "node:assert/strict";
import { test } from "node:test";

import { COPIED_LINGER_MS, initHelpMenu } from "../../../../ui/dist/features/shell/help-menu.js";
import { COPY_FAILED, SUMMARY_FAILED, copiedSentence, copySummary, savedSentence, setupReportAProblem } from "../../../../ui/dist/features/shell/report-problem.js";
import { fakeBridge, fakeClock, mainWindowDom, recordConsole, settle } from "../../helpers.mjs";

function menu(answers = {}) {
    const dom = mainWindowDom();
    const doc = dom.window.document;
    const fake = fakeBridge(answers);
    const clock = fakeClock();
    const help = initHelpMenu(doc, fake.bridge, clock);
    const $ = (id) => doc.getElementById(id);
    const click = (el, detail) => el.dispatchEvent(new dom.window.MouseEvent("click", { bubbles: true, cancelable: true, detail }));
    return { dom, doc, help, clock, $, click, ...fake };
}

test("a pointer click opens without moving the focus; a keyboard click moves it to the first entry", () => {
    const m = menu();
    m.$("help-trigger").focus();
    m.click(m.$("help-trigger"), 1);
    assert.equal(m.$("help-popover").hidden, false);
    assert.equal(m.$("help-trigger").getAttribute("aria-expanded"), "true");
    assert.equal(m.doc.activeElement, m.$("help-trigger"));
    m.click(m.$("help-trigger"), 1);
    assert.equal(m.$("help-popover").hidden, true);
    m.click(m.$("help-trigger"), 0);
    assert.equal(m.doc.activeElement.querySelector(".help-entry-label").textContent, "What's new");
});

test("Escape closes, stops the key and returns the focus; an outside click closes without moving it", () => {
    const m = menu();
    let reached = false;
    m.doc.body.addEventListener("keydown", () => (reached = true));
    m.click(m.$("help-trigger"), 0);
    m.doc.activeElement.dispatchEvent(new m.dom.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    assert.equal(m.$("help-popover").hidden, true);
    assert.equal(m.$("help-trigger").getAttribute("aria-expanded"), "false");
    assert.equal(m.doc.activeElement, m.$("help-trigger"));
    assert.equal(reached, false);
    m.click(m.$("help-trigger"), 1);
    m.click(m.doc.querySelector(".page-header h1") ?? m.doc.body, 1);
    assert.equal(m.$("help-popover").hidden, true);
});

test("topic entries invoke open_help with their topic, the full guide with null, then close", async () => {
    const m = menu();
    for (const [selector, topic] of [['[data-help-topic="microphone"]', "microphone"], ["#help-open-guide", null], ['[data-help-topic="support"]', "support"]]) {
        m.click(m.$("help-trigger"), 1);
        m.click(m.doc.querySelector(selector).querySelector(".help-entry-label"), 1);
        await settle();
        assert.deepEqual(m.calls.at(-1), { cmd: "open_help", args: { topic }, argc: 1 });
        assert.equal(m.$("help-popover").hidden, true);
    }
});

test("a refused open_help writes only its fixed console line", async () => {
    const m = menu({ open_help: () => { throw "the help window could not be opened"; } });
    const lines = await recordConsole(async () => {
        m.click(m.$("help-trigger"), 1);
        m.click(m.doc.querySelector('[data-help-topic="languages"]'), 1);
        await settle();
    });
    assert.deepEqual(lines, ["[help-menu] could not open help"]);
});

test("the mail link closes the popover and invokes nothing", async () => {
    const m = menu();
    m.click(m.$("help-trigger"), 1);
    m.click(m.$("help-email"), 1);
    await settle();
    assert.equal(m.calls.length, 0);
    assert.equal(m.$("help-popover").hidden, true);
    assert.ok(m.$("help-email").getAttribute("href").startsWith("mailto:"));
});

test("Copied holds until 1600 ms after the latest copy, and the popover stays open", async () => {
    const m = menu();
    const hint = m.$("help-copy-email-hint");
    const own = hint.textContent;
    m.click(m.$("help-trigger"), 1);
    m.click(m.$("help-copy-email"), 1);
    await settle();
    assert.deepEqual(m.calls.at(-1), { cmd: "copy_to_clipboard", args: { text: m.$("help-copy-email").dataset.helpCopy }, argc: 1 });
    assert.equal(hint.textContent, "Copied");
    assert.equal(m.$("help-popover").hidden, false);
    m.clock.advance(500);
    m.click(m.$("help-copy-email"), 1);
    await settle();
    m.clock.advance(COPIED_LINGER_MS - 1);
    assert.equal(hint.textContent, "Copied", "2099 ms after the first copy");
    m.clock.advance(1);
    assert.equal(hint.textContent, own);
});

test("a failed copy says where the address is and logs the fixed line", async () => {
    const m = menu({ copy_to_clipboard: () => { throw "busy"; } });
    const lines = await recordConsole(async () => {
        m.click(m.$("help-trigger"), 1);
        m.click(m.$("help-copy-email"), 1);
        await settle();
    });
    assert.equal(m.$("help-copy-email-hint").textContent, "Couldn't copy — the address is above");
    assert.deepEqual(lines, ["[help-menu] clipboard write failed"]);
});

test("copySummary: N is the length in UTF-16 units; each failure has its sentence", async () => {
    const summary = "Log 😀 é\n";
    const said = [];
    const ok = fakeBridge({ get_diagnostic_summary: summary });
    await copySummary((s) => said.push(s), ok.bridge);
    assert.deepEqual(said, [copiedSentence(summary.length)]);
    assert.equal(summary.length, 9);
    assert.deepEqual(ok.calls.at(-1).args, { text: summary });
    await copySummary((s) => said.push(s), fakeBridge({ get_diagnostic_summary: () => { throw 1; } }).bridge);
    await copySummary((s) => said.push(s), fakeBridge({ get_diagnostic_summary: "x", copy_to_clipboard: () => { throw 1; } }).bridge);
    assert.deepEqual(said.slice(1), [SUMMARY_FAILED, COPY_FAILED]);
    await copySummary((s) => said.push(s), null);
    assert.equal(said.length, 3, "no bridge: nothing");
});

test("the card: nothing on cancel, never the path, a rejection sentence as it is", async () => {
    let answer = null;
    const dom = mainWindowDom();
    const doc = dom.window.document;
    const fake = fakeBridge({ save_diagnostic_file: () => { if (answer instanceof Error) throw answer.message; return answer; } });
    const lines = await recordConsole(async () => {
        setupReportAProblem(doc, fake.bridge);
        setupReportAProblem(doc, fake.bridge);
        const result = doc.getElementById("report-result");
        doc.getElementById("report-save").click();
        await settle();
        assert.equal(result.hidden, true, "cancelled: nothing shown");
        assert.equal(fake.calls.length, 1, "wired once");
        answer = "/home/asha/Desktop/zelmapp-diagnostic.log";
        doc.getElementById("report-save").click();
        await settle();
        assert.equal(result.hidden, false);
        const address = doc.getElementById("report-block").dataset.supportAddress;
        assert.equal(result.textContent, savedSentence(address));
        assert.ok(!doc.body.textContent.includes("/home/asha"));
        answer = new Error("There is no diagnostic file yet: ZelmApp has had nothing to record on this machine. Describe what happened and we will take it from there.");
        doc.getElementById("report-save").click();
        await settle();
        assert.equal(result.textContent, answer.message);
    });
    assert.deepEqual(lines, []);
});
