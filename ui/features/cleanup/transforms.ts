// The Cleanup, Dictionary and Snippets pages: the two cleanup switches and
// the spoken-punctuation switches, the chip lists (filler words, correction
// phrases, Words to recognise), the dictionary rows and the snippet cards.
//
// Every setter replaces a whole list, so two rules hold throughout: a list
// stays locked until the stored lists are read and painted (an empty-looking
// list that could be edited would overwrite every saved rule with one Add),
// and a refused write repaints a list from the stored value only when no
// later edit or send has begun since (the newer write carries the list as
// the user has it). Rejection texts are never shown or logged: they may hold
// the user's words.

import {
    type Bridge,
    CMD_GET_SETTINGS,
    CMD_GET_TRANSFORM_DEFAULTS,
    CMD_SET_BACKTRACK_TRIGGERS,
    CMD_SET_DICTIONARY,
    CMD_SET_FILLER_WORDS,
    CMD_SET_PUNCTUATION,
    CMD_SET_SNIPPETS,
    CMD_SET_SPOKEN_PUNCTUATION,
    CMD_SET_TRANSFORM_FLAGS,
    CMD_SET_VOCABULARY,
    EV_QUICK_SETTINGS_CHANGED,
    getBridge,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";
import { type Timers, realTimers } from "../../widgets/copy-feedback.js";
import { paintListEmpty } from "./list-empty.js";
import { onPageShown } from "../shell/navigation.js";
import { registerRuleEditor, ruleIsSaved as ruleWouldSave } from "../../base/rule-from-history.js";
import { announceNotSaved } from "../shell/save-banner.js";
import { startLater } from "../shell/deferred-start.js";
import { esc } from "../../base/markdown-render.js";
import { benchMark } from "../../base/bench-mark.js";

export const BRIDGE_READY_RETRIES = 20;
export const BRIDGE_READY_DELAY_MS = 100;
export const VOCAB_MAX_WORDS = 100;
/** The longest word to recognise, in characters (code points). */
export const VOCAB_MAX_CHARS = 64;
export const MAX_TRIGGER_CHIPS = 3;
export const PREVIEW_MAX_CHARS = 90;
export const EXPANSION_MAX_PX = 320;
export const RULE_FLASH_MS = 800;
export const DICT_EMPTY_TEXT = "No replacements yet. Press + Add to make one.";
export const SNIPPET_EMPTY_TEXT = "No snippets yet. Press + Add to make one.";

/** What the banner says each list keeps after a refused write. */
export const KEEPS = {
    fillers: "Cleanup keeps removing the filler words it had",
    triggers: "Cleanup keeps the correction phrases it had",
    vocabulary: "ZelmApp keeps listening for the words it had",
    dictionary: "ZelmApp keeps the dictionary rules it had",
    snippets: "ZelmApp keeps the snippets it had",
} as const;

export type ListWhat = "dictionary rules" | "snippets";

export function notStartedLine(what: ListWhat): string {
    return `Couldn't load your saved ${what} — ZelmApp didn't finish starting up. They're still stored on disk. Restart ZelmApp, and don't edit this list until they appear.`;
}

export function loadFailedLine(what: ListWhat): string {
    return `Couldn't load your saved ${what}. They're still stored on disk — restart ZelmApp or retry. (Editing this list before it loads would overwrite them.)`;
}

export type { Timers };

/** Tries to find the injected page API `retries` times, `delayMs` apart. */
export function waitForBridge(host: object, timers: Timers, retries: number, delayMs: number): Promise<Bridge | null> {
    return new Promise((resolve) => {
        let left = retries;
        const attempt = (): void => {
            const bridge = getBridge(host);
            if (bridge !== null) return resolve(bridge);
            if (left <= 0) return resolve(null);
            left -= 1;
            timers.setTimeout(attempt, delayMs);
        };
        attempt();
    });
}

const ASCII_PUNCT_OR_SPACE = /^[\s!-/:-@[-`{-~]+|[\s!-/:-@[-`{-~]+$/g;

/** The phrases a trigger field (or a dictionary left side) defines: split at
 *  ";" when the field holds one, else at ","; trimmed; a piece that is empty
 *  once white space and ASCII punctuation are stripped from its ends is dropped. */
export function triggerVariants(field: string): string[] {
    const separator = field.includes(";") ? ";" : ",";
    return field
        .split(separator)
        .map((piece) => piece.trim())
        .filter((piece) => piece.replace(ASCII_PUNCT_OR_SPACE, "") !== "");
}

/** One line of an expansion: white space collapsed, at most 90 characters then "…". */
export function previewOf(expansion: string): string {
    const flat = expansion.replace(/\s+/g, " ").trim();
    // No longer in code units than the cap, so no longer in code points: most
    // previews are decided here without walking the text.
    if (flat.length <= PREVIEW_MAX_CHARS) return flat;
    let end = 0;
    for (let count = 0; count < PREVIEW_MAX_CHARS && end < flat.length; count += 1) {
        end += (flat.codePointAt(end) as number) > 0xffff ? 2 : 1;
    }
    return end < flat.length ? flat.slice(0, end) + "…" : flat;
}

/** `text` cut to at most `max` characters (code points, so no pair is split). */
export function clampChars(text: string, max: number): string {
    const chars = [...text];
    return chars.length > max ? chars.slice(0, max).join("") : text;
}

interface Rule {
    from: string;
    to: string;
}
interface SnippetRecord {
    trigger: string;
    expansion: string;
}

interface Stored {
    removeFillers: boolean;
    enableBacktrack: boolean;
    fillers: string[] | null;
    triggers: string[] | null;
    vocabulary: string[];
    dictionary: Rule[];
    snippets: SnippetRecord[];
    spokenPunctuation: boolean;
    punctuation: boolean;
}

function texts(value: unknown): string[] {
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

function textsOrNull(value: unknown): string[] | null {
    return Array.isArray(value) ? texts(value) : null;
}

function pairs<K extends string>(value: unknown, a: K, b: K): Record<K, string>[] {
    if (!Array.isArray(value)) return [];
    const out: Record<K, string>[] = [];
    for (const item of value) {
        if (!isRecord(item)) continue;
        const first = item[a], second = item[b];
        if (typeof first === "string" && typeof second === "string") out.push({ [a]: first, [b]: second } as Record<K, string>);
    }
    return out;
}

export function readStored(settings: unknown): Stored {
    const s = isRecord(settings) ? settings : {};
    const t = isRecord(s.transforms) ? s.transforms : {};
    return {
        removeFillers: t.remove_fillers === true,
        enableBacktrack: t.enable_backtrack === true,
        fillers: textsOrNull(t.filler_words),
        triggers: textsOrNull(t.backtrack_triggers),
        vocabulary: texts(s.vocabulary),
        dictionary: pairs(t.dictionary, "from", "to"),
        snippets: pairs(t.snippets, "trigger", "expansion"),
        spokenPunctuation: s.spoken_punctuation === true,
        punctuation: s.punctuation !== false,
    };
}

function lower(text: string): string {
    return text.toLowerCase();
}

// ---------------------------------------------------------------------------
// Chip lists

interface ChipListOptions {
    doc: Document;
    field: HTMLElement;
    input: HTMLInputElement;
    reset: HTMLButtonElement | null;
    full?: HTMLElement | null;
    max?: number;
    maxChars?: number;
    keeps: string;
    /** Sends the whole list; resolves with the list as stored when the reply carries it. */
    send(list: string[]): Promise<unknown>;
    /** The stored list after a refusal: the override, or the built-in list when it is null. */
    reread(): Promise<string[] | null>;
    win: Window;
    label: string;
}

export class ChipList {
    private chips: string[] = [];
    private locked = true;
    private sends = 0;
    builtin: string[] | null = null;

    constructor(private readonly o: ChipListOptions) {
        this.setLocked(true);
        o.input.addEventListener("keydown", (event) => this.onKey(event));
        o.input.addEventListener("blur", () => this.addFromInput());
        if (o.maxChars !== undefined) {
            const max = o.maxChars;
            o.input.addEventListener("input", () => {
                const cut = clampChars(o.input.value, max);
                if (cut !== o.input.value) o.input.value = cut;
            });
        }
        o.reset?.addEventListener("click", () => {
            if (this.locked || this.builtin === null) return;
            this.chips = [...this.builtin];
            this.paint();
            this.commit();
        });
        o.field.addEventListener("click", (event) => {
            const target = event.target as Element | null;
            const remove = target?.closest?.("button.chip-remove");
            if (remove === null || remove === undefined || this.locked) return;
            const index = Number((remove as HTMLElement).dataset.index);
            if (!Number.isInteger(index)) return;
            this.chips.splice(index, 1);
            this.paint();
            this.commit();
        });
    }

    get values(): readonly string[] {
        return this.chips;
    }

    get isLocked(): boolean {
        return this.locked;
    }

    setLocked(locked: boolean): void {
        this.locked = locked;
        this.o.input.disabled = locked;
        if (this.o.reset !== null) this.o.reset.disabled = locked || this.builtin === null;
        for (const b of this.o.field.querySelectorAll<HTMLButtonElement>("button.chip-remove")) b.disabled = locked;
    }

    show(list: readonly string[]): void {
        this.chips = [...list];
        this.paint();
    }

    private onKey(event: KeyboardEvent): void {
        if (this.locked) return;
        if (event.key === "Enter" || event.key === ",") {
            event.preventDefault();
            this.addFromInput();
        } else if (event.key === "Backspace" && this.o.input.value === "" && this.chips.length > 0) {
            event.preventDefault();
            this.chips.pop();
            this.paint();
            this.commit();
        }
    }

    private addFromInput(): void {
        if (this.locked) return;
        const text = this.o.input.value.trim();
        if (text === "") return;
        if (this.chips.some((c) => lower(c) === lower(text))) {
            this.o.input.value = "";
            return;
        }
        if (this.o.max !== undefined && this.chips.length >= this.o.max) {
            if (this.o.full) this.o.full.hidden = false;
            return;
        }
        this.o.input.value = "";
        this.chips.push(text);
        this.paint();
        this.commit();
    }

    private paint(): void {
        const { doc, field, input } = this.o;
        for (const old of field.querySelectorAll(".chip")) old.remove();
        this.chips.forEach((text, index) => {
            const chip = doc.createElement("span");
            chip.className = "chip";
            const label = doc.createElement("span");
            label.className = "chip-text";
            label.textContent = text;
            const remove = doc.createElement("button");
            remove.type = "button";
            remove.className = "chip-remove";
            remove.dataset.index = String(index);
            remove.setAttribute("aria-label", "Remove " + text);
            remove.textContent = "×";
            remove.disabled = this.locked;
            chip.append(label, remove);
            field.insertBefore(chip, input);
        });
        if (this.o.full && (this.o.max === undefined || this.chips.length < this.o.max)) this.o.full.hidden = true;
    }

    private commit(): void {
        this.sends += 1;
        const mine = this.sends;
        this.o
            .send([...this.chips])
            .then((reply) => {
                if (Array.isArray(reply) && mine === this.sends) this.show(texts(reply));
            })
            .catch(async () => {
                console.warn(`[transforms-ui] ${this.o.label} was refused`);
                announceNotSaved(this.o.win, this.o.keeps);
                const stored = await this.o.reread();
                if (stored !== null && mine === this.sends) this.show(stored);
            });
    }
}

// ---------------------------------------------------------------------------
// The rows and cards share one rule for a refused send: the banner always,
// the stored list painted again only when nothing was edited since.

interface Edited {
    edits: number;
    locked: boolean;
}

function sendEdited(
    owner: Edited,
    what: { label: string; keeps: string; win: Window; bridge: Bridge },
    send: () => Promise<unknown>,
    repaint: (stored: Stored) => void,
): void {
    if (owner.locked) return;
    owner.edits += 1;
    const mine = owner.edits;
    send().catch(async () => {
        console.warn(`[transforms-ui] ${what.label} was refused`);
        announceNotSaved(what.win, what.keeps);
        let stored: Stored;
        try {
            stored = readStored(await invoke(CMD_GET_SETTINGS, undefined, what.bridge));
        } catch {
            return;
        }
        if (mine === owner.edits) repaint(stored);
    });
}

/** "+ Add": a new item at the top, counted as an edit, focused by `focus`. */
function wireAdd<T extends { el: HTMLElement }>(
    add: HTMLButtonElement | null,
    owner: Edited & { list: HTMLElement; items: T[]; paintEmpty(): void },
    make: () => T,
    focus: (item: T) => void,
): void {
    add?.addEventListener("click", () => {
        if (owner.locked) return;
        owner.edits += 1;
        const item = make();
        owner.items.unshift(item);
        owner.list.prepend(item.el);
        owner.paintEmpty();
        focus(item);
    });
}

// ---------------------------------------------------------------------------
// Dictionary rows

interface Row {
    el: HTMLElement;
    from: HTMLInputElement;
    to: HTMLInputElement;
    remove: HTMLButtonElement;
    /** Started from History and not yet given a "write as". */
    pending: boolean;
}

export interface RuleFromHistory {
    heard: string;
    /** Where the caret goes: "heard" selects the text in "heard as", "write" goes to "write as". */
    caret?: "heard" | "write";
}

class DictionaryList {
    items: Row[] = [];
    locked = true;
    loaded = false;
    edits = 0;
    private readonly rowOf = new WeakMap<Element, Row>();

    constructor(
        private readonly doc: Document,
        private readonly win: Window,
        private readonly bridge: Bridge,
        private readonly timers: Timers,
        readonly list: HTMLElement,
        private readonly add: HTMLButtonElement | null,
        private readonly empty: HTMLElement | null,
    ) {
        wireAdd(add, this, () => this.makeRow({ from: "", to: "" }, false), (row) => row.from.focus());
        // One listener of each kind for all the rows: a list of a thousand
        // rules is drawn without wiring each of them.
        list.addEventListener("input", (event) => {
            const row = this.rowAt(event.target);
            if (row === undefined || (event.target !== row.from && event.target !== row.to)) return;
            this.edits += 1;
            if (event.target === row.to && row.to.value !== "") row.pending = false;
        });
        list.addEventListener("change", (event) => {
            const row = this.rowAt(event.target);
            if (row !== undefined && (event.target === row.from || event.target === row.to)) this.send();
        });
        list.addEventListener("click", (event) => {
            const row = this.rowAt(event.target);
            if (row === undefined || !row.remove.contains(event.target as Node) || this.locked) return;
            this.edits += 1;
            this.items = this.items.filter((r) => r !== row);
            row.el.remove();
            this.paintEmpty();
            this.send();
        });
    }

    private rowAt(target: EventTarget | null): Row | undefined {
        const el = (target as Element | null)?.closest?.(".dict-row");
        return el === null || el === undefined ? undefined : this.rowOf.get(el);
    }

    setLocked(locked: boolean): void {
        this.locked = locked;
        if (this.add !== null) this.add.disabled = locked;
        for (const r of this.items) {
            r.from.disabled = locked;
            r.to.disabled = locked;
            r.remove.disabled = locked;
        }
    }

    paint(rules: readonly Rule[], focus?: { index: number; field: "from" | "to" }): void {
        this.items = this.makeRows(rules, false, this.list);
        this.paintEmpty();
        if (focus !== undefined) {
            const row = this.items[focus.index];
            const input = row === undefined ? undefined : row[focus.field];
            if (input !== undefined) {
                input.focus();
                input.setSelectionRange(input.value.length, input.value.length);
            }
        }
    }

    paintEmpty(): void {
        paintListEmpty(this.empty, null, this.loaded, this.items.length);
    }

    rules(): Rule[] {
        const out: Rule[] = [];
        for (const r of this.items) {
            const from = r.from.value.trim();
            if (!ruleWouldSave(from, r.to.value, r.pending)) continue;
            out.push({ from, to: r.to.value });
        }
        return out;
    }

    /** The rows of `rules`, parsed from one piece of markup as all of
     *  `into`'s children. The texts go in as the fields' value attributes
     *  (escaped): parsing them costs a fraction of copying a thousand rows
     *  and setting their fields' values one by one. */
    private makeRows(rules: readonly Rule[], pending: boolean, into: HTMLElement): Row[] {
        const locked = this.locked ? " disabled" : "";
        let markup = "";
        for (const rule of rules) {
            markup +=
                `<div class="dict-row rule-row">` +
                `<input type="text" class="dict-from rule-from" placeholder="heard as…" aria-label="Heard as" value="${esc(rule.from)}"${locked}>` +
                `<span class="dict-arrow" aria-hidden="true">→</span>` +
                `<input type="text" class="dict-to rule-to" placeholder="write as…" aria-label="Write as" value="${esc(rule.to)}"${locked}>` +
                `<button type="button" class="btn btn-ghost dict-remove" title="Remove" aria-label="Remove"${locked}>✕</button>` +
                `</div>`;
        }
        into.innerHTML = markup;
        const made: Row[] = [];
        let el = into.firstElementChild as HTMLElement | null;
        for (const rule of rules) {
            const row = el as HTMLElement;
            const from = row.firstElementChild as HTMLInputElement;
            const to = (from.nextElementSibling as Element).nextElementSibling as HTMLInputElement;
            const remove = to.nextElementSibling as HTMLButtonElement;
            // What parsing changes (a NUL, a lone surrogate) is set as it is stored.
            if (from.value !== rule.from) from.value = rule.from;
            if (to.value !== rule.to) to.value = rule.to;
            const item: Row = { el: row, from, to, remove, pending };
            this.rowOf.set(row, item);
            made.push(item);
            el = row.nextElementSibling as HTMLElement | null;
        }
        return made;
    }

    private makeRow(rule: Rule, pending: boolean): Row {
        return this.makeRows([rule], pending, this.doc.createElement("div"))[0] as Row;
    }

    send(): void {
        sendEdited(this, { label: "set_dictionary", keeps: KEEPS.dictionary, win: this.win, bridge: this.bridge },
            () => invoke(CMD_SET_DICTIONARY, { rules: this.rules() }, this.bridge),
            (stored) => this.paint(stored.dictionary, this.focusPlace()));
    }

    private focusPlace(): { index: number; field: "from" | "to" } | undefined {
        const active = this.doc.activeElement;
        const index = this.items.findIndex((r) => r.from === active || r.to === active);
        if (index < 0) return undefined;
        const row = this.items[index] as Row;
        return { index, field: row.from === active ? "from" : "to" };
    }

    fromHistory(rule: RuleFromHistory): boolean {
        if (this.locked) return false;
        let row = this.items.find((r) => r.pending && r.from.value === rule.heard);
        if (row === undefined) {
            this.edits += 1;
            row = this.makeRow({ from: rule.heard, to: "" }, true);
            this.items.unshift(row);
            this.list.prepend(row.el);
            this.paintEmpty();
        }
        if (rule.caret === "write") {
            row.to.focus();
        } else {
            row.from.focus();
            row.from.select();
        }
        const el = row.el;
        el.classList.add("rule-flash");
        this.timers.setTimeout(() => el.classList.remove("rule-flash"), RULE_FLASH_MS);
        return true;
    }

    isSaved(heard: string): boolean {
        const key = lower(heard.trim());
        return this.items.some((r) => !r.pending && r.to.value !== "" && triggerVariants(r.from.value).some((v) => lower(v) === key));
    }

    dropPending(): void {
        const before = this.items.length;
        for (const r of this.items) if (r.pending && r.to.value === "") r.el.remove();
        this.items = this.items.filter((r) => !(r.pending && r.to.value === ""));
        if (this.items.length !== before) this.paintEmpty();
    }
}

// ---------------------------------------------------------------------------
// Snippet cards

interface CardFields {
    trigger: HTMLInputElement;
    expansion: HTMLTextAreaElement;
}

interface Card {
    el: HTMLElement;
    summary: HTMLButtonElement;
    remove: HTMLButtonElement;
    body: HTMLElement;
    /** The editable fields, put in the body when the card is first opened: a
     *  closed card shows only its summary, and three hundred cards load
     *  faster without them. */
    fields: CardFields | null;
    /** The snippet as its fields will hold it, which they start from; the fields' values once made. */
    stored: SnippetRecord;
    open: boolean;
}

function triggerOf(card: Card): string {
    return card.fields === null ? card.stored.trigger : card.fields.trigger.value;
}

function expansionOf(card: Card): string {
    return card.fields === null ? card.stored.expansion : card.fields.expansion.value;
}

const NO_TRIGGER_TEXT = "No trigger yet";
const NO_EXPANSION_TEXT = "No expansion yet";

/** What a closed card's summary shows: up to three trigger phrases, "+N
 *  more" with the rest in its title, and the expansion's preview. */
interface Summary {
    chips: string[];
    more: { text: string; title: string } | null;
    preview: string;
}

function summaryOf(trigger: string, expansion: string): Summary {
    const phrases = triggerVariants(trigger);
    const more = phrases.length > MAX_TRIGGER_CHIPS
        ? { text: `+${phrases.length - MAX_TRIGGER_CHIPS} more`, title: phrases.slice(MAX_TRIGGER_CHIPS).join(", ") }
        : null;
    return { chips: phrases.slice(0, MAX_TRIGGER_CHIPS), more, preview: previewOf(expansion) };
}

/** The summary's markup, the same elements SnippetList.paintSummary makes. */
function summaryMarkup(summary: Summary): string {
    let chips = "";
    if (summary.chips.length === 0) chips = `<span class="snippet-missing">${NO_TRIGGER_TEXT}</span>`;
    for (const chip of summary.chips) chips += `<span class="chip">${esc(chip)}</span>`;
    if (summary.more !== null) chips += `<span class="snippet-more" title="${esc(summary.more.title)}">${summary.more.text}</span>`;
    const preview = summary.preview === ""
        ? `<span class="snippet-preview snippet-missing">${NO_EXPANSION_TEXT}</span>`
        : `<span class="snippet-preview">${esc(summary.preview)}</span>`;
    return `<span class="snippet-chips">${chips}</span>${preview}`;
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/** Whether markup carries `text` unchanged: the parser drops or replaces a
 *  NUL, turns a carriage return into a line feed, and cannot keep a lone surrogate. */
function parsesAsIs(text: string): boolean {
    return !text.includes("\0") && !text.includes("\r") && !LONE_SURROGATE.test(text);
}

const TRIGGER_HINT =
    "Pick words ZelmApp hears reliably in your voice. Say the trigger on its own in another app a few times, then check History — if your snippet's text appeared, it's already working; if the trigger came out differently, add what it wrote as another phrase.";
const SEPARATOR_HINT = "Several phrases? Separate them with commas — or with semicolons if a phrase itself contains a comma.";

class SnippetList {
    items: Card[] = [];
    locked = true;
    loaded = false;
    edits = 0;
    private readonly cardOf = new WeakMap<Element, Card>();

    constructor(
        private readonly doc: Document,
        private readonly win: Window,
        private readonly bridge: Bridge,
        readonly list: HTMLElement,
        private readonly add: HTMLButtonElement | null,
        private readonly empty: HTMLElement | null,
        private readonly hint: HTMLElement | null,
    ) {
        wireAdd(add, this, () => this.makeCard({ trigger: "", expansion: "" }, true), (card) => card.fields?.trigger.focus());
        // One listener of each kind for all the cards, as for the dictionary's rows.
        list.addEventListener("input", (event) => {
            const card = this.cardAt(event.target);
            const fields = card?.fields ?? null;
            if (card === undefined || fields === null || (event.target !== fields.trigger && event.target !== fields.expansion)) return;
            this.edits += 1;
            this.paintSummary(card);
            if (event.target === fields.expansion) this.grow(fields.expansion);
        });
        list.addEventListener("change", (event) => {
            const fields = this.cardAt(event.target)?.fields ?? null;
            if (fields !== null && (event.target === fields.trigger || event.target === fields.expansion)) this.send();
        });
        list.addEventListener("click", (event) => {
            const card = this.cardAt(event.target);
            if (card === undefined) return;
            const target = event.target as Node;
            if (card.summary.contains(target)) {
                this.setOpen(card, !card.open);
            } else if (card.remove.contains(target) && !this.locked) {
                this.edits += 1;
                this.items = this.items.filter((c) => c !== card);
                card.el.remove();
                this.paintEmpty();
                this.send();
            }
        });
    }

    private cardAt(target: EventTarget | null): Card | undefined {
        const el = (target as Element | null)?.closest?.(".snippet-card");
        return el === null || el === undefined ? undefined : this.cardOf.get(el);
    }

    setLocked(locked: boolean): void {
        this.locked = locked;
        if (this.add !== null) this.add.disabled = locked;
        for (const c of this.items) {
            if (c.fields !== null) {
                c.fields.trigger.disabled = locked;
                c.fields.expansion.disabled = locked;
            }
            c.remove.disabled = locked;
        }
    }

    paint(snippets: readonly SnippetRecord[], openAt: ReadonlySet<number> = new Set()): void {
        this.items = this.makeCards(snippets, this.list);
        this.items.forEach((card, i) => {
            if (openAt.has(i)) this.setOpen(card, true);
        });
        this.paintEmpty();
    }

    paintEmpty(): void {
        paintListEmpty(this.empty, this.hint, this.loaded, this.items.length);
    }

    snippets(): SnippetRecord[] {
        return this.items
            .filter((c) => triggerOf(c).trim() !== "")
            .map((c) => ({ trigger: triggerOf(c), expansion: expansionOf(c) }));
    }

    /** Closed cards of `snippets`, their bodies still empty, parsed from one
     *  piece of markup as all of `into`'s children (the texts escaped). The
     *  History page's snippet links find a card by its trigger: in its field
     *  once it has one, until then in the card's data-trigger. */
    private makeCards(snippets: readonly SnippetRecord[], into: HTMLElement): Card[] {
        const locked = this.locked ? " disabled" : "";
        let markup = "";
        // As the fields will hold them (a text field drops line breaks, a text
        // area makes each one a line feed), so that a card sends the same
        // before and after it is opened.
        const held = snippets.map((s) => ({ trigger: s.trigger.replace(/[\r\n]/g, ""), expansion: s.expansion.replace(/\r\n?/g, "\n") }));
        for (const snippet of held) {
            markup +=
                `<div class="snippet-card" data-trigger="${esc(snippet.trigger)}"><div class="snippet-head">` +
                `<button type="button" class="snippet-summary snippet-toggle" aria-expanded="false">` +
                summaryMarkup(summaryOf(snippet.trigger, snippet.expansion)) +
                `</button>` +
                `<button type="button" class="btn btn-ghost snippet-remove" title="Remove this snippet" aria-label="Remove this snippet"${locked}>✕</button>` +
                `</div><div class="snippet-body" hidden></div></div>`;
        }
        into.innerHTML = markup;
        const made: Card[] = [];
        let el = into.firstElementChild as HTMLElement | null;
        for (const snippet of held) {
            const cardEl = el as HTMLElement;
            // Found by their places in the markup above.
            const head = cardEl.firstElementChild as HTMLElement;
            const body = head.nextElementSibling as HTMLElement;
            const summary = head.firstElementChild as HTMLButtonElement;
            const remove = summary.nextElementSibling as HTMLButtonElement;
            const card: Card = { el: cardEl, summary, remove, body, fields: null, stored: snippet, open: false };
            this.cardOf.set(cardEl, card);
            // What parsing would change (a NUL, a lone surrogate) is set as it is held.
            if (!parsesAsIs(snippet.trigger) || !parsesAsIs(snippet.expansion)) {
                cardEl.dataset.trigger = snippet.trigger;
                this.paintSummary(card);
            }
            made.push(card);
            el = cardEl.nextElementSibling as HTMLElement | null;
        }
        return made;
    }

    /** The fields in a card's body, holding the snippet they start from. */
    private makeFields(body: HTMLElement, snippet: SnippetRecord): CardFields {
        const { doc } = this;
        const triggerLabel = doc.createElement("label");
        triggerLabel.className = "snippet-label";
        triggerLabel.textContent = "When I say";
        const trigger = doc.createElement("input");
        trigger.type = "text";
        trigger.className = "snippet-trigger rule-trigger";
        trigger.placeholder = "insert sig";
        triggerLabel.append(trigger);
        const hint1 = doc.createElement("p");
        hint1.className = "hint";
        hint1.textContent = TRIGGER_HINT;
        const hint2 = doc.createElement("p");
        hint2.className = "hint";
        hint2.textContent = SEPARATOR_HINT;
        const expansionLabel = doc.createElement("label");
        expansionLabel.className = "snippet-label";
        expansionLabel.textContent = "Type this";
        const expansion = doc.createElement("textarea");
        expansion.className = "snippet-expansion";
        expansion.rows = 6;
        expansion.placeholder = "The block of text ZelmApp should type…";
        expansionLabel.append(expansion);
        body.append(triggerLabel, hint1, hint2, expansionLabel);
        trigger.value = snippet.trigger;
        expansion.value = snippet.expansion;
        if (this.locked) {
            trigger.disabled = true;
            expansion.disabled = true;
        }
        return { trigger, expansion };
    }

    private makeCard(snippet: SnippetRecord, open: boolean): Card {
        const card = this.makeCards([snippet], this.doc.createElement("div"))[0] as Card;
        if (open) this.setOpen(card, true);
        return card;
    }

    private setOpen(card: Card, open: boolean): void {
        if (open && card.fields === null) {
            card.fields = this.makeFields(card.body, card.stored);
            // From here the field holds the trigger.
            delete card.el.dataset.trigger;
        }
        card.open = open;
        card.el.classList.toggle("open", open);
        card.el.dataset.expanded = open ? "true" : "false";
        card.summary.setAttribute("aria-expanded", open ? "true" : "false");
        card.body.hidden = !open;
        if (open && card.fields !== null) this.grow(card.fields.expansion);
    }

    private grow(area: HTMLTextAreaElement): void {
        // Grows with its text up to the cap, then scrolls; the height goes
        // through the style object, which the policy allows (no attribute).
        area.style.height = "auto";
        const wanted = area.scrollHeight;
        if (wanted > 0) area.style.height = Math.min(wanted, EXPANSION_MAX_PX) + "px";
        area.style.overflowY = wanted > EXPANSION_MAX_PX ? "auto" : "hidden";
    }

    private paintSummary(card: Card): void {
        const { doc } = this;
        const summary = summaryOf(triggerOf(card), expansionOf(card));
        const chips = doc.createElement("span");
        chips.className = "snippet-chips";
        if (summary.chips.length === 0) {
            const none = doc.createElement("span");
            none.className = "snippet-missing";
            none.textContent = NO_TRIGGER_TEXT;
            chips.append(none);
        } else {
            for (const p of summary.chips) {
                const chip = doc.createElement("span");
                chip.className = "chip";
                chip.textContent = p;
                chips.append(chip);
            }
            if (summary.more !== null) {
                const more = doc.createElement("span");
                more.className = "snippet-more";
                more.textContent = summary.more.text;
                more.title = summary.more.title;
                chips.append(more);
            }
        }
        const preview = doc.createElement("span");
        preview.className = "snippet-preview";
        if (summary.preview === "") {
            preview.classList.add("snippet-missing");
            preview.textContent = NO_EXPANSION_TEXT;
        } else {
            preview.textContent = summary.preview;
        }
        card.summary.replaceChildren(chips, preview);
    }

    send(): void {
        sendEdited(this, { label: "set_snippets", keeps: KEEPS.snippets, win: this.win, bridge: this.bridge },
            () => invoke(CMD_SET_SNIPPETS, { snippets: this.snippets() }, this.bridge),
            (stored) => {
                // Open cards stay open by position.
                const openAt = new Set<number>();
                this.items.forEach((c, i) => {
                    if (c.open) openAt.add(i);
                });
                this.paint(stored.snippets, openAt);
            });
    }
}

// ---------------------------------------------------------------------------
// The pages

function byId<T extends HTMLElement>(doc: Document, id: string): T | null {
    return doc.getElementById(id) as T | null;
}

export class TransformsPages {
    readonly fillers: ChipList | null;
    readonly triggers: ChipList | null;
    readonly vocabulary: ChipList | null;
    readonly dictionary: DictionaryList | null;
    readonly snippets: SnippetList | null;
    private stored: Stored | null = null;
    private builtinKnown = false;

    constructor(
        private readonly doc: Document,
        win: Window,
        private readonly bridge: Bridge,
        timers: Timers = realTimers,
    ) {
        const reread = (pick: (s: Stored) => string[] | null, list: () => ChipList | null) => async () => {
            try {
                const stored = readStored(await invoke(CMD_GET_SETTINGS, undefined, bridge));
                return pick(stored) ?? list()?.builtin ?? null;
            } catch {
                return null;
            }
        };
        const chipList = (
            field: string,
            input: string,
            reset: string | null,
            keeps: string,
            label: string,
            send: (list: string[]) => Promise<unknown>,
            pick: (s: Stored) => string[] | null,
            extra: Partial<ChipListOptions> = {},
        ): ChipList | null => {
            const f = byId(doc, field), i = byId<HTMLInputElement>(doc, input);
            if (f === null || i === null) return null;
            let self: ChipList | null = null;
            self = new ChipList({
                doc,
                win,
                field: f,
                input: i,
                reset: reset === null ? null : byId<HTMLButtonElement>(doc, reset),
                keeps,
                label,
                send,
                reread: reread(pick, () => self),
                ...extra,
            });
            return self;
        };
        this.fillers = chipList("filler-field", "filler-input", "filler-reset", KEEPS.fillers, "set_filler_words",
            (words) => invoke(CMD_SET_FILLER_WORDS, { words }, bridge), (s) => s.fillers);
        this.triggers = chipList("backtrack-field", "backtrack-input", "backtrack-reset", KEEPS.triggers,
            "set_backtrack_triggers", (triggers) => invoke(CMD_SET_BACKTRACK_TRIGGERS, { triggers }, bridge), (s) => s.triggers);
        this.vocabulary = chipList("vocab-field", "vocab-input", null, KEEPS.vocabulary, "set_vocabulary",
            (words) => invoke(CMD_SET_VOCABULARY, { words }, bridge), (s) => s.vocabulary,
            { full: byId(doc, "vocab-full"), max: VOCAB_MAX_WORDS, maxChars: VOCAB_MAX_CHARS });

        const dictRows = byId(doc, "dict-rows");
        this.dictionary = dictRows === null ? null
            : new DictionaryList(doc, win, bridge, timers, dictRows, byId(doc, "dict-add"), byId(doc, "dict-empty"));
        const snipRows = byId(doc, "snippet-rows");
        this.snippets = snipRows === null ? null
            : new SnippetList(doc, win, bridge, snipRows, byId(doc, "snippet-add"), byId(doc, "snippet-empty"), byId(doc, "snippet-order-hint"));

        // The two cleanup switches send both values, so neither may be used
        // before both show what is stored.
        for (const id of ["remove-fillers", "enable-backtrack", "spoken-punctuation"]) {
            const sw = byId<HTMLInputElement>(doc, id);
            if (sw !== null) sw.disabled = true;
        }
        this.wireSwitches();
    }

    private switchEl(id: string): HTMLInputElement | null {
        return byId<HTMLInputElement>(this.doc, id);
    }

    private wireSwitches(): void {
        const fillers = this.switchEl("remove-fillers"), backtrack = this.switchEl("enable-backtrack");
        const flags = (): void => {
            if (fillers === null || backtrack === null) return;
            invoke(CMD_SET_TRANSFORM_FLAGS, { removeFillers: fillers.checked, enableBacktrack: backtrack.checked }, this.bridge)
                .catch(() => {
                    console.warn("[transforms-ui] set_transform_flags was refused");
                    void this.resetSwitches(["remove-fillers", "enable-backtrack"]);
                });
        };
        fillers?.addEventListener("change", flags);
        backtrack?.addEventListener("change", flags);
        const spoken = this.switchEl("spoken-punctuation");
        spoken?.addEventListener("change", () => {
            invoke(CMD_SET_SPOKEN_PUNCTUATION, { enabled: spoken.checked }, this.bridge).catch(() => {
                console.warn("[transforms-ui] set_spoken_punctuation was refused");
                void this.resetSwitches(["spoken-punctuation"]);
            });
        });
        const punctuation = this.switchEl("punctuation");
        punctuation?.addEventListener("change", () => {
            invoke(CMD_SET_PUNCTUATION, { enabled: punctuation.checked }, this.bridge).catch(() => {
                console.warn("[transforms-ui] set_punctuation was refused");
                void this.resetSwitches(["punctuation"]);
            });
        });
    }

    /** Sets the switches back from the stored settings; nothing when that fails too. */
    async resetSwitches(ids: readonly string[]): Promise<void> {
        let stored: Stored;
        try {
            stored = readStored(await invoke(CMD_GET_SETTINGS, undefined, this.bridge));
        } catch {
            return;
        }
        this.paintSwitches(stored, ids);
    }

    private paintSwitches(stored: Stored, ids: readonly string[]): void {
        const values: Record<string, boolean> = {
            "remove-fillers": stored.removeFillers,
            "enable-backtrack": stored.enableBacktrack,
            "spoken-punctuation": stored.spokenPunctuation,
            punctuation: stored.punctuation,
        };
        for (const id of ids) {
            const sw = this.switchEl(id);
            if (sw === null) continue;
            sw.checked = values[id] ?? false;
            sw.disabled = false;
        }
    }

    private removeLoadErrors(): void {
        for (const line of this.doc.querySelectorAll(".list-load-error")) line.remove();
    }

    private loadError(list: HTMLElement | null, text: string, retry: boolean): void {
        if (list === null) return;
        const line = this.doc.createElement("div");
        line.className = "list-load-error callout-warning";
        line.setAttribute("role", "alert");
        const sentence = this.doc.createElement("span");
        sentence.textContent = text;
        line.append(sentence);
        if (retry) {
            const actions = this.doc.createElement("div");
            actions.className = "notice-actions";
            const button = this.doc.createElement("button");
            button.type = "button";
            button.className = "notice-action";
            button.textContent = "Retry load";
            button.addEventListener("click", () => void this.hydrate());
            actions.append(button);
            line.append(actions);
        }
        list.before(line);
    }

    setAllLocked(locked: boolean): void {
        this.fillers?.setLocked(locked);
        this.triggers?.setLocked(locked);
        this.vocabulary?.setLocked(locked);
        this.dictionary?.setLocked(locked);
        this.snippets?.setLocked(locked);
    }

    /** The user's data first, then the built-in lists for Reset. */
    async hydrate(): Promise<void> {
        this.setAllLocked(true);
        // Both asked at once; the user's data is still painted first.
        const settings = invoke(CMD_GET_SETTINGS, undefined, this.bridge);
        const defaults = this.builtinKnown ? null : invoke(CMD_GET_TRANSFORM_DEFAULTS, undefined, this.bridge);
        defaults?.catch(() => undefined);
        let stored: Stored | null = null;
        try {
            stored = readStored(await settings);
            benchMark("transforms-read");
        } catch {
            console.warn("[transforms-ui] get_settings was refused");
        }
        this.removeLoadErrors();
        if (stored === null) {
            this.loadError(byId(this.doc, "dict-rows"), loadFailedLine("dictionary rules"), true);
            this.loadError(byId(this.doc, "snippet-rows"), loadFailedLine("snippets"), true);
        } else {
            this.stored = stored;
            this.paintSwitches(stored, ["remove-fillers", "enable-backtrack", "spoken-punctuation", "punctuation"]);
            // Unlocked first, so the rows and cards are made unlocked rather than unlocked one by one after.
            if (this.dictionary !== null) {
                this.dictionary.loaded = true;
                this.dictionary.setLocked(false);
                this.dictionary.paint(stored.dictionary);
            }
            if (this.snippets !== null) {
                this.snippets.loaded = true;
                this.snippets.setLocked(false);
                this.snippets.paint(stored.snippets);
            }
            this.vocabulary?.show(stored.vocabulary);
            this.vocabulary?.setLocked(false);
            this.paintCleanupLists();
        }
        if (defaults !== null) {
            try {
                const answer = await defaults;
                const d = isRecord(answer) ? answer : {};
                if (this.fillers !== null) this.fillers.builtin = texts(d.filler_words);
                if (this.triggers !== null) this.triggers.builtin = texts(d.backtrack_triggers);
                this.builtinKnown = true;
            } catch {
                console.warn("[transforms-ui] get_transform_defaults was refused");
            }
        }
        this.paintCleanupLists();
    }

    /** A stored null is the built-in list: drawn and editable only once that
     *  list is known, or one Add would replace it with a single word. */
    private paintCleanupLists(): void {
        const stored = this.stored;
        if (stored === null) return;
        const paint = (list: ChipList | null, value: string[] | null): void => {
            if (list === null) return;
            const shown = value ?? list.builtin;
            if (shown === null) {
                list.show([]);
                list.setLocked(true);
                return;
            }
            list.show(shown);
            list.setLocked(false);
        };
        paint(this.fillers, stored.fillers);
        paint(this.triggers, stored.triggers);
    }

    /** The History page's "Make a rule": refused (false) while the lists are locked. */
    ruleFromHistory(rule: RuleFromHistory): boolean {
        return this.dictionary?.fromHistory(rule) ?? false;
    }

    ruleIsSaved(heard: string): boolean {
        return this.dictionary?.isSaved(heard) ?? false;
    }

    pageShown(tab: string): void {
        if (tab !== "dictionary") this.dictionary?.dropPending();
    }

    async listenToCore(): Promise<void> {
        try {
            await listen(EV_QUICK_SETTINGS_CHANGED, () => void this.resetSwitches(["spoken-punctuation", "punctuation"]), this.bridge);
        } catch {
            console.warn("[transforms-ui] could not listen for quick settings");
        }
    }
}

let started: TransformsPages | null = null;

/** The entry point of the History page's "Make a rule" (false while the lists are locked or not started). */
export function onRuleFromHistory(rule: RuleFromHistory): boolean {
    return started?.ruleFromHistory(rule) ?? false;
}

/** Whether the dictionary holds a saved rule for `heard`. */
export function ruleIsSaved(heard: string): boolean {
    return started?.ruleIsSaved(heard) ?? false;
}

export async function initTransforms(doc: Document, win: Window, timers: Timers = realTimers): Promise<TransformsPages | null> {
    const bridge = await waitForBridge(win, timers, BRIDGE_READY_RETRIES, BRIDGE_READY_DELAY_MS);
    if (bridge === null) {
        console.warn("[transforms-ui] the page API never appeared");
        const place = (id: string, what: ListWhat): void => {
            const list = doc.getElementById(id);
            if (list === null) return;
            const line = doc.createElement("div");
            line.className = "list-load-error callout-warning";
            line.setAttribute("role", "alert");
            line.textContent = notStartedLine(what);
            list.before(line);
        };
        place("dict-rows", "dictionary rules");
        place("snippet-rows", "snippets");
        return null;
    }
    // For the page benchmarks: from here to the lists unlocked.
    benchMark("transforms-hydrating");
    const pages = new TransformsPages(doc, win, bridge, timers);
    started = pages;
    registerRuleEditor({ begin: (words, caretInHeard) => pages.ruleFromHistory({ heard: words, caret: caretInHeard ? "heard" : "write" }) });
    onPageShown((tab) => pages.pageShown(tab));
    // The listener is asked for first but not waited for: the stored lists
    // need nothing from it, and at start-up every answer queues behind the
    // other pages' requests, so waiting would cost a whole turn of that queue.
    const listening = pages.listenToCore();
    await pages.hydrate();
    benchMark("transforms-hydrated");
    await listening;
    return pages;
}

if (typeof document !== "undefined" && typeof window !== "undefined" && document.getElementById("transforms-page") !== null) {
    const start = (): void => startLater(() => void initTransforms(document, window));
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start, { once: true });
    else start();
}
