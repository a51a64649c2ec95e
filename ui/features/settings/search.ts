// The search over the main window's settings. The index is read from the
// pages' markup (again at an opening once the markup has changed), so a row
// built in the ordinary shape is searchable without a change here; the
// synonym table adds the words people search by that labels do not use. It
// only navigates, never changes a setting, and writes neither the query nor a
// result anywhere.

import { type Range, beginsWord, hintExcerpt, findMatches, noMatchSentence, squash } from "../../base/search.js";
import { markRanges } from "../../widgets/search-box.js";
import { type FocusHold, holdFocus } from "../../widgets/focus-hold.js";

export const MAX_RESULTS = 20;
export const LANDED_MS = 1700;

export const SYNONYMS: Readonly<Record<string, readonly string[]>> = {
    "shortcut-btn": ["hotkey", "keyboard shortcut", "key combination", "start dictation", "trigger", "global shortcut"],
    "open-window-shortcut-btn": ["hotkey", "open window", "show window", "bring up", "show zelmapp", "trigger", "global shortcut"],
    theme: ["dark mode", "light mode", "colour", "color", "appearance"],
    "pill-pinned": ["pin", "always on top", "float", "overlay", "show the pill", "hide the pill", "keep the pill on screen"],
    "pill-slot": ["pill button", "extra button", "zelmpad button"],
    "show-shortcut-on-pill": ["keycaps", "shortcut hint", "chord", "pill", "shortcut under the pill"],
    "continuous-listening": ["stop", "silence", "pause", "keep listening", "auto stop", "continuous"],
    "silence-ms": ["stop", "silence", "pause", "timeout", "auto stop", "cutoff"],
    "long-dictation-hold": ["hold", "pause", "long dictation", "mic open"],
    "dictation-language": ["language", "hindi", "telugu", "multilingual", "auto-detect", "detect language"],
    "dictation-mode": ["live", "polished", "instant", "flow", "mode"],
    "show-live-preview": ["preview", "caption", "words while i speak", "live", "screen sharing"],
    "inject-mode": ["paste", "type", "typing", "clipboard", "keystrokes", "ctrl+v", "insert"],
    "trailing-space": ["space after", "extra space"],
    "launch-at-login": ["startup", "autostart", "boot", "login", "sign in", "launch"],
    "sounds-enabled": ["sound", "beep", "chime", "audio cue", "mute", "quiet"],
    "mic-device": ["mic", "microphone", "input", "headset", "audio device", "recording device"],
    model: ["whisper", "accuracy", "speech recognition", "download model"],
    "open-data-dir": ["data folder", "logs", "files", "where is my data"],
    "open-notes-dir": ["notes folder", "vault", "markdown"],
    "save-recordings": ["recording", "audio", "voice", "wav", "keep audio", "delete", "erase", "remove"],
    "save-recordings-history": ["recording", "audio", "voice", "wav", "keep audio", "delete", "erase", "remove"],
    "remove-fillers": ["um", "uh", "filler", "clean up"],
    "enable-backtrack": ["scratch that", "undo", "correction", "backtrack"],
    "dict-add": ["replace", "vocabulary", "spelling", "custom words", "word list"],
    "snippet-add": ["text expansion", "template", "abbreviation"],
    prompts: ["prompt", "copy with prompt", "ai", "summarize", "manage prompts", "instructions", "template", "order", "reorder"],
    "stat-enabled": ["statistics", "usage", "counts", "tracking"],
    "stat-reset": ["clear stats", "delete stats", "erase stats"],
    "history-size": ["limit", "how many", "retention", "delete", "erase", "remove"],
    "history-unlimited": ["unlimited", "limit", "retention"],
    "persist-history": ["save to disk", "keep history", "retention", "delete", "erase", "remove", "transcripts"],
    "update-auto": ["update", "upgrade", "new version", "auto update"],
    "update-check": ["update", "upgrade", "new version"],
    "report-save": ["bug", "support", "diagnostic", "log", "feedback"],
};

export interface SettingEntry {
    key: string;
    label: string;
    card: string;
    page: string;
    pageTab: string;
    hint: string;
    synonyms: readonly string[];
    row: HTMLElement;
    control: HTMLElement | null;
}

export type MatchKind = { kind: "label" } | { kind: "synonym"; word: string } | { kind: "card" } | { kind: "hint"; ranges: Range[] } | { kind: "page" };

export interface SearchResult {
    entry: SettingEntry;
    score: number;
    match: MatchKind;
    labelRanges: Range[];
    cardRanges: Range[];
}

function isHiddenWithin(el: Element): boolean {
    for (let e: Element | null = el; e !== null; e = e.parentElement) if (e.hasAttribute("hidden")) return true;
    return false;
}

function firstControl(row: Element): HTMLElement | null {
    const candidates = Array.from(row.querySelectorAll<HTMLElement>("input, select, textarea, button")).filter(
        (c) => !isHiddenWithin(c) && !(c instanceof c.ownerDocument.defaultView!.HTMLInputElement && c.type === "hidden"),
    );
    const liveRadio = candidates.find((c) => (c as HTMLInputElement).type === "radio" && (c as HTMLInputElement).checked);
    return liveRadio ?? candidates[0] ?? null;
}

function rowLabel(row: Element): string {
    const explicit = row.getAttribute("data-search-label");
    if (explicit !== null) return squash(explicit);
    const span = Array.from(row.children).find((c) => c.tagName === "SPAN");
    return squash(span?.textContent);
}

function isRow(el: Element): boolean {
    return (el.classList.contains("row") && !el.classList.contains("radio-row")) || el.hasAttribute("data-search-label");
}

function rowHint(row: Element): string {
    const texts = Array.from(row.querySelectorAll("p.hint")).map((p) => squash(p.textContent));
    for (let next = row.nextElementSibling; next !== null && next.matches("p.hint"); next = next.nextElementSibling) {
        texts.push(squash(next.textContent));
    }
    return texts.filter((t) => t !== "").join(" ");
}

/** Reads the index from the markup, in document order. */
export function buildIndex(doc: Document): SettingEntry[] {
    return readIndex(doc).entries;
}

interface ReadIndex {
    entries: SettingEntry[];
    /** The entries whose control is the checked radio of their row: a
     *  script checks another without touching the markup. */
    radioBound: { entry: SettingEntry; rows: readonly Element[]; at: number }[];
}

function controlOf(rows: readonly Element[], at: number): HTMLElement | null {
    const row = rows[at];
    let control = firstControl(row);
    if (control === null) {
        // "App data folder" lands on the Open button in the unlabelled row below it.
        let next = row.nextElementSibling;
        while (next !== null && next.matches("p.hint")) next = next.nextElementSibling;
        if (next !== null && next === rows[at + 1] && rowLabel(next) === "") control = firstControl(next);
    }
    return control;
}

function keyOf(row: Element, control: HTMLElement | null, label: string): string {
    return row.getAttribute("data-search-id") ?? (control?.id || row.id || label);
}

function readIndex(doc: Document): ReadIndex {
    const pageNames = new Map<string, string>();
    for (const link of Array.from(doc.querySelectorAll("[data-target-tab]"))) {
        const tab = link.getAttribute("data-target-tab") ?? "";
        const name = squash(link.querySelector(".sidebar-label")?.textContent);
        pageNames.set(tab, name === "" ? tab : name);
    }
    const entries: SettingEntry[] = [];
    const radioBound: ReadIndex["radioBound"] = [];
    const rows = Array.from(doc.querySelectorAll(".row, [data-search-label]")).filter(isRow);
    rows.forEach((row, i) => {
        const page = row.closest('[id$="-page"]');
        if (page === null || !page.classList.contains("tab-page") || isHiddenWithin(row)) return;
        const label = rowLabel(row);
        if (label === "") return;
        const control = controlOf(rows, i);
        const pageTab = page.id.slice(0, -"-page".length);
        const card = squash(row.closest("section.card")?.querySelector("h2")?.textContent);
        const key = keyOf(row, control, label);
        const entry: SettingEntry = {
            key,
            label,
            card,
            page: pageNames.get(pageTab) ?? pageTab,
            pageTab,
            hint: rowHint(row),
            synonyms: SYNONYMS[key] ?? [],
            row: row as HTMLElement,
            control,
        };
        entries.push(entry);
        const next = rows[i + 1];
        if (row.querySelector('input[type="radio"]') !== null || (next !== undefined && next.querySelector('input[type="radio"]') !== null)) {
            radioBound.push({ entry, rows, at: i });
        }
    });
    return { entries, radioBound };
}

/**
 * The index as of the last opening, read again only once the markup has
 * changed since (any change outside the palette's own elements); the
 * entries that follow a checked radio are brought up to date at each opening.
 */
export class IndexCache {
    private read: ReadIndex | null = null;
    private readonly observer: MutationObserver | null;

    constructor(
        private readonly doc: Document,
        private readonly own: (record: MutationRecord) => boolean,
    ) {
        const Observer = doc.defaultView?.MutationObserver;
        this.observer = typeof Observer === "function" ? new Observer((records) => this.note(records)) : null;
    }

    entries(): SettingEntry[] {
        if (this.observer === null) return buildIndex(this.doc);
        this.note(this.observer.takeRecords());
        if (this.read === null) {
            this.read = readIndex(this.doc);
            this.observer.observe(this.doc.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
        } else {
            for (const bound of this.read.radioBound) {
                const { entry } = bound;
                entry.control = controlOf(bound.rows, bound.at);
                entry.key = keyOf(entry.row, entry.control, entry.label);
                entry.synonyms = SYNONYMS[entry.key] ?? [];
            }
        }
        return this.read.entries;
    }

    // A change anywhere but the palette's own elements ends the index; the
    // observer rests until the next reading, so a busy page costs it nothing.
    private note(records: MutationRecord[]): void {
        if (this.read === null || records.every(this.own)) return;
        this.read = null;
        this.observer?.disconnect();
    }
}

function synonymRank(word: string, query: string): number | null {
    const ranges = findMatches(word, query);
    if (ranges.length === 0) return null;
    let best = 5;
    for (const [s, e] of ranges) {
        if (s === 0 && e === word.length) best = Math.min(best, 2);
        else if (beginsWord(word, s)) best = Math.min(best, 3);
    }
    return best;
}

export function search(entries: readonly SettingEntry[], query: string): SearchResult[] {
    if (query.trim() === "") return [];
    const results: SearchResult[] = [];
    for (const entry of entries) {
        const labelRanges = findMatches(entry.label, query);
        const cardRanges = findMatches(entry.card, query);
        let score: number | null = null;
        let match: MatchKind = { kind: "label" };
        if (labelRanges.length > 0) {
            const first = labelRanges[0][0];
            score = first === 0 ? 0 : beginsWord(entry.label, first) ? 1 : 4;
        }
        for (const word of entry.synonyms) {
            const rank = synonymRank(word, query);
            if (rank !== null && (score === null || rank < score)) {
                score = rank;
                match = { kind: "synonym", word };
            }
        }
        if (score === null) {
            if (cardRanges.length > 0) {
                score = 6;
                match = { kind: "card" };
            } else {
                const hintRanges = findMatches(entry.hint, query);
                if (hintRanges.length > 0) {
                    score = 7;
                    match = { kind: "hint", ranges: hintRanges };
                } else if (findMatches(entry.page, query).length > 0) {
                    score = 8;
                    match = { kind: "page" };
                }
            }
        }
        if (score !== null) results.push({ entry, score, match, labelRanges, cardRanges });
    }
    // Array.prototype.sort is stable: equal scores keep document order.
    return results.sort((a, b) => a.score - b.score).slice(0, MAX_RESULTS);
}

const TEXT_INPUT_EXEMPT = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file"]);

/** Whether the focused element takes typed text, so "/" is a character there. */
export function takesText(el: Element | null): boolean {
    if (el === null) return false;
    if ((el as HTMLElement).isContentEditable || el.getAttribute("contenteditable") === "true") return true;
    const tag = el.tagName;
    if (tag === "TEXTAREA" || tag === "SELECT") return true;
    if (tag === "INPUT") return !TEXT_INPUT_EXEMPT.has(((el as HTMLInputElement).type || "text").toLowerCase());
    return false;
}

export interface SearchDeps {
    navigate(tab: string): boolean;
    timers: { setTimeout(run: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
}

export class SettingsSearch {
    private entries: SettingEntry[] = [];
    private readonly index: IndexCache;
    private results: SearchResult[] = [];
    private selected = -1;
    private hold: FocusHold | null = null;
    private ringTimer: unknown = null;
    private ringRow: HTMLElement | null = null;

    static start(doc: Document, deps: SearchDeps): SettingsSearch | null {
        const ids = ["settings-search-trigger", "settings-search", "settings-search-input", "settings-search-count", "settings-search-results", "settings-search-none"];
        if (ids.some((id) => doc.getElementById(id) === null)) return null;
        return new SettingsSearch(doc, deps);
    }

    private readonly trigger: HTMLElement;
    private readonly palette: HTMLElement;
    private readonly input: HTMLInputElement;
    private readonly count: HTMLElement;
    private readonly list: HTMLElement;
    private readonly none: HTMLElement;

    private constructor(
        private readonly doc: Document,
        private readonly deps: SearchDeps,
    ) {
        const get = (id: string) => doc.getElementById(id) as HTMLElement;
        this.trigger = get("settings-search-trigger");
        this.palette = get("settings-search");
        this.input = get("settings-search-input") as HTMLInputElement;
        this.count = get("settings-search-count");
        this.list = get("settings-search-results");
        this.none = get("settings-search-none");
        // The palette's own changes, and the trigger's state beside it, leave the index as it was.
        this.index = new IndexCache(
            doc,
            (r) => this.palette.contains(r.target) || (r.target === this.trigger && r.attributeName === "aria-expanded"),
        );

        this.trigger.addEventListener("click", () => this.open());
        // One pair of listeners for every result the list will hold.
        const resultAt = (e: Event): number => {
            const li = (e.target as Element | null)?.closest?.(".settings-search-result");
            return li === null || li === undefined ? -1 : Array.prototype.indexOf.call(this.list.children, li);
        };
        this.list.addEventListener("mousemove", (e) => {
            const i = resultAt(e);
            if (i >= 0 && i !== this.selected) this.select(i);
        });
        this.list.addEventListener("mousedown", (e) => {
            const i = resultAt(e);
            if (i < 0) return;
            e.preventDefault();
            this.choose(i);
        });
        this.input.addEventListener("input", () => this.run());
        this.input.addEventListener("keydown", (e) => this.onFieldKey(e));
        doc.addEventListener("keydown", (e) => this.onDocumentKey(e));
        this.palette.addEventListener("mousedown", (e) => {
            const panel = this.palette.querySelector(".settings-search-panel");
            const target = e.target as Node;
            if (panel === null || !panel.contains(target)) {
                e.preventDefault();
                this.close(true);
            } else if (target !== this.input) e.preventDefault();
        });
        this.palette.addEventListener("focusout", (e) => {
            const next = e.relatedTarget as Node | null;
            // The window losing focus leaves it open; focus going elsewhere in the page closes it.
            if (next !== null && !this.palette.contains(next)) this.close(false);
        });
    }

    isOpen(): boolean {
        return !this.palette.hidden;
    }

    open(): void {
        if (this.isOpen()) {
            this.input.focus();
            this.input.select();
            return;
        }
        this.entries = this.index.entries();
        this.input.value = "";
        this.palette.hidden = false;
        this.trigger.setAttribute("aria-expanded", "true");
        this.run();
        this.hold = holdFocus(this.palette, { initial: this.input, onEscape: () => this.close(true), fallback: () => this.trigger });
    }

    close(returnFocus: boolean): void {
        if (!this.isOpen()) return;
        this.palette.hidden = true;
        this.trigger.setAttribute("aria-expanded", "false");
        this.input.value = "";
        this.list.replaceChildren();
        this.results = [];
        this.selected = -1;
        this.count.textContent = "";
        this.none.hidden = true;
        this.hold?.release(returnFocus);
        this.hold = null;
    }

    /** Searches the field's text and shows the results; the first is selected. */
    run(): void {
        const query = this.input.value;
        this.results = search(this.entries, query);
        const d = this.doc;
        const items = this.results.map((r, i) => {
            const li = d.createElement("li");
            li.id = "settings-search-opt-" + i;
            li.setAttribute("role", "option");
            li.className = "settings-search-result";
            const label = d.createElement("span");
            label.className = "settings-search-label";
            label.append(markRanges(d, r.entry.label, r.labelRanges));
            li.append(label);
            if (r.match.kind === "synonym") {
                const chip = d.createElement("span");
                chip.className = "settings-search-chip";
                chip.append(markRanges(d, r.match.word, findMatches(r.match.word, query)));
                li.append(chip);
            }
            const path = d.createElement("span");
            path.className = "settings-search-path";
            const page = d.createElement("b");
            page.textContent = r.entry.page;
            path.append(page);
            if (r.entry.card !== "" && r.entry.card !== r.entry.page) {
                path.append(" › ");
                path.append(markRanges(d, r.entry.card, r.cardRanges));
            }
            li.append(path);
            if (r.match.kind === "hint") {
                const ex = hintExcerpt(r.entry.hint, r.match.ranges);
                const p = d.createElement("span");
                p.className = "settings-search-excerpt";
                if (ex.cutBefore) p.append("… ");
                p.append(markRanges(d, ex.text, ex.ranges));
                if (ex.cutAfter) p.append(" …");
                li.append(p);
            }
            return li;
        });
        this.list.replaceChildren(...items);
        const searching = query.trim() !== "";
        this.count.textContent = searching && this.results.length > 0 ? (this.results.length === 1 ? "1 setting" : this.results.length + " settings") : "";
        this.none.hidden = !(searching && this.results.length === 0);
        this.none.textContent = this.none.hidden ? "" : noMatchSentence(query);
        this.input.setAttribute("aria-expanded", String(this.results.length > 0));
        this.selected = -1;
        this.select(this.results.length > 0 ? 0 : -1);
    }

    private select(i: number): void {
        const items = Array.from(this.list.children) as HTMLElement[];
        items.forEach((item, k) => {
            item.classList.toggle("is-selected", k === i);
            item.setAttribute("aria-selected", String(k === i));
        });
        this.selected = i;
        if (i >= 0) {
            this.input.setAttribute("aria-activedescendant", items[i].id);
            if (typeof items[i].scrollIntoView === "function") items[i].scrollIntoView({ block: "nearest" });
        } else this.input.removeAttribute("aria-activedescendant");
    }

    private onFieldKey(e: KeyboardEvent): void {
        if (e.altKey || e.ctrlKey || e.metaKey || e.isComposing || e.keyCode === 229) return;
        const n = this.results.length;
        if (e.key === "ArrowDown") {
            e.preventDefault();
            if (n > 0) this.select(this.selected < 0 ? 0 : (this.selected + 1) % n);
        } else if (e.key === "ArrowUp") {
            e.preventDefault();
            if (n > 0) this.select(this.selected < 0 ? n - 1 : (this.selected - 1 + n) % n);
        } else if (e.key === "Enter") {
            e.preventDefault();
            if (this.selected >= 0) this.choose(this.selected);
        }
    }

    private otherModalShowing(): boolean {
        for (const el of Array.from(this.doc.querySelectorAll('[aria-modal="true"]'))) {
            if (!this.palette.contains(el) && !isHiddenWithin(el)) return true;
        }
        const mount = this.doc.getElementById("clear-all-modal-mount");
        return mount !== null && Array.from(mount.children).some((c) => !isHiddenWithin(c));
    }

    private onDocumentKey(e: KeyboardEvent): void {
        if (e.defaultPrevented || this.isOpen() || this.otherModalShowing()) return;
        const k = e.key.toLowerCase();
        const chord = k === "k" && (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey;
        const slash = e.key === "/" && !e.ctrlKey && !e.metaKey && !e.altKey && !takesText(this.doc.activeElement);
        if (!chord && !slash) return;
        e.preventDefault();
        this.open();
    }

    /** Lands on a result: its page, its row in the middle, focus on its control, and the ring. */
    choose(i: number): void {
        const result = this.results[i];
        if (result === undefined) return;
        const { row, control, pageTab } = result.entry;
        // The hold outlives the close, so that a page that cannot be shown gives the focus back.
        const hold = this.hold;
        this.hold = null;
        this.close(false);
        const shown = this.deps.navigate(pageTab);
        hold?.release(!shown);
        if (!shown) return;
        for (let e: Element | null = row.parentElement; e !== null; e = e.parentElement) {
            if (e.tagName === "DETAILS") (e as HTMLDetailsElement).open = true;
        }
        if (typeof row.scrollIntoView === "function") row.scrollIntoView({ block: "center" });
        const usable = control !== null && !(control as HTMLInputElement).disabled;
        if (usable) control.focus({ preventScroll: true });
        else {
            const added = !row.hasAttribute("tabindex");
            if (added) row.setAttribute("tabindex", "-1");
            row.focus({ preventScroll: true });
            if (added) this.deps.timers.setTimeout(() => row.removeAttribute("tabindex"), LANDED_MS);
        }
        if (this.ringTimer !== null) {
            this.deps.timers.clearTimeout(this.ringTimer);
            this.ringRow?.classList.remove("settings-search-landed");
        }
        row.classList.remove("settings-search-landed");
        void row.offsetWidth;
        row.classList.add("settings-search-landed");
        this.ringRow = row;
        this.ringTimer = this.deps.timers.setTimeout(() => {
            row.classList.remove("settings-search-landed");
            this.ringTimer = null;
        }, LANDED_MS);
    }
}
