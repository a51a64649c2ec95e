// The Settings page's reads at load go out with its event registrations, not
// once the core has answered them: each round trip the page waits for in a row
// is one more before the window shows the user's settings.
import assert from "node:assert/strict";
import { test } from "node:test";

import { initSettings } from "../../../../ui/dist/features/settings/start.js";
import { deferred, fakeBridge, fakeClock, mainWindowDom, settle } from "../../helpers.mjs";
import { FRESH, coreAnswers } from "./settings-fixture.mjs";

// What the page paints from, and the save banner's question.
const FIRST_READS = ["get_settings", "list_models", "list_model_catalog", "get_model_status", "get_preview_model_state", "get_save_banner"];

test("every first read is asked while the page's registrations are still unanswered, and the page hydrates once they are", async () => {
    const dom = mainWindowDom();
    const fake = fakeBridge({ ...coreAnswers(), get_settings: { ...FRESH, silence_ms: 1500 }, get_save_banner: "Your last change was not saved." });
    // The core holds every registration's answer until the test lets it go.
    const held = deferred();
    const registered = [];
    const listen = fake.bridge.listen;
    fake.bridge.listen = async (event, handler) => {
        registered.push(event);
        await held.promise;
        return listen(event, handler);
    };
    let ready = false;
    const parts = initSettings(dom.window.document, dom.window, fake.bridge, fakeClock());
    void parts.ready.then(() => (ready = true));
    await settle();

    assert.ok(registered.length > 0, "the page registers for the core's events");
    const asked = new Set(fake.calls.map((c) => c.cmd));
    assert.deepEqual(FIRST_READS.filter((cmd) => !asked.has(cmd)), [], "asked before any registration was answered");
    assert.equal(ready, false, "hydration waits for the registrations");

    held.resolve();
    await parts.ready;
    assert.equal(dom.window.document.getElementById("silence-ms").value, "1500");
    assert.equal(dom.window.document.getElementById("settings-save-banner-text").textContent, "Your last change was not saved.");
});
