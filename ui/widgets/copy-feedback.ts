import { type Timers, realTimers } from "../base/timers.js";
// The word beside a copy control that says whether the copy worked. A copy
// that silently failed would lead the user to paste whatever was on the
// clipboard before, so a failure is said as plainly as a success.

export const COPY_FEEDBACK_MS = 1200;
export const COPIED_TEXT = "Copied ✓";
export const NOT_COPIED_TEXT = "Couldn't copy";
/** The main window's one polite status region for copy results. */
export const COPY_STATUS_ID = "copy-status";


// Each word's pending clear, so that a second copy restarts the clock.
const pendingClears = new WeakMap<Element, unknown>();

/** An empty word element, to sit immediately before the copy control. Empty,
 *  it takes no room, so nothing on the row moves until there is something to say. */
export function createCopyFeedback(doc: Document): HTMLElement {
    const word = doc.createElement("span");
    word.className = "copy-feedback";
    word.setAttribute("aria-hidden", "true");
    return word;
}

export function showCopyFeedback(
    word: Element,
    ok: boolean,
    timers: Timers = realTimers,
    duration: number = COPY_FEEDBACK_MS,
): void {
    const earlier = pendingClears.get(word);
    // A failure right after a success is never cut short by the success's timer.
    if (earlier !== undefined) timers.clearTimeout(earlier);
    word.textContent = ok ? COPIED_TEXT : NOT_COPIED_TEXT;
    word.className = ok ? "copy-feedback is-ok" : "copy-feedback is-bad";
    pendingClears.set(
        word,
        timers.setTimeout(() => {
            pendingClears.delete(word);
            word.textContent = "";
            word.className = "copy-feedback";
        }, duration),
    );
}

/** Says the result to a screen reader. Emptying the region first makes a
 *  second identical word a change that is announced again. */
export function announceCopy(
    ok: boolean,
    doc: Document = document,
    nextTurn: (run: () => void) => void = (run) => void setTimeout(run, 0),
): void {
    const region = doc.getElementById(COPY_STATUS_ID);
    if (region === null) return;
    region.textContent = "";
    nextTurn(() => {
        region.textContent = ok ? COPIED_TEXT : NOT_COPIED_TEXT;
    });
}

interface CopyRecord {
    key: string;
    ok: boolean;
    at: number;
    until: number;
}

/**
 * The last copy, for a list that rebuilds every row right after a copy: the
 * fresh row shows the word again, and the copied wash, for the time left.
 */
export class RecentCopy {
    private last: CopyRecord | null = null;

    record(key: string, ok: boolean, now: number): void {
        this.last = { key, ok, at: now, until: now + COPY_FEEDBACK_MS };
    }

    /** Milliseconds left of the row's copied wash: only after a copy from that
     *  row that worked. */
    flashLeft(key: string, now: number, washMs: number): number {
        const last = this.last;
        if (last === null || last.key !== key || !last.ok) return 0;
        return Math.max(0, last.at + washMs - now);
    }

    /** Shows the remembered word on a freshly built element for the time left. */
    replay(word: Element, key: string, now: number, timers: Timers = realTimers): void {
        const last = this.last;
        if (last === null || last.key !== key) return;
        if (now >= last.until) {
            this.last = null;
            return;
        }
        showCopyFeedback(word, last.ok, timers, last.until - now);
    }
}
