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
import type { Page } from "../../base/page.js";

/** How long an inject error stays on the status row after the latest one. */
export const ERROR_HOLD_MS = 4000;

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

    constructor(
        private readonly dot: Element,
        private readonly text: Element,
        private readonly timers: Timers = realTimers,
    ) {
        this.paint("idle");
    }

    showState(state: unknown): void {
        this.remembered = typeof state === "string" && state in STATE_TEXT ? state : "idle";
        if (this.hold === null) this.paint(this.remembered);
    }

    showInjectError(payload: Partial<InjectErrorPayload>): void {
        const sentence = typeof payload.error === "string" && payload.error !== "" ? payload.error : "(unknown error)";
        this.dot.setAttribute("data-state", "error");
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

/** The dot's pulse stands still while the window is hidden or minimised: a
 *  window out of sight runs no animation. */
export function pauseWhileUnseen(dot: Element, doc: Document): void {
    const follow = () => dot.toggleAttribute("data-unseen", doc.visibilityState === "hidden");
    follow();
    doc.addEventListener("visibilitychange", follow);
}

export function initMain(doc: Document, win: Window, bridge: Bridge | null = getBridge()): void {
    const dot = doc.getElementById("status-dot");
    const text = doc.getElementById("status-text");
    const row = dot !== null && text !== null ? new StatusRow(dot, text) : null;
    if (dot !== null) pauseWhileUnseen(dot, doc);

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
