import assert from "node:assert/strict";
import { test } from "node:test";

import { copyText } from "../../../../ui/dist/bridge/clipboard.js";
import { deliveryNoticeSubject } from "../../../../ui/dist/features/history/delivery-notice.js";
import { COPIED, COPIED_LINGER_MS, COPY_FAILED, SHOW_FAILED, startFailurePage } from "../../../../ui/dist/features/failure/card.js";
import { windowHeightFor } from "../../../../ui/dist/features/failure/height.js";
import { NOTICE_ACTIONS_CLASS, NOTICE_STATUS_CLASS, renderNotice, renderNoticeActions } from "../../../../ui/dist/features/history/notice.js";
import { domOf, fakeBridge, fakeClock, readUi, recordConsole, settle } from "../../helpers.mjs";
import { JSDOM } from "jsdom";

const CARD = { headline: "ZelmApp couldn't type into that window", detail: "It closed.", fault: false, row: "row-7" };

// The failure page's own markup, with a layout jsdom does not have: the
// card's heights are set by the test.
function failurePage(answers = {}) {
    const dom = new JSDOM(readUi("failure.html"), { url: "http://zelmapp.localhost/failure.html" });
    const frames = [];
    const clock = fakeClock();
    const host = { document: dom.window.document, requestAnimationFrame: (run) => frames.push(run), setTimeout: clock.setTimeout };
    const { bridge, calls } = fakeBridge({ get_failure_card: null, ...answers });
    const page = startFailurePage(host, bridge);
    const card = dom.window.document.getElementById("card");
    const box = { scrollHeight: 108, offsetHeight: 110, clientHeight: 108 };
    for (const key of Object.keys(box)) Object.defineProperty(card, key, { get: () => box[key] });
    const runFrames = () => {
        while (frames.length) frames.shift()();
    };
    const $ = (id) => dom.window.document.getElementById(id);
    return { dom, page, bridge, calls, card, box, runFrames, $, clock };
}

test("windowHeightFor adds the border back and settles instead of growing", () => {
    const cases = [
        [108, 88, 86, 110],
        [108, 110, 108, 110],
        [108, 108, 108, 108],
        [108, 96, 88, 116],
        [0, 0, 0, 0],
    ];
    for (const [scrollHeight, offsetHeight, clientHeight, want] of cases) {
        assert.equal(windowHeightFor({ scrollHeight, offsetHeight, clientHeight }), want, `${scrollHeight}/${offsetHeight}/${clientHeight}`);
    }
});

test("the page asks for its card at load, paints it as text and reports its height two frames later", async () => {
    const detail = "<b>not markup</b>";
    const { calls, card, runFrames, $, dom } = failurePage({ get_failure_card: { ...CARD, detail } });
    await settle();
    assert.equal(card.hidden, false);
    assert.equal(card.getAttribute("data-fault"), "false");
    assert.equal($("headline").textContent, CARD.headline);
    assert.equal($("detail").textContent, detail);
    assert.equal($("detail").children.length, 0, "the detail was parsed as markup");
    assert.equal(dom.window.document.activeElement, $("copy"), "Copy takes the focus");
    assert.equal(calls.filter((c) => c.cmd === "resize_failure_window").length, 0, "measured before the frames");
    runFrames();
    await settle();
    assert.deepEqual(calls.filter((c) => c.cmd === "resize_failure_window").map((c) => c.args), [{ height: 110 }]);
    assert.equal(card.hasAttribute("data-measure-natural"), false);
});

test("a null card hides the card and forgets its row; one not laid out sends no height", async () => {
    const { page, bridge, calls, card, box, runFrames, $ } = failurePage();
    await settle();
    bridge.emit("zelmapp://failure-card", { ...CARD, detail: null });
    assert.equal($("detail").textContent, "");
    assert.equal($("body").textContent, "Your words are safe in History.");
    assert.equal(page.currentRow(), "row-7");
    bridge.emit("zelmapp://failure-card", null);
    assert.equal(card.hidden, true);
    assert.equal(card.hasAttribute("data-fault"), false);
    assert.equal(page.currentRow(), null);
    box.scrollHeight = box.offsetHeight = box.clientHeight = 0;
    runFrames();
    await settle();
    assert.equal(calls.filter((c) => c.cmd === "resize_failure_window").length, 0);
});

test("Copy sends only the row; a failure says the core's sentence or the page's own, and measures again", async () => {
    let answer = () => Promise.reject("Those words are no longer in History.");
    const { bridge, calls, runFrames, $ } = failurePage({ copy_notice_text: (args) => answer(args) });
    bridge.emit("zelmapp://failure-card", CARD);
    runFrames();
    await settle();
    const lines = await recordConsole(async () => {
        $("copy").click();
        assert.equal($("copy").disabled, true);
        assert.equal($("show").disabled, true);
        $("copy").click(); // a double press acts once
        await settle();
    });
    assert.deepEqual(calls.filter((c) => c.cmd === "copy_notice_text").map((c) => c.args), [{ row: "row-7" }]);
    assert.equal($("say").hidden, false);
    assert.equal($("say").textContent, "Those words are no longer in History.");
    assert.equal($("copy").disabled, false);
    runFrames();
    await settle();
    assert.equal(calls.filter((c) => c.cmd === "resize_failure_window").length, 2, "a say reports a new height");
    answer = () => Promise.reject({ code: "odd" });
    $("copy").click();
    await settle();
    assert.equal($("say").textContent, COPY_FAILED);
    assert.deepEqual(lines, [], "a failure reached the console");
});

test("a Copy that worked says so on the card, which then takes itself down", async () => {
    for (const replaced of [false, true]) {
        const { bridge, calls, runFrames, $, clock } = failurePage({ copy_notice_text: () => null });
        bridge.emit("zelmapp://failure-card", CARD);
        runFrames();
        await settle();
        $("copy").click();
        await settle();
        assert.equal($("say").hidden, false);
        assert.equal($("say").textContent, COPIED);
        runFrames();
        await settle();
        assert.equal(calls.filter((c) => c.cmd === "resize_failure_window").length, 2, "the line is measured into the window");
        // A newer card that came meanwhile is not taken down with it.
        if (replaced) bridge.emit("zelmapp://failure-card", { ...CARD, row: "row-8" });
        clock.advance(COPIED_LINGER_MS - 1);
        await settle();
        assert.equal(calls.filter((c) => c.cmd === "dismiss_failure_window").length, 0, "not before its moment");
        clock.advance(1);
        await settle();
        assert.equal(calls.filter((c) => c.cmd === "dismiss_failure_window").length, replaced ? 0 : 1, `replaced: ${replaced}`);
    }
});

test("Show me the row, the cross and Escape", async () => {
    const { bridge, calls, $, dom } = failurePage({ show_notice_row: () => Promise.reject(new Error("x")) });
    bridge.emit("zelmapp://failure-card", CARD);
    $("show").click();
    await settle();
    assert.equal($("say").textContent, SHOW_FAILED);
    $("dismiss").click();
    dom.window.document.dispatchEvent(new dom.window.KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    const dismissals = calls.filter((c) => c.cmd === "dismiss_failure_window");
    assert.equal(dismissals.length, 2);
    assert.equal(dismissals[0].argc, 0, "sent without an argument object");
});

test("without the bridge nothing is wired", () => {
    const dom = new JSDOM(readUi("failure.html"));
    assert.equal(startFailurePage({ document: dom.window.document, requestAnimationFrame: () => 0 }, null), null);
    assert.equal(dom.window.document.getElementById("card").hidden, true);
});

test("renderNoticeActions: real buttons in order, a polite empty status, each press runs once", async () => {
    const { window } = domOf("<p id='host'></p>");
    const ran = [];
    const row = renderNoticeActions(window.document, [
        { label: "Copy the text", run: (say) => { ran.push("copy"); say("Copied."); } },
        { label: "Show me the row", run: async (say) => { ran.push("show"); say("Opened."); } },
    ]);
    assert.equal(row.tagName, "SPAN");
    assert.equal(row.className, NOTICE_ACTIONS_CLASS);
    const buttons = [...row.querySelectorAll("button")];
    assert.deepEqual(buttons.map((b) => [b.type, b.textContent]), [["button", "Copy the text"], ["button", "Show me the row"]]);
    const status = row.querySelector(`.${NOTICE_STATUS_CLASS}`);
    assert.equal(status.getAttribute("aria-live"), "polite");
    assert.equal(status.textContent, "");
    buttons[0].click();
    assert.equal(status.textContent, "Copied.");
    buttons[1].click();
    await settle();
    assert.deepEqual(ran, ["copy", "show"]);
    assert.equal(status.textContent, "Opened.", "the second report replaces the first");
});

test("renderNotice replaces, keeps the sentence as text ahead of the actions, and moves no focus", async () => {
    const { window } = domOf("<p id='host'></p><input id='typing'>");
    const doc = window.document;
    doc.getElementById("typing").focus();
    const host = doc.getElementById("host");
    const notice = { text: "Couldn't remove C:\\<tmp>.", actions: [{ label: "Retry", run: () => Promise.reject(new Error("no")) }] };
    renderNotice(host, doc, notice);
    renderNotice(host, doc, notice);
    assert.equal(host.querySelectorAll("button").length, 1);
    assert.equal(host.firstChild.nodeType, 3);
    assert.equal(host.firstChild.textContent, notice.text);
    assert.equal(doc.activeElement.id, "typing");
    const lines = await recordConsole(async () => {
        host.querySelector("button").click();
        await settle();
    });
    assert.deepEqual(lines, []);
});

test("deliveryNoticeSubject finds the row by id, and only a transcript", () => {
    const older = { id: "a", type: "transcription", text: "same" };
    const newer = { id: "b", type: "transcription", text: "same" };
    const error = { id: "e", type: "error", text: "Couldn't type." };
    const notice = (row) => ({ message: "m", headline: "h", detail: null, fault: false, row });
    assert.equal(deliveryNoticeSubject(notice("a"), [newer, older]), older);
    assert.equal(deliveryNoticeSubject(notice("b"), [newer, older]), newer);
    assert.equal(deliveryNoticeSubject(notice("gone"), [newer, older]), null);
    assert.equal(deliveryNoticeSubject(notice("a"), []), null);
    assert.equal(deliveryNoticeSubject(null, [newer, older]), null);
    assert.equal(deliveryNoticeSubject(notice("e"), [error]), null);
});

test("copyText goes through the core's marked write, and never pretends without it", async () => {
    await assert.rejects(copyText("words", null), { message: "clipboard unavailable" });
    const { bridge, calls } = fakeBridge({ copy_to_clipboard: () => Promise.reject("The clipboard is busy.") });
    await assert.rejects(copyText("words", bridge), (e) => e === "The clipboard is busy.");
    assert.deepEqual(calls, [{ cmd: "copy_to_clipboard", args: { text: "words" }, argc: 1 }]);
});

test("a card sent while the load's question is out is not painted over by the older answer", async () => {
    const { bridge, card, page } = failurePage({ get_failure_card: null });
    bridge.emit("zelmapp://failure-card", CARD);
    await settle();
    assert.equal(card.hidden, false);
    assert.equal(page.currentRow(), "row-7");
});
