// What the Cleanup rules did to a History row, wired into the page: the fix
// strip on the row's second line, the marks in its text that open the rule or
// snippet behind them with a "← Back to History", and Make a rule, which
// hands the row's words to the Dictionary as a half-written rule. The words in
// a row's fixes are the user's own rules: shown here, never logged.

import {
    type HistoryReturn,
    type MarkPlan,
    paintMarkedText,
    planAllMarks,
    restoredScrollTop,
    rowTopIn,
    shiftIntoExcerpt,
    showRule,
    showSnippet,
} from "./dictionary-marks.js";
import { FixStripState, renderFixStrip } from "./fix-chips.js";
import type { HistoryEntry } from "../../bridge/history-entry.js";
import { icon } from "./icons.js";
import { historyPage, type HistoryPage, type RowFixes } from "./page.js";
import { rowTone } from "../../base/history-row.js";
import { navigateTo, onPageShown } from "../shell/navigation.js";
import {
    beginRuleFromHistory,
    caretInHeardAs,
    makeRuleFace,
    MAKE_RULE_LABEL,
    MAKE_RULE_TIP,
    prefillFrom,
    selectionWithin,
} from "../../base/rule-from-history.js";
import { HEARD_BODY_CLASS, type Why } from "./said-typed.js";
import { excerptAround, type Range } from "../../base/search.js";
import { startLater } from "../shell/deferred-start.js";
import { type ClockTimers, realTimers } from "../../base/timers.js";
import type { Page } from "../../base/page.js";

const SETTLE_FRAMES = 6;

export const DICTIONARY_NOT_OPENED = "The Dictionary could not be opened — it is in the sidebar on the left.";

type Opened = { kind: "dictionary"; pair: { from: string; to: string } | null } | { kind: "snippet"; trigger: string };

const TAB_OF = { dictionary: "dictionary", snippet: "snippets" } as const;
const BAR_OF = { dictionary: "dict-back", snippets: "snip-back" } as const;

/** How the page switches tabs; the shell's navigation unless a test gives its own. */
export interface Shell {
    navigate(tab: string): boolean;
    onPageShown(listener: (tab: string) => void): void;
}

const realShell: Shell = { navigate: navigateTo, onPageShown };

export class HistoryFixes {
    readonly strips = new FixStripState();
    /** The press whose page is showing, with the tab it opened. */
    held: { tab: "dictionary" | "snippets"; back: HistoryReturn } | null = null;
    private dressed: HTMLButtonElement | null = null;
    private prunedFor: readonly HistoryEntry[] | null = null;

    constructor(
        private readonly doc: Document,
        private readonly page: HistoryPage,
        private readonly timers: ClockTimers,
        private readonly shell: Shell = realShell,
    ) {}

    install(): void {
        const fixes: RowFixes = {
            paintText: (row, text, hits) => this.paintText(row, text, hits),
            strip: (row, item) => this.strip(row, item),
            makeRule: (row, item) => this.makeRuleButton(row, item),
            openWhy: (row, why) => this.openWhy(row, why),
        };
        this.page.hooks.fixes = fixes;
        this.shell.onPageShown((tab) => this.pageShown(tab));
        for (const id of ["dict-back-btn", "snip-back-btn"]) this.doc.getElementById(id)?.addEventListener("click", () => this.back());
        this.doc.addEventListener("selectionchange", () => this.dress());
    }

    // ---- the row ---------------------------------------------------------------

    private paintText(row: HistoryEntry, text: HTMLElement, hits: Range[] | null): boolean {
        const tone = rowTone(row);
        if (tone !== "transcription" && tone !== "unheard") return false;
        const marks = planAllMarks(row.text, row.fixes);
        if (marks.length === 0) return false;
        const open = (mark: MarkPlan, index: number): void => {
            const target: Opened = mark.kind === "dictionary" ? { kind: "dictionary", pair: { from: mark.from, to: mark.to } } : { kind: "snippet", trigger: mark.from };
            this.openFromHistory(row.id, { mark: index, link: null, control: null }, target);
        };
        if (hits !== null && hits.length > 0) {
            const excerpt = excerptAround(row.text, hits);
            const shifted = shiftIntoExcerpt(marks, excerpt.start, excerpt.text.length);
            paintMarkedText(text, excerpt.text, shifted, excerpt.ranges, open, excerpt.cutBefore, excerpt.cutAfter);
        } else paintMarkedText(text, row.text, marks, [], open);
        return true;
    }

    private strip(row: HistoryEntry, item: HTMLElement | undefined): HTMLElement | null {
        const entries = this.page.lastHistoryView?.entries ?? [];
        if (this.prunedFor !== entries) {
            this.prunedFor = entries;
            this.strips.prune(new Set(entries.map((e) => e.id)));
        }
        // A row's element keeps its strip, drawn again for each row it shows.
        const parts = item === undefined ? null : this.page.rowParts(item);
        const strip = renderFixStrip(
            this.doc,
            row.id,
            row.fixes,
            this.strips,
            { openSnippet: (trigger) => this.openFromHistory(row.id, { mark: null, link: trigger, control: null }, { kind: "snippet", trigger }) },
            parts?.get("fix-strip") ?? null,
        );
        if (strip !== null) parts?.set("fix-strip", strip);
        return strip;
    }

    private openWhy(row: HistoryEntry, why: Why): void {
        if (why.kind !== "mark") return;
        const m = why.mark;
        const index = planAllMarks(row.text, row.fixes).findIndex((p) => p.kind === m.kind && p.start === m.start && p.end === m.end);
        const back = { mark: index < 0 ? null : index, link: null, control: null };
        if (m.kind === "snippet") {
            this.openFromHistory(row.id, back, { kind: "snippet", trigger: m.from });
            return;
        }
        const pair = row.fixes?.corrections?.[m.pair];
        if (pair !== undefined) this.openFromHistory(row.id, back, { kind: "dictionary", pair: { from: pair.from, to: pair.to } });
    }

    // ---- Make a rule -------------------------------------------------------------

    private makeRuleButton(row: HistoryEntry, item: HTMLLIElement): HTMLElement {
        const doc = this.doc;
        // A row's element keeps its one button and status line, which act on the row it shows when pressed.
        const status = this.page.rowPart(item, "make-rule-status", () => {
            const made = doc.createElement("span");
            made.className = "history-make-rule-status";
            made.setAttribute("role", "status");
            made.setAttribute("aria-live", "polite");
            return made;
        });
        const button = this.page.rowPart(item, "make-rule", () => {
            const made = doc.createElement("button");
            made.type = "button";
            made.className = "history-row-btn history-make-rule";
            // The press must not clear the words it is about to use.
            made.addEventListener("mousedown", (event) => event.preventDefault());
            made.addEventListener("click", () => this.makeRule(this.page.rowShownBy(item) ?? row, item, status));
            return made;
        });
        paintFace(button, null);
        status.textContent = "";
        item.querySelector(".history-row-meta")?.append(status);
        return button;
    }

    /** The words selected in the row's text, else in the open heard column for this row. */
    private selectedWords(rowId: string, item: HTMLElement): string | null {
        const selection = this.doc.getSelection();
        const text = item.querySelector(".history-text");
        const inText = text === null ? null : selectionWithin(selection, text);
        if (inText !== null) return inText;
        const heard = this.heardColumn(rowId);
        return heard === null ? null : selectionWithin(selection, heard);
    }

    private heardColumn(rowId: string): HTMLElement | null {
        for (const el of Array.from(this.doc.querySelectorAll<HTMLElement>(`.${HEARD_BODY_CLASS}`))) if (el.dataset.entryId === rowId) return el;
        return null;
    }

    makeRule(row: HistoryEntry, item: HTMLElement, status: HTMLElement): void {
        const selected = this.selectedWords(row.id, item);
        const words = prefillFrom(selected ?? row.text);
        const caret = caretInHeardAs(words, selected !== null);
        status.textContent = "";
        if (!this.openFromHistory(row.id, { mark: null, link: null, control: "make-rule" }, { kind: "dictionary", pair: null })) {
            status.textContent = DICTIONARY_NOT_OPENED;
            return;
        }
        const hint = this.doc.getElementById("dict-from-history-hint");
        if (beginRuleFromHistory(words, caret) && hint !== null) hint.hidden = false;
    }

    /** Dresses the button of the row the selection is in, and undresses the one before. */
    dress(): void {
        const selection = this.doc.getSelection();
        const anchor = selection?.anchorNode ?? null;
        const start = anchor === null ? null : anchor.nodeType === 1 ? (anchor as Element) : anchor.parentElement;
        let item: HTMLElement | null = null;
        let where: Element | null = null;
        const text = start?.closest(".history-text") ?? null;
        if (text !== null && this.page.list.contains(text)) {
            item = text.closest<HTMLElement>(".history-item");
            where = text;
        } else {
            const heard = start?.closest<HTMLElement>(`.${HEARD_BODY_CLASS}`) ?? null;
            const id = heard?.dataset.entryId;
            if (heard !== null && id !== undefined) {
                item = this.page.drawnRow(id);
                where = heard;
            }
        }
        const button = item?.querySelector<HTMLButtonElement>(".history-make-rule") ?? null;
        if (this.dressed !== null && this.dressed !== button) paintFace(this.dressed, null);
        this.dressed = button;
        if (button !== null && where !== null) paintFace(button, selectionWithin(selection ?? null, where));
    }

    // ---- opening a rule or snippet, and the way back -------------------------------

    /** Records the way back, switches tab and lands on the rule or card; false when the switch was refused. */
    openFromHistory(rowId: string, what: Pick<HistoryReturn, "mark" | "link" | "control">, target: Opened): boolean {
        const list = this.page.list;
        const row = this.page.drawnRow(rowId);
        const search = this.doc.getElementById("history-search") as HTMLInputElement | null;
        const back: HistoryReturn = {
            rowId,
            query: search?.value ?? "",
            ...what,
            scrollTop: list.scrollTop,
            rowTop: row === null ? null : rowTopIn(list, row),
        };
        const tab = TAB_OF[target.kind];
        if (!this.shell.navigate(tab)) return false;
        this.held = { tab, back };
        this.showBars(tab);
        if (target.kind === "snippet") {
            const host = this.doc.getElementById("snippet-rows");
            if (host !== null) showSnippet(host, target.trigger, this.timers);
        } else if (target.pair !== null) {
            const host = this.doc.getElementById("dict-rows");
            if (host !== null) showRule(host, target.pair, this.timers);
        }
        return true;
    }

    private showBars(tab: "dictionary" | "snippets" | null): void {
        for (const [at, id] of Object.entries(BAR_OF)) {
            const bar = this.doc.getElementById(id);
            if (bar !== null) bar.hidden = at !== tab;
        }
        if (tab === null) {
            const hint = this.doc.getElementById("dict-from-history-hint");
            if (hint !== null) hint.hidden = true;
        }
    }

    /** Back to History shows only while the user stays on the page they were taken to. */
    private pageShown(tab: string): void {
        if (this.held !== null && this.held.tab === tab) return;
        this.held = null;
        this.showBars(null);
    }

    back(): void {
        const held = this.held;
        if (held === null) return;
        this.held = null;
        const back = held.back;
        this.page.pendingReturn = { rowId: back.rowId, restore: () => this.restore(back) };
        if (!this.shell.navigate("history")) this.page.pendingReturn = null;
    }

    /** The search, the row at the height it had, and the focus on what was pressed. */
    restore(back: HistoryReturn): void {
        const page = this.page;
        const list = page.list;
        const search = this.doc.getElementById("history-search") as HTMLInputElement | null;
        if (search !== null && search.value !== back.query) {
            search.value = back.query;
            page.paintHistory(false);
        }
        let row = page.drawnRow(back.rowId);
        if (row === null) {
            page.revealHistoryRow(back.rowId);
            row = page.drawnRow(back.rowId);
        }
        if (row === null) {
            list.scrollTop = back.scrollTop;
            return;
        }
        page.historyPinnedRow = back.rowId;
        list.scrollTop = restoredScrollTop(list.scrollTop, rowTopIn(list, row), back);
        focusPressed(row, back)?.focus({ preventScroll: true });
        this.settleHeight(row, back, SETTLE_FRAMES);
    }

    /** Rows near the view are laid out only in the next frames (their height was
     *  estimated until then), which moves the row: put it back, a few frames at most. */
    private settleHeight(row: HTMLElement, back: HistoryReturn, frames: number): void {
        const win = this.doc.defaultView;
        if (frames === 0 || back.rowTop === null || win === null || typeof win.requestAnimationFrame !== "function") return;
        win.requestAnimationFrame(() => {
            const list = this.page.list;
            const top = rowTopIn(list, row);
            if (top === null || back.rowTop === null || Math.abs(top - back.rowTop) < 1) return;
            list.scrollTop = restoredScrollTop(list.scrollTop, top, back);
            this.settleHeight(row, back, frames - 1);
        });
    }
}

function focusPressed(row: HTMLElement, back: HistoryReturn): HTMLElement | null {
    if (back.control === "make-rule") return row.querySelector<HTMLElement>(".history-make-rule");
    if (back.link !== null) {
        const link = Array.from(row.querySelectorAll<HTMLElement>(".fix-snippet-link")).find((l) => l.dataset.trigger === back.link);
        if (link !== undefined) return link;
    }
    if (back.mark === null) return null;
    const marks = [...Array.from(row.querySelectorAll<HTMLElement>(".dict-mark")), ...Array.from(row.querySelectorAll<HTMLElement>(".snip-mark"))];
    return marks.find((m) => m.dataset.mark === String(back.mark)) ?? null;
}

/** The Make a rule button's face for the words selected in its row, or its plain icon. */
function paintFace(button: HTMLButtonElement, selected: string | null): void {
    const face = makeRuleFace(selected);
    const doc = button.ownerDocument;
    // The icon stays when the face is painted again (a row's element shows one row after another).
    const drawn = button.firstElementChild;
    const parts: Node[] = [drawn !== null && drawn.classList.contains("icon-book-plus") ? drawn : icon(doc, "book-plus")];
    if (face.naming && face.words !== null) {
        const words = doc.createElement("span");
        words.className = "history-make-rule-words";
        words.textContent = `Rule from “${face.words}”`;
        parts.push(words);
    }
    button.replaceChildren(...parts);
    button.classList.toggle("is-naming", face.naming);
    button.setAttribute("aria-label", face.naming ? face.name : MAKE_RULE_LABEL);
    button.title = MAKE_RULE_TIP;
}

let installed: HistoryFixes | null = null;

export function historyFixes(): HistoryFixes | null {
    return installed;
}

export function initHistoryFixes(doc: Document, timers?: ClockTimers): HistoryFixes | null {
    const page = historyPage();
    if (page === null) return null;
    installed = new HistoryFixes(doc, page, timers ?? realTimers);
    installed.install();
    return installed;
}

/** The Cleanup strip of History's rows, started when the pages not in view start. */
export function historyFixesPage(doc: Document): Page {
    return { start: () => startLater(() => void initHistoryFixes(doc), "history") };
}
