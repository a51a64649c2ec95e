// A History save that fails while the program runs: the collapsed Storage line
// no longer says "Text saved to disk", and the hint says the transcripts are
// kept only until ZelmApp quits; once a save works again, both say so. The page
// learns it from the core's History change, not from a reload of the window.
import assert from "node:assert/strict";
import { test } from "node:test";

import { HistoryActions } from "../../../../ui/dist/features/history/actions.js";
import { defaultHooks, HistoryPage } from "../../../../ui/dist/features/history/page.js";
import { HISTORY_SAVE_FAILED } from "../../../../ui/dist/bridge/ipc.js";
import { fakeBridge, fakeClock, mainWindowDom, settle } from "../../helpers.mjs";

test("the Storage line and the hint follow a save that starts and stops failing", async () => {
    const dom = mainWindowDom();
    const doc = dom.window.document;
    doc.getElementById("history-page").classList.add("active");
    let warning = null;
    const rows = [{ type: "transcription", id: "r1", text: "one", timestamp_ms: Date.now() - 1000 }];
    const usage = { enabled: false, writer_alive: true, usage: { bytes: 0, count: 0, dictations: 0 }, old_notes: { count: 0, bytes: 0 }, transcripts: null };
    const { bridge } = fakeBridge({
        get_history: () => rows,
        get_history_recordings: [],
        get_history_heard: [],
        get_recordings_usage: usage,
        get_history_disk_warning: () => warning,
    });
    const clock = fakeClock();
    const page = new HistoryPage(doc, bridge, defaultHooks(doc), { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: () => Date.now() });
    const actions = new HistoryActions(doc, bridge, page);
    actions.install();
    actions.applyRetention("on", null);
    await page.loadHistory();
    await settle();
    const line = () => doc.getElementById("history-storage-status").textContent;
    const hint = () => doc.getElementById("history-hint").textContent;

    // [what the core says now, the Storage line begins, the hint holds the failure]
    const steps = [
        [HISTORY_SAVE_FAILED, "Text kept only until ZelmApp quits", true],
        [null, "Text saved to disk", false],
    ];
    assert.ok(line().startsWith("Text saved to disk"), line());
    for (const [said, begins, failed] of steps) {
        warning = said;
        bridge.emit("zelmapp://history-changed", null);
        await settle();
        assert.ok(line().startsWith(begins), `${said === null ? "saved again" : "failed"}: ${line()}`);
        assert.equal(hint().includes(HISTORY_SAVE_FAILED), failed, hint());
    }
});
