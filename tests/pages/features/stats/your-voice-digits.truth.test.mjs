// Your Voice's figures group their thousands on every desktop: a web view's
// default locale may be one that groups nothing ("3210").
import assert from "node:assert/strict";
import { test } from "node:test";

import { figuresOf } from "../../../../ui/dist/features/stats/share-card.js";
import { initStats } from "../../../../ui/dist/features/stats/your-voice.js";
import { fakeBridge, mainWindowDom, settle } from "../../helpers.mjs";

const REPORT = {
    enabled: true,
    typing_baseline_wpm: 40,
    total_words: 3210,
    total_sessions: 1204,
    total_fixes: 12345,
    time_saved_ms: 3_600_000,
    dictation_wpm: 130,
    first_recorded_ms: null,
    per_day: {},
    milestones: [],
};

test("Your Voice's words, sessions and fixes, and the share card's words, are grouped whatever the default locale", async () => {
    // A default locale that groups nothing, as a web view under the C locale has.
    const original = Number.prototype.toLocaleString;
    Number.prototype.toLocaleString = function (locales, options) {
        return locales === undefined ? String(Number(this)) : original.call(this, locales, options);
    };
    try {
        const dom = mainWindowDom();
        const doc = dom.window.document;
        const { bridge } = fakeBridge({ get_stats: REPORT });
        initStats(doc, bridge);
        await settle();
        assert.equal(doc.getElementById("stat-words").textContent, "3,210");
        assert.equal(doc.getElementById("stat-sessions").textContent, "1,204");
        assert.equal(doc.getElementById("stat-fixes").textContent, "12,345");
        assert.equal(figuresOf(REPORT)[0].value, "3,210");
    } finally {
        Number.prototype.toLocaleString = original;
    }
});
