import assert from "node:assert/strict";
import { test } from "node:test";

import { dictationModeHint, injectModeHint, startupHint } from "../../../../ui/dist/features/settings/cards.js";
import { NOT_SAVED_EVENT, notSavedSentence } from "../../../../ui/dist/features/shell/save-banner.js";
import { initSettings } from "../../../../ui/dist/features/settings/start.js";
import { fakeBridge, fakeClock, mainWindowDom, recordConsole, settle } from "../../helpers.mjs";
import { BUILT_IN, FRESH, openSettings, refuse } from "./settings-fixture.mjs";

test("a hint is found by exact value only", () => {
    const rows = [
        ["flow", true, false],
        ["instant", true, false],
        ["type", false, true],
        ["paste", false, true],
        ["", false, false],
        ["Paste", false, false],
        ["__proto__", false, false],
        ["toString", false, false],
    ];
    for (const [value, dictation, inject] of rows) {
        assert.equal(dictationModeHint(value) !== null, dictation, `dictation ${JSON.stringify(value)}`);
        assert.equal(injectModeHint(value) !== null, inject, `inject ${JSON.stringify(value)}`);
    }
});

test("the markup's hints already describe the markup's choices", () => {
    const { document: doc } = mainWindowDom().window;
    assert.equal(doc.getElementById("dictation-mode-hint").textContent, dictationModeHint("flow"));
    assert.equal(doc.getElementById("inject-mode-hint").textContent, injectModeHint("paste"));
});

test("hydration asks for the settings and the model card's reads at once, and paints them as before", async () => {
    const log = [];
    const asked = (cmd, answer) => () => {
        log.push(cmd);
        return answer;
    };
    const { $, count } = await openSettings({
        // The settings answer only after a turn of the event loop, by when every read that does not need them has gone.
        get_settings: () => {
            log.push("get_settings");
            return new Promise((resolve) => setImmediate(() => {
                log.push("settings answered");
                resolve({ ...FRESH, model: "ggml-small.bin" });
            }));
        },
        list_models: asked("list_models", [{ id: "ggml-small.bin", label: "Small", installed: true, size_bytes: 1 }]),
        list_model_catalog: asked("list_model_catalog", []),
        model_download_in_progress: asked("model_download_in_progress", null),
        get_model_status: asked("get_model_status", { ok: true, fell_back: false, crashed_last_load: false, multilingual: false, detail: null }),
        get_preview_model_state: asked("get_preview_model_state", null),
    });
    const answered = log.indexOf("settings answered");
    for (const cmd of ["list_models", "list_model_catalog", "model_download_in_progress", "get_model_status", "get_preview_model_state"]) {
        assert.ok(log.indexOf(cmd) >= 0 && log.indexOf(cmd) < answered, `${cmd} before the settings' answer: ${log.join(", ")}`);
    }
    assert.equal(count("list_models"), 1);
    assert.equal($("model").value, "ggml-small.bin", "the list painted with the stored selection");
});

test("Auto-stop on a fresh profile: switch on, slider off at 2.0 s, Hold on and off, group dimmed, note shown", async () => {
    const { $ } = await openSettings();
    assert.equal($("continuous-listening").checked, true);
    assert.equal($("silence-ms").disabled, true);
    assert.equal($("silence-value").textContent, "2.0");
    assert.equal($("long-dictation-hold").checked, true);
    assert.equal($("long-dictation-hold").disabled, true);
    assert.ok($("silence-dependents").classList.contains("is-inactive"));
    assert.ok($("silence-dependents-label").classList.contains("is-inactive"));
    assert.equal($("continuous-mode-note").hidden, false);
});

test("Auto-stop with 3500 ms: switch off, slider 3500 reading 3.5, Hold usable, group not dimmed", async () => {
    const { $ } = await openSettings({ get_settings: { ...FRESH, silence_ms: 3500 } });
    assert.equal($("continuous-listening").checked, false);
    assert.equal($("silence-ms").value, "3500");
    assert.equal($("silence-value").textContent, "3.5");
    assert.equal($("long-dictation-hold").disabled, false);
    assert.equal($("silence-dependents").classList.contains("is-inactive"), false);
    assert.equal($("continuous-mode-note").hidden, true);
});

test("a pill snapshot that disagrees with the switch asks once; one that agrees asks nothing", async () => {
    const { bridge, count } = await openSettings();
    const before = count("get_settings");
    bridge.emit("zelmapp://pill", { revision: 1, presence: "summoned", silence: "keep-listening" });
    await settle();
    assert.equal(count("get_settings"), before, "agrees with the switch (on)");
    bridge.emit("zelmapp://pill", { revision: 2, presence: "summoned", silence: "stops-on-silence" });
    await settle();
    assert.equal(count("get_settings"), before + 1);
});

test("dragging the slider moves only the readout; one set_silence_ms on release", async () => {
    const { $, win, calls, count } = await openSettings({ get_settings: { ...FRESH, silence_ms: 2000 } });
    const slider = $("silence-ms");
    for (const v of ["2100", "2500", "3200"]) {
        slider.value = v;
        slider.dispatchEvent(new win.Event("input", { bubbles: true }));
    }
    await settle();
    assert.equal($("silence-value").textContent, "3.2");
    assert.equal(count("set_silence_ms"), 0);
    slider.dispatchEvent(new win.Event("change", { bubbles: true }));
    await settle();
    assert.deepEqual(calls.filter((c) => c.cmd === "set_silence_ms").map((c) => c.args), [{ ms: 3200 }]);
});

test("a failed get_settings at load: markup state, retention unknown, lists loaded without a selection", async () => {
    const lines = await recordConsole(async () => {
        const { parts, $, count } = await openSettings({
            get_settings: refuse(),
            list_input_devices: [
                { name: "USB mic", is_default: false, chosen: false },
                { name: "Laptop mic", is_default: true, chosen: false },
            ],
        });
        assert.equal(parts.page.retention, "unknown");
        assert.equal($("continuous-listening").checked, true, "markup state");
        assert.equal($("inject-mode").value, "paste");
        assert.equal($("mic-device").value, "", "no selection: the system default row");
        assert.deepEqual([...$("mic-device").options].map((o) => o.textContent), ["(System Default)", "USB mic", "Laptop mic — default"]);
        assert.equal(count("list_models"), 1);
        assert.deepEqual([...$("model").options].map((o) => o.value), ["", ":own-file"], "the model list painted with no selection");
    });
    assert.ok(lines.some((l) => l.startsWith("[main] ")));
    assert.ok(!lines.some((l) => l.includes("someone")), "the rejection never reaches the console");
});

test("hydration paints a stored profile", async () => {
    const { $, parts } = await openSettings({
        get_settings: { ...FRESH, inject_mode: "type", dictation_mode: "instant", sounds_enabled: true, mic: "USB mic", language: "xx", persist_history: false },
        list_input_devices: [{ name: "USB mic", is_default: false, chosen: true }],
    });
    assert.equal($("inject-mode").value, "type");
    assert.equal($("inject-mode-hint").textContent, injectModeHint("type"));
    assert.equal($("dictation-mode-hint").textContent, dictationModeHint("instant"));
    assert.equal($("sounds-enabled").checked, true);
    assert.equal($("mic-device").value, "USB mic");
    assert.equal($("dictation-language").value, "xx");
    assert.equal($("dictation-language").selectedOptions[0].textContent, "Other language (xx)");
    assert.equal(parts.page.retention, "off");
});

test("a stored injection method the choice lacks: the choice is blank and the hint hidden until a described one is chosen", async () => {
    const { $, change } = await openSettings({ get_settings: { ...FRESH, inject_mode: "teleport" } });
    assert.equal($("inject-mode").value, "");
    assert.equal($("inject-mode-hint").hidden, true);
    await change("inject-mode", "paste");
    assert.equal($("inject-mode-hint").hidden, false);
    assert.equal($("inject-mode-hint").textContent, injectModeHint("paste"));
});

test("each rejected push re-reads its control and raises the banner with its own phrase", async () => {
    const rows = [
        ["dictation-mode", "instant", "set_dictation_mode", "dictation keeps the previous mode", () => "flow"],
        ["inject-mode", "type", "set_inject_mode", "ZelmApp keeps typing text the previous way", () => "paste"],
        ["trailing-space", false, "set_trailing_space", "the trailing space setting is unchanged", () => true],
        ["sounds-enabled", true, "set_sounds_enabled", "the sounds setting is unchanged", () => false],
        ["mic-device", "", "set_input_device", "ZelmApp will keep using the previous microphone", () => "USB mic"],
    ];
    for (const [id, value, cmd, keeps, expected] of rows) {
        const devices = [{ name: "USB mic", is_default: false, chosen: true }];
        const { $, change, count } = await openSettings({
            [cmd]: refuse(),
            get_settings: { ...FRESH, mic: "USB mic" },
            list_input_devices: devices,
        });
        const reads = count("get_settings");
        await change(id, value);
        assert.equal(count("get_settings"), reads + 1, `${cmd}: one re-read`);
        const control = $(id);
        assert.equal(typeof value === "boolean" ? control.checked : control.value, expected(), `${cmd}: repainted from the core`);
        assert.equal($("settings-save-banner").hidden, false, `${cmd}: banner`);
        assert.equal($("settings-save-banner-text").textContent, notSavedSentence(keeps));
    }
});

test("a rejected injection push puts back the hint too", async () => {
    const { $, change } = await openSettings({ set_inject_mode: refuse() });
    await change("inject-mode", "type");
    assert.equal($("inject-mode").value, "paste");
    assert.equal($("inject-mode-hint").textContent, injectModeHint("paste"));
});

test("a rejected Hold flips back with its own sentence; a rejected cutoff re-reads without a banner", async () => {
    const hold = await openSettings({ get_settings: { ...FRESH, silence_ms: 2000 }, set_long_dictation_hold: refuse() });
    const reads = hold.count("get_settings");
    await hold.change("long-dictation-hold", false);
    assert.equal(hold.$("long-dictation-hold").checked, true);
    assert.equal(hold.count("get_settings"), reads, "flipped back, not re-read");
    assert.equal(
        hold.$("settings-save-banner-text").textContent,
        "That change was not saved, so long dictations will keep the previous setting. Try again, or restart ZelmApp if it keeps happening.",
    );

    const silence = await openSettings({ get_settings: { ...FRESH, silence_ms: 2000 }, set_silence_ms: refuse() });
    const before = silence.count("get_settings");
    await silence.change("silence-ms", "4000");
    assert.equal(silence.count("get_settings"), before + 1);
    assert.equal(silence.$("silence-ms").value, "2000");
    assert.equal(silence.$("settings-save-banner").hidden, true, "no banner");
});

test("continuous listening repaints at once, then re-reads the cutoff the core chose", async () => {
    let ms = 0;
    const { $, change, count } = await openSettings({
        get_settings: () => ({ ...FRESH, silence_ms: ms }),
        set_continuous_listening: ({ on }) => {
            ms = on ? 0 : 2000;
            return null;
        },
    });
    const reads = count("get_settings");
    await change("continuous-listening", false);
    assert.equal(count("get_settings"), reads + 1);
    assert.equal($("silence-ms").disabled, false);
    assert.equal($("silence-value").textContent, "2.0");
});

test("the quick-settings event selects a microphone the list lacks after loading the list", async () => {
    let devices = [{ name: "USB mic", is_default: true, chosen: false }];
    let mic = null;
    const { $, bridge, count } = await openSettings({
        get_settings: () => ({ ...FRESH, mic }),
        list_input_devices: () => devices,
    });
    assert.equal(count("list_input_devices"), 1);
    devices = [...devices, { name: "Headset", is_default: false, chosen: true }];
    mic = "Headset";
    bridge.emit("zelmapp://quick-settings-changed", null);
    await settle();
    assert.equal(count("list_input_devices"), 2);
    assert.equal($("mic-device").value, "Headset");
});

test("the save banner: events, the load-time question, a window event, and one actions row", async () => {
    const { $, bridge, win, count } = await openSettings({ get_save_banner: "Saved sentence from before." });
    assert.equal($("settings-save-banner").hidden, false);
    assert.equal($("settings-save-banner-text").textContent, "Saved sentence from before.");
    assert.equal(count("get_save_banner"), 1);
    bridge.emit("zelmapp://settings-save-ok", null);
    assert.equal($("settings-save-banner").hidden, true);
    await recordConsole(async () => {
        bridge.emit("zelmapp://settings-save-failed", {});
    });
    assert.equal($("settings-save-banner-text").textContent, "That change was not saved.");
    win.dispatchEvent(new win.CustomEvent(NOT_SAVED_EVENT, { detail: 42 }));
    assert.equal($("settings-save-banner-text").textContent, "That change was not saved.", "a detail that is not text is ignored");
    win.dispatchEvent(new win.CustomEvent(NOT_SAVED_EVENT, { detail: "Whole sentence." }));
    assert.equal($("settings-save-banner-text").textContent, "Whole sentence.");
    assert.equal($("settings-save-banner").querySelectorAll(".notice-actions").length, 1);
    assert.equal($("settings-save-banner").querySelector(".notice-action").textContent, "Open the data folder");
});

test("the page's reads do not wait for the banner's question, and the page counts as hydrated once both are answered", async () => {
    let answerBanner;
    const banner = new Promise((resolve) => (answerBanner = resolve));
    const { bridge, calls } = fakeBridge({
        get_settings: { ...FRESH },
        list_input_devices: [],
        list_models: [BUILT_IN],
        list_model_catalog: [],
        get_save_banner: () => banner,
    });
    const dom = mainWindowDom();
    const hydrated = () => performance.getEntriesByName("settings-hydrated").length;
    const marksBefore = hydrated();
    initSettings(dom.window.document, dom.window, bridge, fakeClock());
    await settle();
    const asked = calls.map((c) => c.cmd);
    assert.ok(asked.includes("get_save_banner"));
    assert.ok(asked.includes("list_models"), "the model list was asked while the banner's answer was still out");
    assert.equal(hydrated(), marksBefore, "not hydrated before the banner is answered");
    answerBanner("Saved sentence from before.");
    await settle();
    assert.equal(hydrated(), marksBefore + 1);
    assert.equal(dom.window.document.getElementById("settings-save-banner-text").textContent, "Saved sentence from before.");
});

test("the banner's folder button says so when the folder cannot be opened", async () => {
    const { $ } = await openSettings({ open_data_dir: refuse() });
    $("settings-save-banner").querySelector(".notice-action").click();
    await settle();
    assert.equal(
        $("settings-save-banner").querySelector(".notice-status").textContent,
        "That folder could not be opened. Its path is at the top of this card.",
    );
});

test("Startup hints", () => {
    const rows = [
        [null, true, "On — ZelmApp starts in the tray when you sign in."],
        [null, false, "Off — ZelmApp only runs when you launch it."],
        [{ unsupported: true, registration_error: "x", setting_not_saved: null }, true, "Not supported on this platform."],
        [{ unsupported: false, registration_error: "reg add failed (exit 1): no", setting_not_saved: null }, true, "Could not register: reg add failed (exit 1): no"],
        [{ unsupported: false, registration_error: "gone", setting_not_saved: null }, false, "Registered but removal failed: gone"],
        [{ unsupported: false, registration_error: null, setting_not_saved: "S." }, true, "Enabled, but the setting may not persist: S."],
        [{ unsupported: false, registration_error: null, setting_not_saved: "S." }, false, "Disabled, but the setting may not persist: S."],
        [{ unsupported: false, registration_error: null, setting_not_saved: null }, false, "Off — ZelmApp only runs when you launch it."],
    ];
    for (const [outcome, enabled, hint] of rows) assert.equal(startupHint(outcome, enabled), hint);
});

test("the Startup switch: a first-run outcome at load, an unsupported copy, a refused call", async () => {
    const first = await openSettings({
        get_launch_at_login_state: { enabled: false, first_run: { unsupported: false, registration_error: "settings could not be saved, so ZelmApp was left off", setting_not_saved: "S." } },
    });
    assert.equal(first.$("launch-at-login").checked, false);
    assert.equal(first.$("launch-at-login-hint").textContent, "Could not register: settings could not be saved, so ZelmApp was left off");

    const pkg = await openSettings({ set_launch_at_login: { unsupported: true, registration_error: null, setting_not_saved: null } });
    await pkg.change("launch-at-login", false);
    await pkg.change("launch-at-login", true);
    assert.equal(pkg.$("launch-at-login").checked, false);
    assert.equal(pkg.$("launch-at-login-hint").textContent, "Not supported on this platform.");

    const refused = await openSettings({ set_launch_at_login: refuse() });
    await recordConsole(() => refused.change("launch-at-login", false));
    assert.equal(refused.$("launch-at-login").checked, true);
    assert.equal(refused.$("launch-at-login-hint").textContent, "On — ZelmApp starts in the tray when you sign in.");
});

test("the Language card follows the model status and the stored choice", async () => {
    const status = (multilingual) => ({ ok: true, fell_back: false, crashed_last_load: false, multilingual, detail: null });
    const rows = [
        // stored language, model multilingual, card hidden, english-only line shown, line text
        ["en", false, true, null],
        ["auto", false, false, "The model in use understands English only, so ZelmApp is dictating in English. Your choice, Auto-detect, comes back when you switch to a model that recognises many languages."],
        ["fr", false, false, "The model in use understands English only, so ZelmApp is dictating in English. Your choice, French, comes back when you switch to a model that recognises many languages."],
        ["fr", true, false, null],
    ];
    for (const [language, multilingual, hidden, line] of rows) {
        const { $ } = await openSettings({ get_settings: { ...FRESH, language }, get_model_status: status(multilingual) });
        assert.equal($("language-card").hidden, hidden, `${language} ${multilingual}`);
        if (!hidden) {
            assert.equal($("language-options").hidden, !multilingual);
            assert.equal($("language-english-only").hidden, line === null);
            if (line !== null) assert.equal($("language-english-only").textContent, line);
        }
    }
});

test("the Language card stays hidden until the first model status; a refused change goes back", async () => {
    const { $, change } = await openSettings({
        get_settings: { ...FRESH, language: "fr" },
        get_model_status: null,
        set_language: refuse(),
    });
    assert.equal($("language-card").hidden, true, "no status yet");
    assert.equal($("model-active-hint").textContent, "Loading the speech model…");
    await change("dictation-language", "hi");
    assert.equal($("dictation-language").value, "fr");
});

test("the model status line: the four sentences and the missing built-in model", async () => {
    const rows = [
        [{ ok: false, fell_back: false, crashed_last_load: false, multilingual: false, detail: null }, "No speech model could be loaded — dictation is unavailable. Reinstalling ZelmApp restores the built-in model."],
        [{ ok: false, fell_back: false, crashed_last_load: false, multilingual: false, detail: "This build carries no built-in model." }, "No speech model could be loaded — dictation is unavailable. This build carries no built-in model."],
        [{ ok: true, fell_back: false, crashed_last_load: false, multilingual: false, detail: null }, "Ready — transcribing with Built-in · base.en (English, fastest)."],
    ];
    for (const [status, sentence] of rows) {
        const { $ } = await openSettings({ get_model_status: status });
        assert.equal($("model-active-hint").textContent, sentence);
    }
    const gone = await openSettings({
        get_settings: { ...FRESH, model: "gone.bin" },
        get_model_status: { ok: true, fell_back: true, crashed_last_load: false, multilingual: false, detail: null },
    });
    assert.equal(
        gone.$("model-active-hint").textContent,
        "the selected model couldn't be loaded, so the built-in English model is being used instead. Re-download it below, or pick a different model.",
    );
});

test("Dictation bar: a null slot paints Nothing and hides the picture's button", async () => {
    const { doc, $ } = await openSettings({ get_settings: { ...FRESH, pill_slot: null } });
    const checked = doc.querySelector('input[name="pill-slot"]:checked');
    assert.equal(checked.value, "");
    assert.equal($("pill-slot-preview-btn").hidden, true);
});

test("Dictation bar: a failed Nothing puts back Open ZelmPad, its picture and the banner", async () => {
    const { doc, $, calls, win } = await openSettings({ set_pill_slot: refuse() });
    const nothing = doc.querySelector('input[name="pill-slot"][value=""]');
    nothing.checked = true;
    await recordConsole(async () => {
        nothing.dispatchEvent(new win.Event("change", { bubbles: true }));
        await settle();
    });
    assert.deepEqual(calls.find((c) => c.cmd === "set_pill_slot").args, { action: null });
    assert.equal(doc.querySelector('input[name="pill-slot"]:checked').value, "open-zelmpad");
    assert.equal($("pill-slot-preview-btn").hidden, false);
    assert.equal($("settings-save-banner-text").textContent, notSavedSentence("the dictation bar is unchanged"));
});

test("Dictation bar: the pin follows the newest revision, from the broadcast or its own reply", async () => {
    const { $, bridge, change } = await openSettings({ set_pill_pinned: { revision: 5, presence: "pinned", silence: "keep-listening" } });
    bridge.emit("zelmapp://pill", { revision: 3, presence: "pinned", silence: "keep-listening" });
    assert.equal($("pill-pinned").checked, true);
    bridge.emit("zelmapp://pill", { revision: 2, presence: "summoned", silence: "keep-listening" });
    assert.equal($("pill-pinned").checked, true, "a lower revision does not uncheck");
    bridge.emit("zelmapp://pill", { revision: 4, silence: "keep-listening" });
    assert.equal($("pill-pinned").checked, true, "no presence: ignored");
    await change("pill-pinned", false);
    assert.equal($("pill-pinned").checked, true, "the reply at revision 5 says pinned");
});

test("Dictation bar: a failed pin puts the switch back and raises the banner", async () => {
    const { $, change } = await openSettings({ set_pill_pinned: refuse() });
    await change("pill-pinned", true);
    assert.equal($("pill-pinned").checked, false);
    assert.equal($("settings-save-banner-text").textContent, notSavedSentence("the dictation bar is unchanged"));
});

test("the Sound cues text carries no developer's note", () => {
    const { document: doc } = mainWindowDom().window;
    const text = doc.getElementById("sounds-section").textContent;
    assert.match(text, /Default is off so ZelmApp stays silent until you opt in\./);
    assert.doesNotMatch(text, /invariant/);
});
