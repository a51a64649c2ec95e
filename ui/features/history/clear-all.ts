// Clear all's two stages: a question in the header's place that reverts by
// itself, then a dialog whose Delete unlocks only when the number of entries
// is typed. One gate for the whole window.

import { bulkButton as button } from "../../widgets/bulk-bar.js";
import { formatBytes } from "../../base/recordings-usage-text.js";
import { type IntervalTimers, realTimers } from "../../base/timers.js";
import { canTakeFocus, type FocusHold, holdFocus } from "../../widgets/focus-hold.js";

export const STRIP_SECONDS = 8;

export interface ClearAllFacts {
    entries: number;
    recordings: { count: number; bytes: number; dictations: number } | "unknown";
    hiddenBySearch: boolean;
}

export interface ClearAllStrings {
    question: string;
    detail: string;
    modalTitle: string;
    modalIntro: string;
    modalItems: string[];
    typeTarget: string;
    typeShown: string;
}

const count = (n: number, one: string, many: string): string => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

export function clearAllStrings(facts: ClearAllFacts): ClearAllStrings {
    const transcripts = count(facts.entries, "transcript", "transcripts");
    const rec = facts.recordings;
    const phrase = (saved: boolean): string => {
        if (rec === "unknown") return "";
        const word = saved ? ["saved recording", "saved recordings"] : ["recording", "recordings"];
        const clips = count(rec.count, word[0] ?? "", word[1] ?? "");
        return rec.count !== rec.dictations ? `${clips} from ${count(rec.dictations, "dictation", "dictations")}` : clips;
    };
    let question: string;
    if (rec === "unknown") question = `Delete ${transcripts} and your saved recordings?`;
    else if (rec.count === 0) question = `Delete ${transcripts}?`;
    else question = `Delete ${transcripts} and ${phrase(false)} (${formatBytes(rec.bytes)})?`;
    const undone = "Text, audio and history.json — this can't be undone.";
    const items = [transcripts];
    if (rec === "unknown") items.push("your saved recordings — ZelmApp couldn't determine how many");
    else if (rec.count > 0) items.push(`${phrase(true)} (${formatBytes(rec.bytes)})`);
    items.push("the history.json file on disk");
    return {
        question,
        detail: facts.hiddenBySearch ? `This deletes all ${transcripts}, including those hidden by your search. ${undone}` : undone,
        modalTitle: "Delete everything in History?",
        modalIntro: facts.hiddenBySearch
            ? "This deletes, from this computer, permanently — including everything your search is hiding:"
            : "This deletes, from this computer, permanently:",
        modalItems: items,
        typeTarget: String(facts.entries),
        typeShown: facts.entries.toLocaleString("en-US"),
    };
}

/** The typed count with its commas and white space taken out. */
export function normalizeTypedCount(typed: string): string {
    return typed.replace(/[,\s]/g, "");
}


export interface ClearAllHost {
    header: HTMLElement;
    stripMount: HTMLElement;
    modalMount: HTMLElement;
    /** Where the focus goes once the gate closes, when it was inside: the
     *  control that opened it, or its neighbour when that has gone. */
    focusAfter?: () => HTMLElement | null;
}

let closeOpenGate: (() => void) | null = null;

/** Closes an open gate without confirming (every History repaint calls it). */
export function cancelClearAllGate(): void {
    closeOpenGate?.();
}

export function clearAllGateOpen(): boolean {
    return closeOpenGate !== null;
}

/** One opening of the gate: the strip in the header's place with its
 *  countdown, then the dialog. Spent once it closes, either way. */
class ClearAllGate {
    private readonly doc: Document;
    private readonly strings: ClearAllStrings;
    private spent = false;
    private ticker: unknown = null;
    private hold: FocusHold | null = null;

    constructor(
        private readonly host: ClearAllHost,
        facts: ClearAllFacts,
        private readonly confirmed: () => void,
        private readonly timers: IntervalTimers,
    ) {
        this.doc = host.header.ownerDocument;
        this.strings = clearAllStrings(facts);
    }

    private stopTicker(): void {
        if (this.ticker !== null) this.timers.clearInterval(this.ticker);
        this.ticker = null;
    }

    readonly revert = (): void => {
        if (this.spent) return;
        this.spent = true;
        this.stopTicker();
        const active = this.doc.activeElement;
        const hadFocus = active === null || active === this.doc.body || this.host.stripMount.contains(active) || this.host.modalMount.contains(active);
        this.hold?.release(false);
        this.hold = null;
        this.host.stripMount.replaceChildren();
        this.host.modalMount.replaceChildren();
        this.host.header.hidden = false;
        closeOpenGate = null;
        // The strip and the dialog took the focus; it must not drop to the page's body.
        const next = hadFocus ? (this.host.focusAfter?.() ?? null) : null;
        if (canTakeFocus(next)) next.focus();
    };

    private closeOnEscape(el: HTMLElement): void {
        el.addEventListener("keydown", (event) => {
            if (event.key === "Escape") {
                event.preventDefault();
                this.revert();
            }
        });
    }

    showStrip(): void {
        const { doc, strings } = this;
        const strip = doc.createElement("div");
        strip.id = "clear-all-strip";
        strip.className = "history-select-bar is-danger clear-all-strip";
        strip.setAttribute("role", "alert");
        const words = doc.createElement("div");
        words.className = "history-select-words";
        const q = doc.createElement("strong");
        q.textContent = strings.question;
        const d = doc.createElement("small");
        d.textContent = strings.detail;
        words.append(q, d);
        const countdown = doc.createElement("span");
        countdown.className = "clear-all-countdown";
        let left = STRIP_SECONDS;
        countdown.textContent = `${left}s`;
        const openDialog = (): void => {
            if (this.spent) return;
            this.stopTicker();
            this.showDialog();
        };
        const del = button(doc, "clear-all-strip-delete", "btn btn-danger", "Delete everything", openDialog);
        const keep = button(doc, "clear-all-strip-keep", "btn btn-secondary", "Keep", this.revert);
        strip.append(words, countdown, del, keep);
        this.closeOnEscape(strip);
        this.host.header.hidden = true;
        this.host.stripMount.replaceChildren(strip);
        this.ticker = this.timers.setInterval(() => {
            left -= 1;
            countdown.textContent = `${left}s`;
            if (left <= 0) this.revert();
        }, 1000);
        keep.focus();
    }

    /** The title, what goes and the typed count that unlocks Delete. */
    private dialogWords(): { title: HTMLElement; intro: HTMLElement; list: HTMLElement; label: HTMLElement; field: HTMLInputElement } {
        const { doc, strings } = this;
        const title = doc.createElement("h2");
        title.id = "clear-all-modal-title";
        title.textContent = strings.modalTitle;
        const intro = doc.createElement("p");
        intro.textContent = strings.modalIntro;
        const list = doc.createElement("ul");
        for (const item of strings.modalItems) {
            const li = doc.createElement("li");
            li.textContent = item;
            list.append(li);
        }
        const label = doc.createElement("label");
        label.htmlFor = "clear-all-typed";
        const n = doc.createElement("strong");
        n.textContent = strings.typeShown;
        label.append("Type ", n, " — the number of entries — to confirm:");
        const field = doc.createElement("input");
        field.id = "clear-all-typed";
        field.type = "text";
        field.inputMode = "numeric";
        field.autocomplete = "off";
        field.placeholder = strings.typeShown;
        return { title, intro, list, label, field };
    }

    private showDialog(): void {
        const { doc, strings } = this;
        const backdrop = doc.createElement("div");
        backdrop.className = "modal-backdrop clear-all-backdrop";
        const dialog = doc.createElement("div");
        dialog.id = "clear-all-modal";
        dialog.className = "modal clear-all-modal";
        dialog.setAttribute("role", "dialog");
        dialog.setAttribute("aria-modal", "true");
        dialog.setAttribute("aria-labelledby", "clear-all-modal-title");
        const { title, intro, list, label, field } = this.dialogWords();
        const matches = (): boolean => normalizeTypedCount(field.value) === strings.typeTarget;
        const actions = doc.createElement("div");
        actions.className = "modal-actions";
        const keepMine = button(doc, "clear-all-keep", "btn btn-secondary", "Keep my history", this.revert);
        const confirm = button(doc, "clear-all-confirm", "btn btn-danger", "Delete everything", () => {
            if (this.spent || !matches()) return;
            this.revert();
            this.confirmed();
        });
        confirm.disabled = true;
        field.addEventListener("input", () => {
            confirm.disabled = !matches();
        });
        actions.append(keepMine, confirm);
        dialog.append(title, intro, list, label, field, actions);
        backdrop.append(dialog);
        this.host.modalMount.replaceChildren(backdrop);
        this.hold = holdFocus(dialog, { initial: field, onEscape: this.revert });
    }
}

/** Opens the gate; false when one is already open. `confirmed` runs only
 *  after the dialog's Delete with the right count typed. */
export function requestClearAll(host: ClearAllHost, facts: ClearAllFacts, confirmed: () => void, timers: IntervalTimers = realTimers): boolean {
    if (closeOpenGate !== null) return false;
    const gate = new ClearAllGate(host, facts, confirmed, timers);
    closeOpenGate = gate.revert;
    gate.showStrip();
    return true;
}
