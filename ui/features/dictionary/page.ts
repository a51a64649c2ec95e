// The Dictionary page: the words to recognise as chips, and the rules that
// write a heard phrase another way as rows, one of which the History page
// can start ("Make a rule"). Every change sends the whole list.

import { type Bridge, CMD_SET_DICTIONARY, CMD_SET_VOCABULARY, invoke } from "../../bridge/ipc.js";
import { type Rule, readTransforms, rereadList } from "../../bridge/transforms.js";
import { triggerVariants } from "../../base/phrases.js";
import { ruleIsSaved as ruleWouldSave } from "../../base/rule-from-history.js";
import type { Timers } from "../../base/timers.js";
import { esc } from "../../base/markdown-render.js";
import { type ChipList, chipListAt, clampChars, lower } from "../../widgets/chip-list.js";
import { atLimit, limitSentence, makeLimitNote, showLimitNote } from "../../widgets/length-limit.js";
import { sendEdited, wireAdd } from "../../widgets/list-edit.js";
import { paintListEmpty } from "../../widgets/list-empty.js";
import { announceNotSaved } from "../shell/save-banner.js";

export const VOCAB_MAX_WORDS = 100;
/** The longest word to recognise, in characters (code points). */
export const VOCAB_MAX_CHARS = 64;
export const RULE_FLASH_MS = 800;
/** The longest "heard as" and "write as", in characters; the core holds the same limits. */
export const DICT_FROM_MAX_CHARS = 200;
export const DICT_TO_MAX_CHARS = 200;

/** What the banner says each list keeps after a refused write. */
export const DICTIONARY_KEEPS = {
    vocabulary: "ZelmApp keeps listening for the words it had",
    dictionary: "ZelmApp keeps the dictionary rules it had",
} as const;
const KEEPS = DICTIONARY_KEEPS;

/** The words to recognise; null when the page lacks its field. */
export function vocabularyList(doc: Document, win: Window, bridge: Bridge): ChipList | null {
    return chipListAt(doc, { field: "vocab-field", input: "vocab-input", reset: null, full: "vocab-full" }, {
        label: "set_vocabulary",
        notSaved: () => announceNotSaved(win, KEEPS.vocabulary),
        send: (words) => invoke(CMD_SET_VOCABULARY, { words }, bridge),
        reread: (list) => rereadList(bridge, (s) => s.vocabulary, () => list()?.builtin ?? null),
        max: VOCAB_MAX_WORDS,
        maxChars: VOCAB_MAX_CHARS,
        longNote: limitSentence("A word", VOCAB_MAX_CHARS),
    });
}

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

export class DictionaryList {
    items: Row[] = [];
    locked = true;
    loaded = false;
    edits = 0;
    private readonly rowOf = new WeakMap<Element, Row>();
    /** Under the row whose field is at its length limit; one for the list. */
    private readonly limitNote: HTMLElement;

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
        this.limitNote = makeLimitNote(doc);
        const paintLimit = (event: Event): void => {
            const row = this.rowAt(event.target);
            const field = row === undefined ? null : event.target === row.from ? row.from : event.target === row.to ? row.to : null;
            if (row === undefined || field === null) return;
            const what = field === row.from ? "“Heard as”" : "“Write as”";
            showLimitNote(this.limitNote, atLimit(field), limitSentence(what, field.maxLength), row.el);
        };
        list.addEventListener("focusin", paintLimit);
        list.addEventListener("focusout", () => {
            this.limitNote.hidden = true;
        });
        // One listener of each kind for all the rows: a list of a thousand
        // rules is drawn without wiring each of them.
        list.addEventListener("input", (event) => {
            const row = this.rowAt(event.target);
            if (row === undefined || (event.target !== row.from && event.target !== row.to)) return;
            this.edits += 1;
            if (event.target === row.to && row.to.value !== "") row.pending = false;
            paintLimit(event);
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
                `<input type="text" class="dict-from rule-from" placeholder="heard as…" aria-label="Heard as" maxlength="${DICT_FROM_MAX_CHARS}" value="${esc(rule.from)}"${locked}>` +
                `<span class="dict-arrow" aria-hidden="true">→</span>` +
                `<input type="text" class="dict-to rule-to" placeholder="write as…" aria-label="Write as" maxlength="${DICT_TO_MAX_CHARS}" value="${esc(rule.to)}"${locked}>` +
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
        sendEdited(this, { label: "set_dictionary", notSaved: () => announceNotSaved(this.win, KEEPS.dictionary), reread: () => readTransforms(this.bridge) },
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
        // A whole long transcript would not fit the field the core keeps.
        const heard = clampChars(rule.heard, DICT_FROM_MAX_CHARS);
        let row = this.items.find((r) => r.pending && r.from.value === heard);
        if (row === undefined) {
            this.edits += 1;
            row = this.makeRow({ from: heard, to: "" }, true);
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
