import { type IntervalTimers, realTimers } from "../../base/timers.js";
// A one-step confirmation strip that takes the place of the pressed control
// inside the page, instead of a system dialog that would block the window.
// It closes by itself after a countdown; Keep and Escape are ways out, never
// through.

export const INLINE_CONFIRM_SECONDS = 8;

/** "danger": something is lost; "neutral": nothing is. */
export type ConfirmTone = "danger" | "neutral";

export interface InlineConfirmSpec {
    /** The strip's id; its buttons are `<id>-go` and `<id>-keep`. */
    id: string;
    question: string;
    detail: string;
    /** The action button's word. */
    action: string;
    tone: ConfirmTone;
}

export const RESET_STATS_CONFIRM: InlineConfirmSpec = {
    id: "stat-reset-confirm",
    question: "Reset all usage stats to zero?",
    detail: "This clears your word counts, sessions, and activity history. It can't be undone.",
    action: "Reset",
    tone: "danger",
};

export interface InlineConfirmHost {
    document: Document;
    /** The control the strip stands in for; hidden while the strip is open. */
    replaces: HTMLElement;
    /** Where the strip is put; emptied when it closes. */
    mount: HTMLElement;
    /** The control that was pressed, focused again unless the action closed the strip. */
    returnFocus?: HTMLElement | null;
}


// Mounts that show a strip now, shared by every caller: a double press cannot stack two.
const openMounts = new Set<HTMLElement>();

/** Opens a strip; false, and nothing changed, when the mount already shows one. */
export function requestInlineConfirm(
    host: InlineConfirmHost,
    ask: InlineConfirmSpec,
    onConfirmed: () => void,
    timers: IntervalTimers = realTimers,
): boolean {
    const { document: doc, replaces, mount } = host;
    if (openMounts.has(mount)) return false;

    const { strip, count, go, keep } = stripParts(doc, ask);
    let remaining = INLINE_CONFIRM_SECONDS;
    count.textContent = `${remaining}s`;

    let spent = false;
    let ticker: unknown = null;
    // Whichever way the strip goes, a focus it held goes back to the control it stood in for.
    const close = (): void => {
        if (spent) return;
        spent = true;
        if (ticker !== null) timers.clearInterval(ticker);
        const active = doc.activeElement;
        const hadFocus = active === null || active === doc.body || strip.contains(active);
        mount.replaceChildren();
        replaces.hidden = false;
        openMounts.delete(mount);
        if (hadFocus) host.returnFocus?.focus();
    };

    keep.addEventListener("click", () => close());
    strip.addEventListener("keydown", (event) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        close();
    });
    go.addEventListener("click", () => {
        if (spent) return;
        close();
        onConfirmed();
    });

    replaces.hidden = true;
    mount.appendChild(strip);
    openMounts.add(mount);
    keep.focus();

    ticker = timers.setInterval(() => {
        remaining -= 1;
        if (remaining <= 0) close();
        else count.textContent = `${remaining}s`;
    }, 1000);
    return true;
}

// The strip: its question, the seconds left, the action and Keep.
function stripParts(doc: Document, ask: InlineConfirmSpec): { strip: HTMLElement; count: HTMLElement; go: HTMLButtonElement; keep: HTMLButtonElement } {
    const strip = doc.createElement("div");
    strip.className = ask.tone === "neutral" ? "clear-all-strip is-neutral" : "clear-all-strip";
    strip.id = ask.id;
    strip.setAttribute("role", "alert");

    const q = doc.createElement("div");
    q.className = "q";
    const question = doc.createElement("span");
    question.className = "q-question";
    question.textContent = ask.question;
    const detail = doc.createElement("span");
    detail.className = "q-detail";
    detail.textContent = ask.detail;
    q.append(question, detail);

    // A number changing every second is not read out.
    const count = doc.createElement("span");
    count.className = "strip-count";
    count.setAttribute("aria-hidden", "true");

    const go = doc.createElement("button");
    go.type = "button";
    go.className = ask.tone === "neutral" ? "btn-strong" : "btn-danger";
    go.id = `${ask.id}-go`;
    go.textContent = ask.action;

    // Keep comes last, where the pressed control stood.
    const keep = doc.createElement("button");
    keep.type = "button";
    keep.className = "btn-quiet";
    keep.id = `${ask.id}-keep`;
    keep.textContent = "Keep";

    strip.append(q, count, go, keep);
    return { strip, count, go, keep };
}
