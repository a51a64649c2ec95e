// History's header counts entries and its storage line counts recordings; the
// storage line says which it counts, so "3" beside "7 of 200 entries" is no
// contradiction.
import assert from "node:assert/strict";
import { test } from "node:test";

import { storageSummaryText } from "../../../../ui/dist/base/recordings-usage-text.js";
import { historyMetaText } from "../../../../ui/dist/features/history/page.js";

test("the storage line names the recorded dictations it counts, beside the header's entries", () => {
    const answer = (dictations) => ({ enabled: true, writer_alive: true, usage: { bytes: 3 * 1024 * 1024, count: dictations, dictations }, old_notes: null, transcripts: null });
    const rows = [
        // [entries, limit, no limit, recorded dictations, header, storage line]
        [7, 200, false, 3, "7 of 200 entries", "Text saved to disk · audio on · 3 dictations recorded, 3.0 MB"],
        [7, 200, true, 1, "7 entries — no limit", "Text saved to disk · audio on · 1 dictation recorded, 3.0 MB"],
    ];
    for (const [entries, bound, unlimited, recorded, header, storage] of rows) {
        assert.equal(historyMetaText(entries, bound, unlimited), header);
        assert.equal(storageSummaryText("on", { kind: "answered", answer: answer(recorded) }), storage);
    }
});
