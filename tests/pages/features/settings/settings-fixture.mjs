// The main window with its settings modules started against a stand-in
// core, for the settings page tests.
import { initSettings } from "../../../../ui/dist/features/settings/start.js";
import { fakeBridge, fakeClock, mainWindowDom, settle } from "../../helpers.mjs";

/** What get_settings answers for a fresh profile. */
export const FRESH = {
    shortcut: "CmdOrCtrl+Shift+U",
    open_window_shortcut: null,
    silence_ms: 0,
    dictation_mode: "flow",
    inject_mode: "paste",
    trailing_space: true,
    sounds_enabled: false,
    show_live_preview: true,
    long_dictation_hold: true,
    show_shortcut_on_pill: true,
    pill_always_on: false,
    pill_slot: "open-zelmpad",
    mic: null,
    model: null,
    language: "en",
    launch_at_login: true,
    history_size: 200,
    history_unlimited: false,
    persist_history: true,
    save_recordings: true,
    onboarding_seen: true,
};

export const BUILT_IN = { id: null, label: "Built-in · base.en (English, fastest)", installed: true, size_bytes: 0 };

/** What the stand-in core answers the settings pages when a test says nothing else. */
export function coreAnswers() {
    return {
        get_settings: { ...FRESH },
        list_input_devices: [],
        list_models: [BUILT_IN],
        list_model_catalog: [],
        model_download_in_progress: null,
        get_model_status: { ok: true, fell_back: false, crashed_last_load: false, multilingual: false, detail: null },
        get_launch_at_login_state: { enabled: true, first_run: null },
        get_save_banner: null,
    };
}

/** Makes `window` report `platform` as the system it runs on, as WebKitGTK reports "Linux x86_64". */
export function reportPlatform(window, platform) {
    Object.defineProperty(window.navigator, "platform", { value: platform, configurable: true });
}

/** The main window with its settings modules started against a stand-in core, on `platform` when given. */
export async function openSettings(answers = {}, { platform } = {}) {
    const dom = mainWindowDom(platform === undefined ? {} : { beforeParse: (window) => reportPlatform(window, platform) });
    const { document: doc } = dom.window;
    const clock = fakeClock();
    const fake = fakeBridge({ ...coreAnswers(), ...answers });
    const parts = initSettings(doc, dom.window, fake.bridge, clock);
    await parts.ready;
    await settle();
    const $ = (id) => doc.getElementById(id);
    const count = (cmd) => fake.calls.filter((c) => c.cmd === cmd).length;
    const change = async (id, value) => {
        const el = $(id);
        if (typeof value === "boolean") el.checked = value;
        else if (value !== undefined) el.value = value;
        el.dispatchEvent(new dom.window.Event("change", { bubbles: true }));
        await settle();
    };
    return { dom, doc, win: dom.window, clock, ...fake, parts, $, count, change };
}

/** A command answer that rejects with a sentence holding a path, as the core might. */
export const refuse = (text = "C:\\Users\\someone\\settings.json is locked") => () => {
    throw text;
};

/** Words arriving in the Try it box as delivery types them: a change of its value and an input event. */
export function typeIntoSandbox(s, text) {
    const box = s.$("onboarding-sandbox");
    box.value += text;
    box.dispatchEvent(new s.win.Event("input", { bubbles: true }));
}
