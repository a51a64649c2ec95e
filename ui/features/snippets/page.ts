// The Snippets page: each snippet a card whose summary shows its trigger
// phrases and a line of its expansion, opened to edit. Every change sends
// the whole list.

import { type Bridge, CMD_SET_SNIPPETS, invoke } from "../../bridge/ipc.js";
import { type SnippetRecord, readTransforms } from "../../bridge/transforms.js";
import { triggerVariants } from "../../base/phrases.js";
import { esc } from "../../base/markdown-render.js";
import { atLimit, limitSentence, makeLimitNote, showLimitNote } from "../../widgets/length-limit.js";
import { sendEdited, wireAdd } from "../../widgets/list-edit.js";
import { paintListEmpty } from "../../widgets/list-empty.js";
import { announceNotSaved } from "../shell/save-banner.js";

export const MAX_TRIGGER_CHIPS = 3;
export const PREVIEW_MAX_CHARS = 90;
export const EXPANSION_MAX_PX = 320;
/** The longest trigger field and expansion, in characters; the core holds the same limits. */
export const TRIGGER_MAX_CHARS = 200;
export const EXPANSION_MAX_CHARS = 8000;

/** What the banner says the list keeps after a refused write. */
export const SNIPPETS_KEEPS = {
    snippets: "ZelmApp keeps the snippets it had",
} as const;
const KEEPS = SNIPPETS_KEEPS;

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

interface CardFields {
    trigger: HTMLInputElement;
    expansion: HTMLTextAreaElement;
    /** Under the field that is at its length limit. */
    limit: HTMLElement;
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

export class SnippetList {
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
        const paintLimit = (fields: CardFields, target: EventTarget | null): void => {
            const field = target === fields.trigger ? fields.trigger : target === fields.expansion ? fields.expansion : null;
            if (field === null) return;
            const what = field === fields.trigger ? "\u201CWhen I say\u201D" : "\u201CType this\u201D";
            // After the label that holds the field.
            showLimitNote(fields.limit, atLimit(field), limitSentence(what, field.maxLength), field.parentElement ?? field);
        };
        // One listener of each kind for all the cards, as for the dictionary's rows.
        list.addEventListener("input", (event) => {
            const card = this.cardAt(event.target);
            const fields = card?.fields ?? null;
            if (card === undefined || fields === null || (event.target !== fields.trigger && event.target !== fields.expansion)) return;
            this.edits += 1;
            this.paintSummary(card);
            if (event.target === fields.expansion) this.grow(fields.expansion);
            paintLimit(fields, event.target);
        });
        list.addEventListener("focusin", (event) => {
            const fields = this.cardAt(event.target)?.fields ?? null;
            if (fields !== null) paintLimit(fields, event.target);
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
        trigger.maxLength = TRIGGER_MAX_CHARS;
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
        expansion.maxLength = EXPANSION_MAX_CHARS;
        expansionLabel.append(expansion);
        body.append(triggerLabel, hint1, hint2, expansionLabel);
        trigger.value = snippet.trigger;
        expansion.value = snippet.expansion;
        if (this.locked) {
            trigger.disabled = true;
            expansion.disabled = true;
        }
        return { trigger, expansion, limit: makeLimitNote(doc) };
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
        sendEdited(this, { label: "set_snippets", notSaved: () => announceNotSaved(this.win, KEEPS.snippets), reread: () => readTransforms(this.bridge) },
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
