// The Settings page: every control is painted from what the core answers
// (`get_settings` at load, and again whenever the page cannot be sure the two
// agree), and every change is pushed once, when the control settles. A
// rejected push is never guessed back: the page asks the core again and
// repaints the control, then says so in the banner. Rejection texts are never
// shown or logged, since the core may put a path with the user's name in them.

import {
    type Bridge,
    CMD_CHECK_MODEL_MEMORY,
    CMD_GET_LAUNCH_AT_LOGIN_STATE,
    CMD_GET_MODEL_STATUS,
    CMD_GET_SETTINGS,
    CMD_LIST_INPUT_DEVICES,
    CMD_RESET_PILL_POSITION,
    CMD_SET_CONTINUOUS_LISTENING,
    CMD_SET_DICTATION_MODE,
    CMD_SET_INJECT_MODE,
    CMD_SET_INPUT_DEVICE,
    CMD_SET_LANGUAGE,
    CMD_SET_LAUNCH_AT_LOGIN,
    CMD_SET_LONG_DICTATION_HOLD,
    CMD_SET_MODEL,
    CMD_SET_PILL_PINNED,
    CMD_SET_PILL_SLOT,
    CMD_SET_SHOW_SHORTCUT_ON_PILL,
    CMD_SET_SILENCE_MS,
    CMD_SET_SOUNDS_ENABLED,
    CMD_SET_TRAILING_SPACE,
    EV_LAUNCH_AT_LOGIN_SETTLED,
    EV_MODEL_READY,
    EV_PILL,
    EV_QUICK_SETTINGS_CHANGED,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";
import type { Timers } from "../../base/timers.js";
import { KEEPS_CHANGED } from "./tour-keeps.js";
import { notSavedSentence, type SaveBannerManager } from "../shell/save-banner.js";
import {
    type LaunchOutcome,
    type ModelLanguages,
    applyContinuousListening,
    fillMicList,
    isInputDevice,
    offerLanguage,
    paintDictationModeHint,
    paintInjectModeHint,
    paintLanguageCard,
    showSilenceSetting,
    silenceDisagrees,
    startupHint,
    updateSilenceReadout,
} from "./cards.js";
import type { ShortcutRecorder } from "./shortcut-recorder.js";

/** How long a provisional model status line stays highlighted. */
export const MODEL_HINT_FLASH_MS = 3000;
export const LOADING_MODEL = "Loading the speech model…";

export const KEEPS = {
    dictationMode: "dictation keeps the previous mode",
    injectMode: "ZelmApp keeps typing text the previous way",
    trailingSpace: "the trailing space setting is unchanged",
    sounds: "the sounds setting is unchanged",
    mic: "ZelmApp will keep using the previous microphone",
    hold: "long dictations will keep the previous setting",
    model: "ZelmApp is still using the previous speech model",
    pill: "the dictation bar is unchanged",
} as const;

export const PILL_RESET_FAILED = "The dictation bar could not be moved back. Try again, or restart ZelmApp if it keeps happening.";

export type Retention = "asking" | "on" | "off" | "unknown";
export type Settings = Record<string, unknown>;

/** What the Model card offers the rest of the page (the card itself lives in model-card). */
export interface ModelCardHooks {
    /** Reads the installed list with `selected` (undefined: no selection known) and repaints. */
    loadList(selected: string | null | undefined, asked?: Promise<unknown>): Promise<void>;
    loadCatalog(asked?: [Promise<unknown>, Promise<unknown>]): Promise<void>;
    /** Send the reads ahead of the paint, for `loadList` and `loadCatalog` to take. */
    askList?(): Promise<unknown>;
    askCatalog?(): [Promise<unknown>, Promise<unknown>];
    /** A new model status arrived. */
    statusChanged(status: Record<string, unknown> | null): void;
    /** The stored selection's display name, for the status line. */
    selectedLabel(): string;
    /** A switch succeeded: forget the old status. */
    forgetStatus(): void;
}

/** Optional painters of other pages' controls that hydration also feeds. */
export interface KeepsPainters {
    historySize?(size: number): void;
    historyUnlimited?(unlimited: boolean): void;
    retention?(state: Retention, persist: boolean | null): void;
    saveRecordings?(on: boolean): void;
    refreshRecordingsUsage?(): void;
}

export interface SettingsPageOptions {
    doc: Document;
    win: Window;
    bridge: Bridge | null;
    timers: Timers;
    banner: SaveBannerManager;
    recorder?: ShortcutRecorder | null;
    model?: ModelCardHooks | null;
    keeps?: KeepsPainters;
    /** The live-caption box wants the stored switch value. */
    onLivePreview?(stored: boolean): void;
}

/** The sentence a model status settles the line on; `label` names the stored selection. */
export function modelStatusSentence(status: Record<string, unknown>, label: string): string {
    if (status.ok !== true) {
        const detail = typeof status.detail === "string" && status.detail !== "" ? status.detail : null;
        return detail !== null
            ? "No speech model could be loaded — dictation is unavailable. " + detail
            : "No speech model could be loaded — dictation is unavailable. Reinstalling ZelmApp restores the built-in model.";
    }
    if (status.crashed_last_load === true) {
        return (
            "Loading " + label + " appears to have closed ZelmApp last time — usually a sign the machine didn't have enough free memory for it. " +
            "The built-in English model is being used instead. Pick a model to try again (a smaller one is the safe bet; picking " + label + " again retries it)."
        );
    }
    if (status.fell_back === true) {
        return label + " couldn't be loaded, so the built-in English model is being used instead. Re-download it below, or pick a different model.";
    }
    return "Ready — transcribing with " + label + ".";
}

/** The memory sentence of a tight check, or null; never blocks a switch. */
export async function memoryWarningSentence(model: string | null, bridge: Bridge | null): Promise<string | null> {
    try {
        const check = await invoke(CMD_CHECK_MODEL_MEMORY, { model }, bridge);
        if (!isRecord(check) || check.verdict !== "tight") return null;
        if (typeof check.required_mb !== "number" || typeof check.available_mb !== "number") return null;
        return (
            "This model needs about " + check.required_mb + " MB of memory, but the system reports " +
            "about " + check.available_mb + " MB free right now — loading it may close ZelmApp. " +
            "Closing other applications first makes room. Loading anyway…"
        );
    } catch {
        return null;
    }
}

/** The model card's status line: a provisional line flashes for a while; a settled one does not. */
export class ModelStatusLine {
    private timer: unknown = null;
    constructor(
        private readonly line: HTMLElement | null,
        private readonly timers: Timers,
    ) {}

    provisional(text: string): void {
        if (this.line === null) return;
        this.line.textContent = text;
        this.line.classList.add("model-active-hint-flash");
        if (this.timer !== null) this.timers.clearTimeout(this.timer);
        this.timer = this.timers.setTimeout(() => {
            this.timer = null;
            this.line?.classList.remove("model-active-hint-flash");
        }, MODEL_HINT_FLASH_MS);
    }

    settle(text: string): void {
        if (this.line === null) return;
        if (this.timer !== null) this.timers.clearTimeout(this.timer);
        this.timer = null;
        this.line.textContent = text;
        this.line.classList.remove("model-active-hint-flash");
    }
}

export class SettingsPage {
    readonly doc: Document;
    private readonly win: Window;
    private readonly bridge: Bridge | null;
    private readonly banner: SaveBannerManager;
    private readonly recorder: ShortcutRecorder | null;
    private readonly model: ModelCardHooks | null;
    private readonly keeps: KeepsPainters;
    readonly statusLine: ModelStatusLine;

    retention: Retention = "asking";
    storedLanguage = "en";
    modelLanguages: ModelLanguages = "unknown";
    private pillRevision = -1;
    private lastSlot: string | null = "open-zelmpad";
    private readonly onLivePreview: (stored: boolean) => void;

    constructor(options: SettingsPageOptions) {
        this.doc = options.doc;
        this.win = options.win;
        this.bridge = options.bridge;
        this.banner = options.banner;
        this.recorder = options.recorder ?? null;
        this.model = options.model ?? null;
        this.keeps = options.keeps ?? {};
        this.onLivePreview = options.onLivePreview ?? (() => undefined);
        this.statusLine = new ModelStatusLine(this.doc.getElementById("model-active-hint"), options.timers);
    }

    private el<T extends HTMLElement = HTMLElement>(id: string): T | null {
        return this.doc.getElementById(id) as T | null;
    }

    private sayNotSaved(keeps: string): void {
        this.banner.show(notSavedSentence(keeps));
    }

    private async settings(): Promise<Settings> {
        const reply = await invoke(CMD_GET_SETTINGS, undefined, this.bridge);
        if (!isRecord(reply)) throw new Error("not a settings record");
        return reply;
    }

    // -----------------------------------------------------------------------
    // Wiring

    /** Attaches every handler; the two Output hints are painted from the markup's choices as theirs are. */
    wire(): void {
        const d = this.doc;
        this.choicePush("dictation-mode", paintDictationModeHint, CMD_SET_DICTATION_MODE, () => this.resyncQuickSettings(), KEEPS.dictationMode);
        paintDictationModeHint(d);
        this.choicePush("inject-mode", paintInjectModeHint, CMD_SET_INJECT_MODE, () => this.resyncInjectMode(), KEEPS.injectMode);
        paintInjectModeHint(d);

        this.switchPush("trailing-space", CMD_SET_TRAILING_SPACE, "trailing_space", KEEPS.trailingSpace);
        this.switchPush("sounds-enabled", CMD_SET_SOUNDS_ENABLED, "sounds_enabled", KEEPS.sounds);

        const slider = this.el<HTMLInputElement>("silence-ms");
        slider?.addEventListener("input", () => updateSilenceReadout(d, Number(slider.value)));
        slider?.addEventListener("change", () => void this.pushSilence());
        const continuous = this.el<HTMLInputElement>("continuous-listening");
        continuous?.addEventListener("change", () => void this.pushContinuous());
        const hold = this.el<HTMLInputElement>("long-dictation-hold");
        hold?.addEventListener("change", () => void this.pushHold());

        this.el<HTMLSelectElement>("mic-device")?.addEventListener("change", () => void this.pushMic());
        this.el<HTMLInputElement>("launch-at-login")?.addEventListener("change", () => void this.pushLaunchAtLogin());
        this.el<HTMLSelectElement>("dictation-language")?.addEventListener("change", () => void this.pushLanguage());

        this.el<HTMLInputElement>("pill-pinned")?.addEventListener("change", () => void this.pushPillPinned());
        this.el("pill-reset-position")?.addEventListener("click", () => void this.resetPillPosition());
        for (const radio of this.slotRadios()) radio.addEventListener("change", () => void this.pushPillSlot(radio.value));
        this.el<HTMLInputElement>("show-shortcut-on-pill")?.addEventListener("change", () => void this.pushShortcutOnPill());

        this.win.addEventListener(KEEPS_CHANGED, () => void this.resyncKeeps());
    }

    /** The core's events; resolves once every registration is in place. */
    async listenToCore(): Promise<void> {
        if (this.bridge === null) return;
        const warn = (what: string) => () => console.warn("[main] could not listen for " + what);
        await Promise.all([
            listen(EV_QUICK_SETTINGS_CHANGED, () => void this.resyncQuickSettings(), this.bridge).catch(warn("quick settings")),
            listen(EV_PILL, (event) => this.onPillSnapshot(event.payload), this.bridge).catch(warn("the pill")),
            listen(EV_LAUNCH_AT_LOGIN_SETTLED, () => void this.askLaunchState(), this.bridge).catch(warn("sign-in")),
            listen(EV_MODEL_READY, (event) => this.settleModelStatus(isRecord(event.payload) ? event.payload : null), this.bridge).catch(
                warn("the model"),
            ),
        ]);
    }

    // -----------------------------------------------------------------------
    // Hydration

    async hydrateFromPersisted(): Promise<void> {
        const d = this.doc;
        // The model card's reads do not wait for the settings: all go at once,
        // and their answers are painted in the same order as ever.
        const settings = this.settings();
        const list = this.model?.askList?.();
        const catalog = this.model?.askCatalog?.();
        const status = this.sendModelStatus();
        try {
            const s = await settings;
            if (typeof s.silence_ms === "number") showSilenceSetting(d, s.silence_ms);

            const mode = this.el<HTMLSelectElement>("dictation-mode");
            if (mode !== null && typeof s.dictation_mode === "string") mode.value = s.dictation_mode;
            paintDictationModeHint(d);
            const inject = this.el<HTMLSelectElement>("inject-mode");
            if (inject !== null && typeof s.inject_mode === "string") inject.value = s.inject_mode;
            paintInjectModeHint(d);

            const language = this.el<HTMLSelectElement>("dictation-language");
            if (typeof s.language === "string") {
                if (language !== null) {
                    offerLanguage(language, s.language);
                    language.value = s.language;
                }
                this.storedLanguage = s.language;
            }

            for (const [key, id] of [
                ["trailing_space", "trailing-space"],
                ["sounds_enabled", "sounds-enabled"],
                ["show_live_preview", "show-live-preview"],
                ["long_dictation_hold", "long-dictation-hold"],
                ["show_shortcut_on_pill", "show-shortcut-on-pill"],
                ["pill_always_on", "pill-pinned"],
            ] as const) {
                const value = s[key];
                const control = this.el<HTMLInputElement>(id);
                if (typeof value === "boolean" && control !== null) control.checked = value;
            }
            if (typeof s.show_live_preview === "boolean") this.onLivePreview(s.show_live_preview);

            // Null is the user's removal of the button and must be painted too.
            const slot = typeof s.pill_slot === "string" ? s.pill_slot : null;
            this.paintSlot(slot);
            this.lastSlot = slot;

            this.paintKeeps(s);

            const launch = this.el<HTMLInputElement>("launch-at-login");
            if (typeof s.launch_at_login === "boolean") {
                if (launch !== null) launch.checked = s.launch_at_login;
                this.setLaunchHint(startupHint(null, s.launch_at_login));
            }
            void this.askLaunchState();

            if (typeof s.shortcut === "string") this.recorder?.showDictation(s.shortcut);
            const openWindow = typeof s.open_window_shortcut === "string" ? s.open_window_shortcut : null;
            void this.recorder?.showOpenWindow(openWindow);

            // Not awaited: an enumeration that hangs must not keep the model card empty.
            void this.loadMicList(typeof s.mic === "string" ? s.mic : "");
            const model = typeof s.model === "string" ? s.model : null;
            await this.model?.loadList(model, list);
            await this.model?.loadCatalog(catalog);
            await this.askModelStatus(status);
        } catch {
            console.warn("[main] loading the settings failed");
            if (this.retention === "asking") this.paintRetention("unknown", null);
            void this.loadMicList(undefined);
            await this.model?.loadList(undefined, list);
            await this.model?.loadCatalog(catalog);
        }
    }

    private paintKeeps(s: Settings): void {
        if (typeof s.history_size === "number") this.keeps.historySize?.(s.history_size);
        if (typeof s.history_unlimited === "boolean") this.keeps.historyUnlimited?.(s.history_unlimited === true);
        if (typeof s.persist_history === "boolean") this.paintRetention(s.persist_history ? "on" : "off", s.persist_history);
        else this.paintRetention("unknown", null);
        if (typeof s.save_recordings === "boolean") this.keeps.saveRecordings?.(s.save_recordings);
        this.keeps.refreshRecordingsUsage?.();
    }

    private paintRetention(state: Retention, persist: boolean | null): void {
        this.retention = state;
        this.keeps.retention?.(state, persist);
    }

    /** After the tour changed what is kept: the same painters as hydration, from a fresh read. */
    async resyncKeeps(): Promise<void> {
        try {
            const s = await this.settings();
            if (typeof s.history_size === "number") this.keeps.historySize?.(s.history_size);
            if (typeof s.history_unlimited === "boolean") this.keeps.historyUnlimited?.(s.history_unlimited);
            if (typeof s.persist_history === "boolean") this.paintRetention(s.persist_history ? "on" : "off", s.persist_history);
            if (typeof s.save_recordings === "boolean") this.keeps.saveRecordings?.(s.save_recordings);
        } catch {
            console.warn("[main] re-reading what is kept failed");
        }
        this.keeps.refreshRecordingsUsage?.();
    }

    // -----------------------------------------------------------------------
    // Re-syncs: each one get_settings; a failure leaves the controls as they are.

    async resyncSilence(): Promise<void> {
        try {
            const s = await this.settings();
            if (typeof s.silence_ms === "number") showSilenceSetting(this.doc, s.silence_ms);
        } catch {
            console.warn("[main] re-reading the silence cutoff failed");
        }
    }

    async resyncQuickSettings(): Promise<void> {
        let s: Settings;
        try {
            s = await this.settings();
        } catch {
            console.warn("[main] re-reading the quick settings failed");
            return;
        }
        const mode = this.el<HTMLSelectElement>("dictation-mode");
        if (mode !== null && typeof s.dictation_mode === "string" && s.dictation_mode !== mode.value) {
            mode.value = s.dictation_mode;
            paintDictationModeHint(this.doc);
        }
        const mic = this.el<HTMLSelectElement>("mic-device");
        const wanted = typeof s.mic === "string" ? s.mic : "";
        if (mic !== null && wanted !== mic.value) {
            if (Array.from(mic.options).some((o) => o.value === wanted)) mic.value = wanted;
            else await this.loadMicList(wanted);
        }
    }

    async resyncInjectMode(): Promise<void> {
        try {
            const s = await this.settings();
            const inject = this.el<HTMLSelectElement>("inject-mode");
            if (inject !== null && typeof s.inject_mode === "string" && s.inject_mode !== inject.value) {
                inject.value = s.inject_mode;
                paintInjectModeHint(this.doc);
            }
        } catch {
            console.warn("[main] re-reading the injection method failed");
        }
    }

    async resyncModel(): Promise<void> {
        try {
            const s = await this.settings();
            await this.model?.loadList(typeof s.model === "string" ? s.model : null);
        } catch {
            console.warn("[main] re-reading the model failed");
        }
    }

    async resyncSwitch(key: "trailing_space" | "sounds_enabled"): Promise<void> {
        try {
            const s = await this.settings();
            const control = this.el<HTMLInputElement>(key === "trailing_space" ? "trailing-space" : "sounds-enabled");
            const value = s[key];
            if (control !== null && typeof value === "boolean") control.checked = value;
        } catch {
            console.warn("[main] re-reading a switch failed");
        }
    }

    // -----------------------------------------------------------------------
    // Pushes

    /** A choice whose hint is repainted from the new value first (even without a bridge), then pushed as `mode`. */
    private choicePush(
        id: string,
        paint: (doc: Document) => void,
        cmd: typeof CMD_SET_DICTATION_MODE | typeof CMD_SET_INJECT_MODE,
        resync: () => Promise<void>,
        keeps: string,
    ): void {
        const choice = this.el<HTMLSelectElement>(id);
        choice?.addEventListener("change", async () => {
            paint(this.doc);
            if (this.bridge === null) return;
            try {
                await invoke(cmd, { mode: choice.value }, this.bridge);
            } catch {
                console.warn("[main] " + cmd + " was refused");
                await resync();
                this.sayNotSaved(keeps);
            }
        });
    }

    private switchPush(id: string, cmd: typeof CMD_SET_TRAILING_SPACE | typeof CMD_SET_SOUNDS_ENABLED, key: "trailing_space" | "sounds_enabled", keeps: string): void {
        const control = this.el<HTMLInputElement>(id);
        control?.addEventListener("change", async () => {
            if (this.bridge === null) return;
            try {
                await invoke(cmd, { enabled: control.checked }, this.bridge);
            } catch {
                console.warn("[main] " + cmd + " was refused");
                await this.resyncSwitch(key);
                this.sayNotSaved(keeps);
            }
        });
    }

    private async pushSilence(): Promise<void> {
        const slider = this.el<HTMLInputElement>("silence-ms");
        if (this.bridge === null || slider === null) return;
        const ms = Number.parseInt(slider.value, 10);
        if (!Number.isFinite(ms)) return;
        try {
            await invoke(CMD_SET_SILENCE_MS, { ms }, this.bridge);
        } catch {
            console.warn("[main] set_silence_ms was refused");
            await this.resyncSilence();
        }
    }

    private async pushContinuous(): Promise<void> {
        const toggle = this.el<HTMLInputElement>("continuous-listening");
        if (toggle === null) return;
        applyContinuousListening(this.doc, toggle.checked);
        if (this.bridge === null) return;
        try {
            await invoke(CMD_SET_CONTINUOUS_LISTENING, { on: toggle.checked }, this.bridge);
        } catch {
            console.warn("[main] set_continuous_listening was refused");
        }
        // Either way: turning it off restores a cutoff the core chooses.
        await this.resyncSilence();
    }

    private async pushHold(): Promise<void> {
        const hold = this.el<HTMLInputElement>("long-dictation-hold");
        if (this.bridge === null || hold === null) return;
        const wanted = hold.checked;
        try {
            await invoke(CMD_SET_LONG_DICTATION_HOLD, { enabled: wanted }, this.bridge);
        } catch {
            console.warn("[main] set_long_dictation_hold was refused");
            hold.checked = !wanted;
            this.sayNotSaved(KEEPS.hold);
        }
    }

    private async pushMic(): Promise<void> {
        const mic = this.el<HTMLSelectElement>("mic-device");
        if (this.bridge === null || mic === null) return;
        try {
            await invoke(CMD_SET_INPUT_DEVICE, { name: mic.value === "" ? null : mic.value }, this.bridge);
        } catch {
            console.warn("[main] set_input_device was refused");
            await this.resyncQuickSettings();
            this.sayNotSaved(KEEPS.mic);
        }
    }

    /** Fills the microphone list; `wanted` undefined means no known selection. */
    async loadMicList(wanted: string | undefined): Promise<void> {
        const mic = this.el<HTMLSelectElement>("mic-device");
        if (mic === null || this.bridge === null) return;
        try {
            const rows = await invoke(CMD_LIST_INPUT_DEVICES, undefined, this.bridge);
            fillMicList(mic, Array.isArray(rows) ? rows.filter(isInputDevice) : [], wanted);
        } catch {
            console.warn("[main] list_input_devices was refused");
        }
    }

    // -----------------------------------------------------------------------
    // Startup

    private setLaunchHint(text: string): void {
        const hint = this.el("launch-at-login-hint");
        if (hint !== null) hint.textContent = text;
    }

    async askLaunchState(): Promise<void> {
        if (this.bridge === null) return;
        try {
            const state = await invoke(CMD_GET_LAUNCH_AT_LOGIN_STATE, undefined, this.bridge);
            if (!isRecord(state) || typeof state.enabled !== "boolean") return;
            const toggle = this.el<HTMLInputElement>("launch-at-login");
            if (toggle !== null) toggle.checked = state.enabled;
            const firstRun = isRecord(state.first_run) ? (state.first_run as LaunchOutcome) : null;
            this.setLaunchHint(firstRun !== null ? startupHint(firstRun, true) : startupHint(null, state.enabled));
        } catch {
            // A refused query changes nothing.
        }
    }

    private async pushLaunchAtLogin(): Promise<void> {
        const toggle = this.el<HTMLInputElement>("launch-at-login");
        if (this.bridge === null || toggle === null) return;
        const asked = toggle.checked;
        try {
            const outcome = await invoke(CMD_SET_LAUNCH_AT_LOGIN, { enabled: asked }, this.bridge);
            const o = isRecord(outcome) ? (outcome as LaunchOutcome) : null;
            if (o !== null && (o.unsupported === true || (asked && typeof o.registration_error === "string"))) toggle.checked = false;
            this.setLaunchHint(startupHint(o, asked));
        } catch {
            console.warn("[main] set_launch_at_login was refused");
            toggle.checked = !asked;
            this.setLaunchHint(startupHint(null, !asked));
        }
    }

    // -----------------------------------------------------------------------
    // Language

    private async pushLanguage(): Promise<void> {
        const select = this.el<HTMLSelectElement>("dictation-language");
        if (select === null) return;
        if (this.bridge !== null) {
            const chosen = select.value;
            try {
                await invoke(CMD_SET_LANGUAGE, { language: chosen }, this.bridge);
                this.storedLanguage = chosen;
            } catch {
                select.value = this.storedLanguage;
            }
        }
        paintLanguageCard(this.doc, this.modelLanguages);
    }

    // -----------------------------------------------------------------------
    // Model status line and switching

    private sendModelStatus(): Promise<unknown> | undefined {
        if (this.bridge === null) return undefined;
        const asked = invoke(CMD_GET_MODEL_STATUS, undefined, this.bridge);
        asked.catch(() => undefined);
        return asked;
    }

    /** `asked`: get_model_status already sent, when its round trip should overlap others'. */
    async askModelStatus(asked?: Promise<unknown>): Promise<void> {
        if (this.bridge === null) return;
        try {
            const status = await (asked ?? this.sendModelStatus());
            if (status === null) {
                this.statusLine.settle(LOADING_MODEL);
                return;
            }
            if (isRecord(status)) this.settleModelStatus(status);
        } catch {
            console.warn("[main] get_model_status was refused");
        }
    }

    settleModelStatus(status: Record<string, unknown> | null): void {
        if (status === null) return;
        const label = this.model?.selectedLabel() ?? "the built-in model";
        this.statusLine.settle(modelStatusSentence(status, label));
        this.model?.statusChanged(status);
        this.modelLanguages = status.ok === true && status.multilingual === true ? "multilingual" : "english-only";
        paintLanguageCard(this.doc, this.modelLanguages);
    }

    /** "Use this model" and "Try again": the memory sentence or the loading line, then the switch. */
    async switchModel(model: string | null): Promise<boolean> {
        const warning = await memoryWarningSentence(model, this.bridge);
        this.statusLine.provisional(warning ?? LOADING_MODEL);
        try {
            await invoke(CMD_SET_MODEL, { model }, this.bridge);
        } catch {
            console.warn("[main] set_model was refused");
            await this.resyncModel();
            await this.askModelStatus();
            this.sayNotSaved(KEEPS.model);
            return false;
        }
        this.model?.forgetStatus();
        await this.model?.loadList(model);
        return true;
    }

    // -----------------------------------------------------------------------
    // Pill snapshots: the Auto-stop card's mode and the Dictation bar's pin

    onPillSnapshot(payload: unknown): void {
        if (!isRecord(payload)) return;
        const toggle = this.el<HTMLInputElement>("continuous-listening");
        if (toggle !== null && silenceDisagrees(toggle.checked, payload.silence)) void this.resyncSilence();
        this.paintPinned(payload);
    }

    /** The pin and the keycaps switch follow the newest snapshot, from the
     *  broadcast or its own reply: the core may hide the keycaps by itself. */
    paintPinned(snapshot: unknown): void {
        if (!isRecord(snapshot) || !("presence" in snapshot)) return;
        const revision = snapshot.revision;
        if (typeof revision !== "number" || revision < this.pillRevision) return;
        this.pillRevision = revision;
        const pinned = this.el<HTMLInputElement>("pill-pinned");
        if (pinned !== null) pinned.checked = snapshot.presence === "pinned";
        const keycaps = this.el<HTMLInputElement>("show-shortcut-on-pill");
        if (keycaps !== null && (snapshot.keycaps === "hidden" || snapshot.keycaps === "shown")) keycaps.checked = snapshot.keycaps === "shown";
    }

    private async pushPillPinned(): Promise<void> {
        const pinned = this.el<HTMLInputElement>("pill-pinned");
        if (this.bridge === null || pinned === null) return;
        const wanted = pinned.checked;
        try {
            this.paintPinned(await invoke(CMD_SET_PILL_PINNED, { pinned: wanted }, this.bridge));
        } catch {
            pinned.checked = !wanted;
            this.sayNotSaved(KEEPS.pill);
        }
    }

    private async resetPillPosition(): Promise<void> {
        if (this.bridge === null) return;
        try {
            await invoke(CMD_RESET_PILL_POSITION, undefined, this.bridge);
        } catch {
            this.banner.show(PILL_RESET_FAILED);
        }
    }

    private slotRadios(): HTMLInputElement[] {
        return Array.from(this.doc.querySelectorAll<HTMLInputElement>('input[type="radio"][name="pill-slot"]'));
    }

    /** Selects the radio for a slot (null: Nothing) and matches the picture. */
    paintSlot(slot: string | null): void {
        const value = slot ?? "";
        for (const radio of this.slotRadios()) radio.checked = radio.value === value;
        const preview = this.el("pill-slot-preview-btn");
        if (preview !== null) preview.hidden = slot === null;
    }

    private async pushPillSlot(value: string): Promise<void> {
        if (this.bridge === null) return;
        // The browser has already moved the selection, so the previous value comes from memory.
        const previous = this.lastSlot;
        const wanted = value === "" ? null : value;
        this.paintSlot(wanted);
        try {
            await invoke(CMD_SET_PILL_SLOT, { action: wanted }, this.bridge);
            this.lastSlot = wanted;
        } catch {
            this.paintSlot(previous);
            console.warn("[main] set_pill_slot was refused");
            this.sayNotSaved(KEEPS.pill);
        }
    }

    private async pushShortcutOnPill(): Promise<void> {
        const shown = this.el<HTMLInputElement>("show-shortcut-on-pill");
        if (this.bridge === null || shown === null) return;
        const wanted = shown.checked;
        try {
            this.paintPinned(await invoke(CMD_SET_SHOW_SHORTCUT_ON_PILL, { shown: wanted }, this.bridge));
        } catch {
            shown.checked = !wanted;
            this.sayNotSaved(KEEPS.pill);
        }
    }
}
