// Settings rows show what the core holds after a change the user did not make
// on the row: the keycaps switched off by the core, the saved live-caption
// switch while its model is missing, a model file that appeared while the
// window was in the back.
import assert from "node:assert/strict";
import { test } from "node:test";

import { settle } from "../../helpers.mjs";
import { BUILT_IN, FRESH, openSettings } from "./settings-fixture.mjs";

const snapshot = (revision, keycaps, presence = "summoned") => ({ revision, presence, keycaps, silence: "keep-listening", face: { kind: "rest" } });

test("the keycaps switch follows the pill's snapshots, the core's own switch-off included", async () => {
    const s = await openSettings();
    const row = s.$("show-shortcut-on-pill");
    assert.equal(row.checked, true);
    const cases = [
        // [what happened, the snapshot, the row afterwards]
        ["the core hid the keycaps after enough dictations", snapshot(4, "hidden"), false],
        ["an older snapshot arriving late changes nothing", snapshot(3, "shown"), false],
        ["turned back on from elsewhere", snapshot(5, "shown"), true],
        ["a snapshot without the field leaves the row", { revision: 6, presence: "pinned" }, true],
    ];
    for (const [name, payload, checked] of cases) {
        s.bridge.emit("zelmapp://pill", payload);
        await settle();
        assert.equal(row.checked, checked, name);
    }
});

test("turning the keycaps switch paints the core's answer", async () => {
    const s = await openSettings({ set_show_shortcut_on_pill: snapshot(9, "shown") });
    await s.change("show-shortcut-on-pill", false);
    assert.equal(s.$("show-shortcut-on-pill").checked, true, "the core kept them shown");
});

test("the live-caption switch shows the saved value while its model is missing", async () => {
    for (const stored of [true, false]) {
        const s = await openSettings({
            get_settings: { ...FRESH, show_live_preview: stored },
            get_preview_model_state: { offered: true, installed: false, downloading: false, size_bytes: 136791914 },
        });
        const row = s.$("show-live-preview");
        assert.equal(row.disabled, true, `saved ${stored}: greyed out until the model is here`);
        assert.equal(row.checked, stored, `saved ${stored}`);
    }
});

test("coming back to the window repaints the model list even with the picker focused, unless it was pressed since", async () => {
    const added = { id: "new.bin", label: "new.bin", installed: true, size_bytes: 2097152 };
    const values = (s) => [...s.$("model").options].map((o) => o.value);
    const cases = [
        // [name, what the user did after the window came back, the list right after the refresh]
        ["the picker kept focus while the window was in the back", null, ["", "new.bin", ":own-file"]],
        ["the picker was pressed open after coming back", "mousedown", ["", ":own-file"]],
    ];
    for (const [name, gesture, listed] of cases) {
        let rows = [BUILT_IN];
        const s = await openSettings({ list_models: () => rows });
        s.$("model").focus();
        assert.equal(s.doc.activeElement, s.$("model"), name);
        rows = [BUILT_IN, added];
        s.win.dispatchEvent(new s.win.Event("focus"));
        if (gesture !== null) s.$("model").dispatchEvent(new s.win.MouseEvent(gesture, { bubbles: true }));
        await settle();
        assert.deepEqual(values(s), listed, name);
        // Either way the list is right once focus leaves the card.
        s.$("model").blur();
        s.$("model-card").dispatchEvent(new s.win.FocusEvent("focusout", { relatedTarget: null }));
        await settle();
        assert.deepEqual(values(s), ["", "new.bin", ":own-file"], name + ": after focus left");
    }
});
