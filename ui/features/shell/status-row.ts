// The main window's own page module: the status row that follows the
// dictation state, the version label, and the report to the core of whether
// a text field of this window has the keyboard focus (the injection gate
// types into this window only while one has).

import {
    type Bridge,
    CMD_GET_APP_VERSION,
    CMD_SET_MAIN_WINDOW_TEXT_FOCUS,
    EV_INJECT_ERROR,
    EV_STATE,
    type InjectErrorPayload,
    getBridge,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";
import { setupReportAProblem } from "./report-problem.js";
import { isTextElement, textFocusAfter } from "../../base/text-focus.js";
import { type Timers, realTimers } from "../../base/timers.js";
import { HeldPulse, PULSE_BRIGHTEST } from "../../base/held-pulse.js";
import type { Page } from "../../base/page.js";

/** How long an inject error stays on the status row after the latest one. */
export const ERROR_HOLD_MS = 4000;

/** The dot's pulse: its period in each state that pulses, and its dimmest opacity. */
export const PULSE_MS: Readonly<Record<string, number>> = { listening: 1400, thinking: 1000 };
const PULSE_DIMMEST = 0.45;
// Three held values a pulse (bright, dim, half way back): about two a
// second while listening. Without composited layers each new value costs
// the window's web process and ours a whole drawing pass, some 2–3 ms and
// 1 ms of a core whatever the size of the dot, so ten a second cost the main
// window 2.4–2.9 % of a core while it listened, and four a pulse still ~1 %.
const PULSE_SWING: readonly number[] = [0, 1, 0.5];

const STATE_TEXT: Readonly<Record<string, string>> = {
    idle: "Idle",
    listening: "Listening…",
    thinking: "Transcribing…",
    typing: "Typing…",
};


/**
 * The status row: the dictation state, or for a while an inject error. While
 * an error is held, state events only update the remembered state, which the
 * row shows again once the hold ends (it need not be idle).
 */
export class StatusRow {
    private remembered = "idle";
    private hold: unknown = null;
    private readonly pulse: HeldPulse;
    // Whether the window is in sight; out of it the dot does not pulse.
    private seen = true;

    constructor(
        private readonly dot: Element,
        private readonly text: Element,
        private readonly timers: Timers = realTimers,
        /** Whether the user asked for reduced motion, read each time a pulse would start. */
        private readonly reducedMotion: () => boolean = () => false,
    ) {
        const style = (dot as Partial<ElementCSSInlineStyle>).style;
        this.pulse = new HeldPulse(
            timers,
            (value) => {
                if (value === null) style?.removeProperty("opacity");
                else style?.setProperty("opacity", String(Math.min(Math.round((1 - (1 - PULSE_DIMMEST) * value) * 1000) / 1000, PULSE_BRIGHTEST)));
            },
            PULSE_SWING,
        );
        this.paint("idle");
    }

    /** The window came into sight or went out of it (hidden or minimised). */
    setSeen(seen: boolean): void {
        this.seen = seen;
        this.followPulse();
    }

    showState(state: unknown): void {
        this.remembered = typeof state === "string" && state in STATE_TEXT ? state : "idle";
        if (this.hold === null) this.paint(this.remembered);
    }

    showInjectError(payload: Partial<InjectErrorPayload>): void {
        const sentence = typeof payload.error === "string" && payload.error !== "" ? payload.error : "(unknown error)";
        this.dot.setAttribute("data-state", "error");
        this.followPulse();
        this.text.textContent = "Inject failed: " + sentence;
        // The sentence may name what the user dictated into; it stays off the console.
        console.warn("[inject-error] a dictation could not be typed");
        if (this.hold !== null) this.timers.clearTimeout(this.hold);
        this.hold = this.timers.setTimeout(() => {
            this.hold = null;
            this.paint(this.remembered);
        }, ERROR_HOLD_MS);
    }

    private paint(state: string): void {
        this.dot.setAttribute("data-state", state);
        this.text.textContent = STATE_TEXT[state] ?? STATE_TEXT.idle;
        this.followPulse();
    }

    private followPulse(): void {
        const period = PULSE_MS[this.dot.getAttribute("data-state") ?? ""];
        if (period !== undefined && this.seen && !this.reducedMotion()) this.pulse.start(period);
        else this.pulse.stop();
    }
}

/** Fills the version label once; a blank label beats a wrong version. */
export async function fillVersion(label: Element, bridge: Bridge | null): Promise<void> {
    if (bridge === null) return;
    try {
        const version = await invoke(CMD_GET_APP_VERSION, undefined, bridge);
        if (typeof version === "string" && version !== "") label.textContent = "v" + version;
    } catch {
        console.warn("[main] get_app_version was refused");
    }
}

/**
 * Reports the text-focus flag on every focus change in the document (both
 * events bubble, so rows created later are covered) and when the window
 * regains the focus, where the active element is the fact itself.
 */
export function wireTextFocus(doc: Document, win: Window, report: (focused: boolean) => void): void {
    for (const kind of ["focusin", "focusout"] as const) {
        doc.addEventListener(kind, (event) => {
            const focused = textFocusAfter(kind, event.target);
            if (focused !== null) report(focused);
        });
    }
    win.addEventListener("focus", (event) => {
        if (event.target === win) report(isTextElement(doc.activeElement));
    });
}

export function initMain(doc: Document, win: Window, bridge: Bridge | null = getBridge()): void {
    const dot = doc.getElementById("status-dot");
    const text = doc.getElementById("status-text");
    const reduced = typeof win.matchMedia === "function" ? win.matchMedia("(prefers-reduced-motion: reduce)") : null;
    const row = dot !== null && text !== null ? new StatusRow(dot, text, realTimers, () => reduced?.matches ?? false) : null;
    // A window out of sight (hidden or minimised) runs no animation.
    if (row !== null) {
        row.setSeen(doc.visibilityState !== "hidden");
        doc.addEventListener("visibilitychange", () => row.setSeen(doc.visibilityState !== "hidden"));
        reduced?.addEventListener?.("change", () => row.setSeen(doc.visibilityState !== "hidden"));
    }

    const version = doc.getElementById("app-version-badge");
    if (version !== null) void fillVersion(version, bridge);

    setupReportAProblem(doc, bridge);

    if (bridge === null) return;

    if (row !== null) {
        listen(
            EV_STATE,
            (event) => {
                if (isRecord(event.payload) && "state" in event.payload) row.showState(event.payload.state);
            },
            bridge,
        ).catch(() => console.warn("[main] could not listen for the dictation state"));
        listen(
            EV_INJECT_ERROR,
            (event) => {
                if (isRecord(event.payload)) row.showInjectError(event.payload);
            },
            bridge,
        ).catch(() => console.warn("[main] could not listen for inject errors"));
    }

    // Fire and forget: a refused report leaves the flag as it was, and the
    // next focus change restates it.
    // A focus move is a focus-out and a focus-in in one task: the core hears
    // the flag once, as it stands after both.
    let latest: boolean | null = null;
    wireTextFocus(doc, win, (focused) => {
        const first = latest === null;
        latest = focused;
        if (!first) return;
        queueMicrotask(() => {
            const flag = latest === true;
            latest = null;
            invoke(CMD_SET_MAIN_WINDOW_TEXT_FOCUS, { focused: flag }, bridge).catch(() => undefined);
        });
    });
}

/** The status row, the version label and the text-focus report. */
export function statusRowPage(doc: Document, win: Window): Page {
    return { start: () => initMain(doc, win) };
}
