// The help window's quick start in jsdom: its stop step follows the
// keep-listening switch the core has stored.
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { ENDS_ON_PAUSE, ENDS_ON_SHORTCUT, paintHelpStop } from "../../../../ui/dist/features/shell/help-listening.js";
import { fakeBridge, readUi, recordConsole, settle } from "../../helpers.mjs";

test("the quick start's stop step says how a dictation ends as the keep-listening switch is now", async () => {
    const cases = [
        // [name, the get_settings answer, the step's words, console lines]
        ["keep listening on", { silence_ms: 0 }, ENDS_ON_SHORTCUT, []],
        ["stops on a pause", { silence_ms: 1200 }, ENDS_ON_PAUSE, []],
        ["a refused read keeps the page's words", () => Promise.reject(new Error("no")), ENDS_ON_PAUSE, ["[help] get_settings was refused"]],
    ];
    for (const [name, answer, words, lines] of cases) {
        const doc = new JSDOM(readUi("help.html")).window.document;
        const step = doc.getElementById("help-quick-stop");
        assert.equal(step.textContent, ENDS_ON_PAUSE, `${name}: the page's own words`);
        const { bridge } = fakeBridge({ get_settings: answer });
        const logged = await recordConsole(async () => {
            await paintHelpStop(doc, bridge);
            await settle();
        });
        assert.equal(step.textContent, words, name);
        assert.deepEqual(logged, lines, name);
    }
});
