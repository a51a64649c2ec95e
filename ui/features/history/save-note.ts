// Saving History rows as notes of the notes pad: the control on a row or a
// dictation's header, and the words of a result in the selection bar. The
// core decides the notes; the page asks by row id and paints the answer.

import type { ResultText } from "../../base/selection.js";
import { icon } from "./icons.js";
import { CMD_OPEN_NOTES_WINDOW, CMD_SAVE_HISTORY_AS_NOTES, invoke, type Bridge } from "../../bridge/ipc.js";
import { type Timers, realTimers } from "../../base/timers.js";

export const ICON_NOTE = "note";
export const REPLY_MS = 7000;

export interface SavedNote {
    id: string;
    title: string;
    rows: string[];
}

export interface NoteSaveReply {
    saved: SavedNote[];
    failed_rows: string[];
    failed: number;
    left_out: number;
}


const SAVE_LABEL = "Save as a ZelmPad note";
const SAVED_LABEL = "Saved. Click to save another copy";
const FAILED_TEXT = "Couldn't save to ZelmPad. Your words are still here. ";
// A rejection means the work stopped somewhere unknown: a note may already be
// in the vault, so the row must not invite a blind retry.
const UNKNOWN_TEXT = "ZelmApp couldn't confirm the note was saved. Look in ZelmPad before trying again. ";

type Reply =
    | { kind: "saved"; title: string; id: string; again: boolean }
    | { kind: "failed" }
    | { kind: "unknown" }
    | { kind: "open-failed"; title: string };

interface KeyState {
    ids: string[];
    reply: Reply | null;
    timer: unknown;
    savedBefore: boolean;
    saving: boolean;
    button: HTMLButtonElement | null;
    span: HTMLElement | null;
}

export function isNoteSaveReply(value: unknown): value is NoteSaveReply {
    if (typeof value !== "object" || value === null) return false;
    const v = value as Record<string, unknown>;
    return Array.isArray(v.saved) && Array.isArray(v.failed_rows) && typeof v.failed === "number" && typeof v.left_out === "number";
}

/** The row controls of one page: keyed `row:{id}` or `group:{oldest id}`, so
 *  a reply outlives the list being repainted. Nothing here logs. */
export class NoteSaver {
    private readonly keys = new Map<string, KeyState>();

    constructor(
        private readonly doc: Document,
        private readonly bridge: Bridge | null,
        private readonly timers: Timers = realTimers,
    ) {}

    /** What each button saves when pressed: a button shown again for another row saves that one. */
    private readonly wired = new WeakMap<HTMLButtonElement, string>();

    /** The button and the reply span for `key`; the newest paint's elements are the ones updated.
     *  `reuse`, a pair made before for another row, is shown again for this one. */
    control(key: string, ids: string[], reuse: { button: HTMLButtonElement; reply: HTMLElement } | null = null): { button: HTMLButtonElement; reply: HTMLElement } {
        let state = this.keys.get(key);
        if (state === undefined) {
            state = { ids, reply: null, timer: null, savedBefore: false, saving: false, button: null, span: null };
            this.keys.set(key, state);
        }
        state.ids = [...ids];
        let button: HTMLButtonElement;
        let span: HTMLElement;
        if (reuse !== null) {
            ({ button, reply: span } = reuse);
            const was = this.wired.get(button);
            const old = was === undefined || was === key ? undefined : this.keys.get(was);
            if (old !== undefined && old.button === button) {
                old.button = null;
                old.span = null;
            }
        } else {
            button = this.doc.createElement("button");
            button.type = "button";
            button.className = "history-row-btn history-note";
            button.addEventListener("click", () => {
                const shown = this.wired.get(button);
                if (shown !== undefined) void this.save(shown);
            });
            span = this.doc.createElement("span");
            span.className = "history-note-reply";
        }
        this.wired.set(button, key);
        state.button = button;
        state.span = span;
        this.paint(state, key);
        return { button, reply: span };
    }

    /** The row or label of `key` left the document: its elements go; a reply or a save under way stays. */
    forget(key: string): void {
        const state = this.keys.get(key);
        if (state === undefined) return;
        state.button = null;
        state.span = null;
        if (!state.saving && state.reply === null && !state.savedBefore) this.keys.delete(key);
    }

    async save(key: string): Promise<void> {
        const state = this.keys.get(key);
        if (state === undefined || state.saving) return;
        state.saving = true;
        this.setReply(state, key, null);
        let reply: Reply;
        try {
            const answer = await invoke<unknown>(CMD_SAVE_HISTORY_AS_NOTES, { ids: [...state.ids], together: true }, this.bridge);
            const first = isNoteSaveReply(answer) ? answer.saved[0] : undefined;
            reply = first !== undefined ? { kind: "saved", title: first.title, id: first.id, again: state.savedBefore } : { kind: "failed" };
        } catch {
            reply = { kind: "unknown" };
        }
        state.saving = false;
        if (reply.kind === "saved") state.savedBefore = true;
        this.setReply(state, key, reply);
    }

    private async open(key: string, title: string, id: string): Promise<void> {
        const state = this.keys.get(key);
        if (state === undefined) return;
        try {
            await invoke(CMD_OPEN_NOTES_WINDOW, { open: { note: "existing", id } }, this.bridge);
        } catch {
            this.setReply(state, key, { kind: "open-failed", title });
        }
    }

    private setReply(state: KeyState, key: string, reply: Reply | null): void {
        if (state.timer !== null) this.timers.clearTimeout(state.timer);
        state.timer = null;
        state.reply = reply;
        if (reply !== null && (reply.kind === "saved" || reply.kind === "open-failed")) {
            state.timer = this.timers.setTimeout(() => {
                state.timer = null;
                if (state.reply === reply) this.setReply(state, key, null);
            }, REPLY_MS);
        }
        this.paint(state, key);
    }

    private paint(state: KeyState, key: string): void {
        const { button, span } = state;
        if (button === null || span === null) return;
        const doc = this.doc;
        const done = state.reply?.kind === "saved";
        const label = done ? SAVED_LABEL : SAVE_LABEL;
        button.disabled = state.saving;
        button.classList.toggle("is-done", done);
        button.title = label;
        button.setAttribute("aria-label", label);
        const face = done ? "check" : ICON_NOTE;
        if (button.childElementCount !== 1 || button.firstElementChild?.classList.contains(`icon-${face}`) !== true) button.replaceChildren(icon(doc, face));

        span.className = "history-note-reply";
        span.removeAttribute("role");
        span.replaceChildren();
        const reply = state.reply;
        if (reply === null) return;
        const link = (text: string, run: () => void): HTMLButtonElement => {
            const b = doc.createElement("button");
            b.type = "button";
            b.className = "link-btn";
            b.textContent = text;
            b.addEventListener("click", run);
            return b;
        };
        const bold = (text: string): HTMLElement => {
            const s = doc.createElement("strong");
            s.textContent = text;
            return s;
        };
        if (reply.kind === "saved") {
            span.classList.add("is-saved");
            span.setAttribute("role", "status");
            span.append(
                reply.again ? "Saved another copy as " : "Saved to ZelmPad as ",
                bold(reply.title),
                " · ",
                link("Open", () => void this.open(key, reply.title, reply.id)),
            );
        } else if (reply.kind === "failed") {
            span.classList.add("is-fail");
            span.setAttribute("role", "alert");
            span.append(FAILED_TEXT, link("Try again", () => void this.save(key)));
        } else if (reply.kind === "unknown") {
            span.classList.add("is-fail");
            span.setAttribute("role", "alert");
            span.append(UNKNOWN_TEXT, link("Try again", () => void this.save(key)));
        } else {
            span.classList.add("is-fail");
            span.setAttribute("role", "status");
            span.append(bold(reply.title), " · ZelmPad couldn't be opened. The note is saved there.");
        }
    }
}

function countWords(n: number, one: string, many: string): string {
    return `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;
}

/** The selection bar's words for an answer of `save_history_as_notes`. */
export function bulkResultText(reply: NoteSaveReply, together: boolean): ResultText {
    const lines: string[] = [];
    const saved = reply.saved.length;
    if (saved > 0) {
        const only = reply.saved[0];
        if (together && saved === 1 && only !== undefined) {
            const n = only.rows.length;
            lines.push(n === 1 ? `Saved to ZelmPad as one note, “${only.title}”.` : `Saved ${n.toLocaleString("en-US")} dictations to ZelmPad as one note, “${only.title}”.`);
        } else {
            lines.push(`Saved ${countWords(saved, "note", "notes")} to ZelmPad.`);
        }
    }
    if (reply.failed > 0) {
        if (saved === 0) lines.push("Couldn't save to ZelmPad. Nothing was saved, and your dictations are unchanged.");
        else lines.push(`${countWords(reply.failed, "note couldn't", "notes couldn't")} be saved. Those dictations are unchanged.`);
    }
    if (reply.left_out > 0) {
        lines.push(
            reply.left_out === 1
                ? "1 selected row was left out: no words to save, or no longer in History."
                : `${reply.left_out.toLocaleString("en-US")} selected rows were left out: no words to save, or no longer in History.`,
        );
    }
    if (lines.length === 0) lines.push("There were no words to save in what you selected.");
    return { lines, tone: reply.failed > 0 || saved === 0 ? "warn" : "ok", failures: [], retryIds: [...reply.failed_rows] };
}

/** The words when `save_history_as_notes` did not answer: nobody knows what was written. */
export function bulkUnknownText(ids: readonly string[]): ResultText {
    return {
        lines: ["ZelmApp couldn't confirm the notes were saved. Your dictations are unchanged. Look in ZelmPad before trying again."],
        tone: "warn",
        failures: [],
        retryIds: [...ids],
    };
}
