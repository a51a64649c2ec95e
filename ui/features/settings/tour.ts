// The first-run tour: a four-step modal over the main window, shown once per
// profile. It records itself as seen the moment it is shown, so closing the
// window or quitting mid-tour does not bring it back; every way out closes
// it for good. Every switch in it writes through the Settings page's own
// commands, so there is no tour-only copy of a setting.

import {
    type Bridge,
    CMD_GET_SETTINGS,
    CMD_LIST_INPUT_DEVICES,
    CMD_SET_INPUT_DEVICE,
    CMD_SET_ONBOARDING_SEEN,
    CMD_SET_PILL_PINNED,
    CMD_START_MIC_TEST,
    CMD_STOP_MIC_TEST,
    EV_INJECT_ERROR,
    EV_MIC_LEVEL,
    EV_STATE,
    EV_TRANSCRIPTION,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";
import type { Timers } from "../../base/timers.js";
import { DIDNT_CHANGE, KeepsStep } from "./tour-keeps.js";
import { announceNotSaved } from "../shell/save-banner.js";
import { chordLabels } from "./shortcut-recorder.js";
import { micOption } from "./cards.js";
import { type FocusHold, holdFocus, tabStops } from "../../widgets/focus-hold.js";

export const MIC_LIST_TIMEOUT_MS = 3000;
export const METER_BARS = 24;
export const RETRY_VALUE = ":retry";
export const LOOKS_GOOD = "Looks good — your mic is working ✓";
export const LISTENING = "Listening… say a few words.";
export const NO_PERMISSION = "Couldn't open the microphone — check your OS mic permissions, then reselect above.";
export const LIST_TIMED_OUT = "Couldn’t list microphones (timed out). Pick the system default or retry below.";
export const NO_MICS = "No microphones found — the system default will be used.";
/** How long the Try it step waits, once the dictation is over, for its words to show in the box. */
export const ARRIVAL_GRACE_MS = 1500;
/** The longest the Try it step waits for the words after they were heard, whatever the state says. */
export const ARRIVAL_LIMIT_MS = 30000;
/**
 * How long after the dictation is over the Try it step still takes its words as arrived, with the
 * failure line already shown: a paste into our own window is read by this page only once it has
 * handled the dictation's other events, on a busy machine seconds later, and the core waits that
 * long for the read.
 */
export const LATE_ARRIVAL_MS = 10000;

/** How the Try it step's sentence ends: with keep-listening on only the shortcut ends a dictation. */
export function tryEnding(keepListening: boolean): string {
    return keepListening ? "then press the shortcut again." : "then pause.";
}

/** What the Try it step says when the words it heard never reached its box; `why` is the core's sentence, if it gave one. */
export function notArrived(why: string | null): string {
    const reason = why !== null && why.trim() !== "" ? " (" + why.trim().replace(/[.。]$/, "") + ")" : "";
    return "ZelmApp heard you, but the words didn’t reach the box" + reason + ". Click in the box, then try again.";
}

/** The height of bar i of 24 for a shown level v: taller in the middle. */
export function barHeight(i: number, v: number): number {
    return Math.max(0.06, v * (0.4 + 0.6 * Math.sin((Math.PI * i) / 23)));
}

/** The tray hint in three parts (the middle one is shown in bold); its click sentence depends on the system. */
export function trayHint(windows: boolean): [lead: string, click: string, tail: string] {
    const lead = "Closing this window tucks ZelmApp into your system tray — it keeps waiting for the shortcut. ";
    if (!windows) return [lead, "Choose “Open ZelmApp” from the tray icon’s menu to open ZelmApp again.", ""];
    return [
        lead,
        "Click the tray icon to show the dictation bar, or double-click it to open ZelmApp again.",
        " On Windows 11 you may need to open the “^” overflow next to the clock — drag the ZelmApp icon onto the taskbar to keep it in sight.",
    ];
}

/** The first step's sentence about the speech model in three parts (the middle one in bold), true to whether the build carries one. */
export function modelLine(hasBuiltIn: boolean): [lead: string, bold: string, tail: string] {
    if (hasBuiltIn) return ["It runs a built-in speech model ", "entirely on this device", ": your voice never leaves your machine."];
    return [
        "It runs speech models ",
        "entirely on this device",
        ": your voice never leaves your machine. This build has no built-in model, so add a model file in Settings, Speech model, before you dictate.",
    ];
}

type MicList = "ok" | "timeout" | "empty";

export class Tour {
    step = 0;
    private dismissed = false;
    private closedThisOpening = true;
    private chord = "Ctrl+Shift+U";
    private mic: string | null = null;
    private smoothed = 0;
    private signal = false;
    private lastList: MicList = "ok";
    private hold: FocusHold | null = null;
    private inerted: Element[] = [];
    private pinTouched = false;
    private keepListening = false;
    /** The words of the dictation the Try it step waits to see in its box. */
    private awaited: { text: string; session: unknown; why: string | null; timer: unknown; late: boolean } | null = null;
    readonly keeps: KeepsStep;
    private readonly overlay: HTMLElement | null;
    private listing: Promise<void> = Promise.resolve();
    private modelPainted: Promise<void> = Promise.resolve();

    constructor(
        private readonly doc: Document,
        private readonly win: Window,
        private readonly bridge: Bridge | null,
        private readonly timers: Timers,
        private readonly windows = false,
        /** Whether this build carries the built-in model, as the model card learnt it. */
        private readonly builtIn: () => Promise<boolean | null> = () => Promise.resolve(null),
    ) {
        this.overlay = doc.getElementById("onboarding");
        this.keeps = new KeepsStep(doc, win, bridge);
        this.wire();
    }

    private el<T extends HTMLElement = HTMLElement>(id: string): T | null {
        return this.doc.getElementById(id) as T | null;
    }

    isOpen(): boolean {
        return this.overlay !== null && !this.overlay.hidden;
    }

    private wire(): void {
        const overlay = this.overlay;
        if (overlay === null) return;
        for (const b of Array.from(overlay.querySelectorAll<HTMLElement>("[data-tour]"))) {
            b.addEventListener("click", () => {
                const what = b.getAttribute("data-tour");
                if (what === "next") this.move(1);
                else if (what === "back") this.move(-1);
                else void this.close();
            });
        }
        overlay.addEventListener("mousedown", (e) => {
            if (e.target === overlay) void this.close();
        });
        this.el<HTMLSelectElement>("onboarding-mic")?.addEventListener("change", () => void this.chooseMic());
        this.el<HTMLInputElement>("onboarding-pin")?.addEventListener("change", () => void this.pushPin());
        this.el<HTMLTextAreaElement>("onboarding-sandbox")?.addEventListener("input", () => this.checkArrival());
        this.doc.addEventListener("visibilitychange", () => {
            if (this.doc.visibilityState === "hidden" && this.isOpen() && this.step === 1) this.stopMicTest();
        });
        const tray = this.el("onboarding-tray-hint");
        if (tray !== null) {
            const [lead, click, tail] = trayHint(this.windows);
            const strong = this.doc.createElement("strong");
            strong.textContent = click;
            tray.replaceChildren(lead, strong, tail);
        }
    }

    async listenToCore(): Promise<void> {
        if (this.bridge === null) return;
        await Promise.all([
            listen(EV_MIC_LEVEL, (e) => this.onMicLevel(isRecord(e.payload) ? e.payload.level : undefined), this.bridge).catch(() => undefined),
            listen(EV_TRANSCRIPTION, (e) => this.onTranscription(e.payload), this.bridge).catch(() => undefined),
            listen(EV_INJECT_ERROR, (e) => this.onInjectError(e.payload), this.bridge).catch(() => undefined),
            listen(EV_STATE, (e) => this.onState(isRecord(e.payload) ? e.payload.state : undefined), this.bridge).catch(() => undefined),
        ]);
    }

    /** Once per page load: shown when the profile has not seen it. */
    async decideToShow(): Promise<void> {
        let s: unknown;
        try {
            s = await invoke(CMD_GET_SETTINGS, undefined, this.bridge);
        } catch {
            console.warn("[onboarding] get_settings was refused");
            return;
        }
        if (!isRecord(s) || s.onboarding_seen === true) return;
        this.takeSettings(s);
        this.open();
        this.listing = this.fillMicList();
        invoke(CMD_SET_ONBOARDING_SEEN, { seen: true }, this.bridge).catch(() =>
            console.warn("[onboarding] set_onboarding_seen (on show) was refused"),
        );
    }

    async replay(): Promise<void> {
        this.dismissed = false;
        try {
            const s = await invoke(CMD_GET_SETTINGS, undefined, this.bridge);
            if (isRecord(s)) this.takeSettings(s);
        } catch {
            console.warn("[onboarding] replay: get_settings was refused");
        }
        this.listing = this.fillMicList();
        this.open();
    }

    /** Resolves once the microphone list asked for last has settled (for tests). */
    listed(): Promise<void> {
        return this.listing;
    }

    private takeSettings(s: Record<string, unknown>): void {
        this.chord = typeof s.shortcut === "string" && s.shortcut !== "" ? s.shortcut : "Ctrl+Shift+U";
        this.mic = typeof s.mic === "string" ? s.mic : null;
        if (typeof s.silence_ms === "number") this.keepListening = s.silence_ms === 0;
    }

    private open(): void {
        const overlay = this.overlay;
        if (overlay === null || this.dismissed) return;
        overlay.hidden = false;
        this.closedThisOpening = false;
        this.inerted = Array.from(this.doc.body.children).filter((c) => c !== overlay && !c.hasAttribute("inert") && c.tagName !== "SCRIPT");
        for (const c of this.inerted) c.setAttribute("inert", "");
        this.show(0);
        // The dialog itself takes the focus, so its title is read first.
        this.hold = holdFocus(overlay, {
            initial: overlay,
            onEscape: () => void this.close(),
            // Opened at start-up, nothing had the focus: it lands on the page the user is on.
            fallback: () => this.doc.querySelector<HTMLElement>(".sidebar-link.active"),
        });
        this.modelPainted = this.paintModelLine();
    }

    /** Resolves once the first step's model sentence follows the core's list (for tests). */
    modelLinePainted(): Promise<void> {
        return this.modelPainted;
    }

    private async paintModelLine(): Promise<void> {
        const line = this.doc.getElementById("onboarding-model-line");
        if (line === null) return;
        const has = await this.builtIn();
        if (has === null) return;
        const [lead, bold, tail] = modelLine(has);
        const strong = this.doc.createElement("strong");
        strong.textContent = bold;
        line.replaceChildren(lead, strong, tail);
    }

    private move(delta: number): void {
        this.show(this.step + delta);
        const first = this.visibleFocusables()[0];
        first?.focus();
    }

    show(n: number): void {
        const next = Math.min(3, Math.max(0, n));
        if (this.step === 1 && next !== 1) this.stopMicTest();
        this.step = next;
        const overlay = this.overlay;
        if (overlay === null) return;
        for (const s of Array.from(overlay.querySelectorAll<HTMLElement>(".onboarding-step"))) s.hidden = s.getAttribute("data-step") !== String(next);
        Array.from(overlay.querySelectorAll(".onboarding-dot")).forEach((d, i) => d.classList.toggle("is-current", i === next));
        overlay.setAttribute("aria-labelledby", "onboarding-title-" + next);
        if (next === 1) this.enterMicStep();
        else if (next === 2) void this.keeps.open();
        else if (next === 3) this.enterTryStep();
    }

    // --- step 1 -------------------------------------------------------------

    private hint(text: string, tone: "error" | "success" | "plain"): void {
        const hint = this.el("onboarding-mic-hint");
        if (hint === null) return;
        hint.textContent = text;
        hint.setAttribute("data-tone", tone);
    }

    private enterMicStep(): void {
        const meter = this.el("onboarding-meter");
        if (meter !== null && meter.children.length === 0) {
            for (let i = 0; i < METER_BARS; i += 1) {
                const bar = this.doc.createElement("span");
                bar.className = "onboarding-bar";
                meter.append(bar);
            }
        }
        this.smoothed = 0;
        this.signal = false;
        this.hint(LISTENING, "plain");
        this.startMicTest();
        this.listHint();
    }

    private listHint(): void {
        if (this.step !== 1 || this.signal) return;
        if (this.lastList === "timeout") this.hint(LIST_TIMED_OUT, "error");
        else if (this.lastList === "empty") this.hint(NO_MICS, "error");
    }

    private startMicTest(): void {
        invoke(CMD_START_MIC_TEST, undefined, this.bridge).catch(() => undefined);
    }

    private stopMicTest(): void {
        invoke(CMD_STOP_MIC_TEST, undefined, this.bridge).catch(() => undefined);
    }

    async fillMicList(): Promise<void> {
        const select = this.el<HTMLSelectElement>("onboarding-mic");
        if (select === null) return;
        let timer: unknown = null;
        const timeout = new Promise<"timeout">((resolve) => {
            timer = this.timers.setTimeout(() => resolve("timeout"), MIC_LIST_TIMEOUT_MS);
        });
        const listing = invoke(CMD_LIST_INPUT_DEVICES, undefined, this.bridge).then(
            (rows) => (Array.isArray(rows) ? rows.filter(isRecord) : []),
            () => {
                console.warn("[onboarding] list_input_devices was refused");
                return [] as Record<string, unknown>[];
            },
        );
        const answer = await Promise.race([listing, timeout]);
        if (timer !== null) this.timers.clearTimeout(timer);
        const option = (value: string, text: string, suffix = "") => micOption(this.doc, value, text, suffix);
        const options = [option("", "System default microphone")];
        if (answer === "timeout") {
            this.lastList = "timeout";
            options.push(option(RETRY_VALUE, "Retry microphone list"));
            select.replaceChildren(...options);
            select.value = "";
        } else {
            for (const row of answer) {
                if (typeof row.name !== "string") continue;
                options.push(option(row.name, row.name, row.is_default === true ? " (default)" : ""));
            }
            this.lastList = options.length === 1 ? "empty" : "ok";
            select.replaceChildren(...options);
            select.value = this.mic !== null && options.some((o) => o.value === this.mic) ? this.mic : "";
        }
        this.listHint();
    }

    private async chooseMic(): Promise<void> {
        const select = this.el<HTMLSelectElement>("onboarding-mic");
        if (select === null) return;
        if (select.value === RETRY_VALUE) {
            this.listing = this.fillMicList();
            return;
        }
        const value = select.value;
        try {
            await invoke(CMD_SET_INPUT_DEVICE, { name: value === "" ? null : value }, this.bridge);
            this.mic = value === "" ? null : value;
            this.stopMicTest();
            this.startMicTest();
        } catch {
            try {
                const s = await invoke(CMD_GET_SETTINGS, undefined, this.bridge);
                if (isRecord(s)) this.mic = typeof s.mic === "string" ? s.mic : null;
            } catch {
                // Keep the previous choice.
            }
            select.value = this.mic ?? "";
            this.hint(DIDNT_CHANGE, "error");
            announceNotSaved(this.win, "ZelmApp keeps using the microphone it had");
        }
    }

    onMicLevel(level: unknown): void {
        if (!this.isOpen() || this.step !== 1 || typeof level !== "number") return;
        if (level < 0) {
            this.hint(NO_PERMISSION, "error");
            return;
        }
        this.smoothed = 0.6 * this.smoothed + 0.4 * level;
        const v = Math.min(1, 4 * this.smoothed);
        const bars = this.el("onboarding-meter")?.children;
        if (bars !== undefined) {
            for (let i = 0; i < bars.length; i += 1) {
                (bars[i] as HTMLElement).style.transform = "scaleY(" + barHeight(i, v).toFixed(3) + ")";
            }
        }
        if (!this.signal && level > 0.04) {
            this.signal = true;
            this.hint(LOOKS_GOOD, "success");
        }
    }

    // --- step 3 -------------------------------------------------------------

    private enterTryStep(): void {
        const chord = this.el("onboarding-chord");
        if (chord !== null) {
            chord.replaceChildren();
            chordLabels(this.chord).forEach((label, i) => {
                if (i > 0) chord.append("+");
                const cap = this.doc.createElement("kbd");
                cap.className = "keycap";
                cap.textContent = label;
                chord.append(cap);
            });
        }
        const success = this.el("onboarding-success");
        if (success !== null) success.hidden = true;
        const row = this.el("onboarding-pill-row");
        if (row !== null) row.hidden = true;
        this.sayNotArrived(false);
        this.paintTryEnding();
        // The keep-listening switch may have moved (in Settings or the tray) since the tour opened.
        invoke(CMD_GET_SETTINGS, undefined, this.bridge).then(
            (s) => {
                if (isRecord(s) && typeof s.silence_ms === "number") this.keepListening = s.silence_ms === 0;
                this.paintTryEnding();
            },
            () => undefined,
        );
    }

    private paintTryEnding(): void {
        const end = this.el("onboarding-try-end");
        if (end !== null) end.textContent = tryEnding(this.keepListening);
    }

    /** A dictation was heard: the step waits for its words to show in the box before it says all is well. */
    private onTranscription(payload: unknown): void {
        if (!this.isOpen() || this.step !== 3 || !isRecord(payload)) return;
        if (typeof payload.text !== "string" || payload.text.trim() === "") return;
        this.stopWaiting();
        this.sayNotArrived(false);
        const timer = this.timers.setTimeout(() => this.giveUp(), ARRIVAL_LIMIT_MS);
        this.awaited = { text: payload.text.trim(), session: payload.session_id, why: null, timer, late: false };
        this.checkArrival();
    }

    private onInjectError(payload: unknown): void {
        const awaited = this.awaited;
        if (awaited === null || !isRecord(payload)) return;
        if (awaited.session !== undefined && payload.session_id !== awaited.session) return;
        if (typeof payload.error !== "string") return;
        awaited.why = payload.error;
        // The failure line is up already: it takes the reason that came after it.
        if (awaited.late && this.isOpen() && this.step === 3) this.sayNotArrived(true, awaited.why);
    }

    /** Once the dictation is over, the words have a moment to show in the box. */
    private onState(state: unknown): void {
        const awaited = this.awaited;
        if (awaited === null || awaited.late || state !== "idle") return;
        this.timers.clearTimeout(awaited.timer);
        awaited.timer = this.timers.setTimeout(() => this.sayLate(), ARRIVAL_GRACE_MS);
    }

    /** The grace is over: the step says the words did not arrive, yet still takes them if they show until the core stops waiting. */
    private sayLate(): void {
        const awaited = this.awaited;
        if (awaited === null) return;
        awaited.late = true;
        awaited.timer = this.timers.setTimeout(() => this.stopWaiting(), LATE_ARRIVAL_MS - ARRIVAL_GRACE_MS);
        if (this.isOpen() && this.step === 3) this.sayNotArrived(true, awaited.why);
    }

    private checkArrival(): void {
        const awaited = this.awaited;
        const box = this.el<HTMLTextAreaElement>("onboarding-sandbox");
        if (awaited === null || box === null || !box.value.includes(awaited.text)) return;
        this.stopWaiting();
        if (!this.isOpen() || this.step !== 3) return;
        this.sayNotArrived(false);
        const success = this.el("onboarding-success");
        if (success !== null) success.hidden = false;
        const row = this.el("onboarding-pill-row");
        if (row !== null && row.hidden) {
            row.hidden = false;
            void this.readPin();
        }
    }

    private giveUp(): void {
        const awaited = this.awaited;
        if (awaited === null) return;
        this.awaited = null;
        if (this.isOpen() && this.step === 3) this.sayNotArrived(true, awaited.why);
    }

    private stopWaiting(): void {
        if (this.awaited !== null) this.timers.clearTimeout(this.awaited.timer);
        this.awaited = null;
    }

    private sayNotArrived(shown: boolean, why: string | null = null): void {
        const hint = this.el("onboarding-try-hint");
        if (hint === null) return;
        hint.hidden = !shown;
        hint.textContent = shown ? notArrived(why) : "";
    }

    private async readPin(): Promise<void> {
        try {
            const s = await invoke(CMD_GET_SETTINGS, undefined, this.bridge);
            const pin = this.el<HTMLInputElement>("onboarding-pin");
            if (!this.pinTouched && pin !== null && isRecord(s) && typeof s.pill_always_on === "boolean") pin.checked = s.pill_always_on;
        } catch {
            console.warn("[onboarding] could not read the pill setting");
        }
    }

    private async pushPin(): Promise<void> {
        const pin = this.el<HTMLInputElement>("onboarding-pin");
        if (pin === null) return;
        this.pinTouched = true;
        const wanted = pin.checked;
        try {
            await invoke(CMD_SET_PILL_PINNED, { pinned: wanted }, this.bridge);
        } catch {
            pin.checked = !wanted;
            console.warn("[onboarding] set_pill_pinned was refused");
        }
    }

    // --- keys, focus and closing ----------------------------------------------

    private visibleFocusables(): HTMLElement[] {
        const step = this.overlay?.querySelector<HTMLElement>(`.onboarding-step[data-step="${this.step}"]`);
        return step == null ? [] : tabStops(step);
    }

    async close(): Promise<void> {
        if (this.closedThisOpening || this.overlay === null) return;
        this.closedThisOpening = true;
        this.dismissed = true;
        try {
            this.stopMicTest();
            this.overlay.hidden = true;
        } finally {
            for (const c of this.inerted) c.removeAttribute("inert");
            this.inerted = [];
            this.hold?.release(true);
            this.hold = null;
        }
        try {
            await invoke(CMD_SET_ONBOARDING_SEEN, { seen: true }, this.bridge);
        } catch {
            console.warn("[onboarding] set_onboarding_seen was refused");
        }
    }
}
