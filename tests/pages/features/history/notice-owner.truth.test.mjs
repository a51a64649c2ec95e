// One failure, one place that says it: while the failure card shows a notice,
// History's list does not say it again; once the card goes down, whether the
// user dismissed it or the core took it down, the list holds the notice. The
// core's poke on the card's every move is what makes the page look again.
import assert from "node:assert/strict";
import { test } from "node:test";

import { initHistoryPage } from "../../../../ui/dist/features/history/page.js";
import { domOf, fakeBridge, settle } from "../../helpers.mjs";

test("History's notice is down while the card says it, and comes back when the card goes", async () => {
    const { window } = domOf(`
      <section id="history-page" class="tab-page active">
        <input id="history-search"><span id="history-search-count"></span><span id="history-meta"></span>
        <div id="history-split"><ol id="history-list"></ol><aside id="history-said-typed" hidden></aside></div>
        <p id="history-hint"></p><div id="copy-status"></div>
      </section>`);
    const rows = [{ type: "transcription", id: "r1", text: "the words", timestamp_ms: Date.now() - 1000 }];
    let notice = { message: "Not typed — a ZelmApp window was in front.", headline: "Not typed", detail: null, fault: false, row: "r1", on_card: false };
    const { bridge } = fakeBridge({ get_history: () => rows, get_pending_notice: () => notice, get_history_recordings: [], get_history_heard: [] });
    initHistoryPage(window.document, bridge);
    await settle();
    const said = () => window.document.querySelectorAll(".history-delivery-notice").length;
    assert.equal(said(), 1, "before the card is up, the list says it");

    // [what happens, whether the card shows the notice after it, the notices the list then shows]
    const steps = [
        ["the card comes up", true, 0],
        ["the card goes down with a dictation that started", false, 1],
        ["the card comes up again for a later failure", true, 0],
        ["the user dismissed the card", false, 1],
    ];
    for (const [what, up, want] of steps) {
        notice = { ...notice, on_card: up };
        bridge.emit("zelmapp://notice", null);
        await settle();
        assert.equal(said(), want, what);
    }
});
