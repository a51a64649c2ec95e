// What the row's fix strip shows: the dictionary pairs that fired (two
// before an expander), whether a snippet fired and which triggers, and how
// many filler words or backtracks were removed.

import type { FixSummary, SnippetFired, Substitution } from "../../bridge/history-entry.js";

export const INLINE_CHIP_CAP = 2;

export interface FixChipPlan {
    corrections: Substitution[];
    hidden: number;
    total: number;
    snippets: number;
    snippetTriggers: SnippetFired[];
    tidied: number;
}

const count = (n: unknown): number => (typeof n === "number" && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0);

/** The strip of a row, or null when nothing fired. */
export function planFixChips(fixes: FixSummary | undefined, expanded: boolean): FixChipPlan | null {
    if (fixes === undefined || fixes === null) return null;
    const pairs = Array.isArray(fixes.corrections) ? fixes.corrections : [];
    // An empty trigger is the core's placeholder for an entry it could not read.
    const triggers = (Array.isArray(fixes.snippets_fired) ? fixes.snippets_fired : []).filter((s) => typeof s.trigger === "string" && s.trigger !== "");
    const named = triggers.reduce((sum, s) => sum + count(s.count), 0);
    const snippets = Math.max(count(fixes.snippets), named);
    const tidied = count(fixes.tidied);
    if (pairs.length === 0 && snippets === 0 && tidied === 0) return null;
    const capped = !expanded && pairs.length > INLINE_CHIP_CAP;
    const shown = capped ? pairs.slice(0, INLINE_CHIP_CAP) : pairs;
    return { corrections: shown, hidden: pairs.length - shown.length, total: pairs.length, snippets, snippetTriggers: triggers, tidied };
}

/** The expander's label and name, or null when a row has two pairs or fewer. */
export function expanderText(plan: FixChipPlan): { label: string; name: string } | null {
    if (plan.total <= INLINE_CHIP_CAP) return null;
    if (plan.hidden === 0) return { label: "Show fewer", name: "Show fewer dictionary corrections" };
    return {
        label: `+${plan.hidden} more`,
        name: `Show ${plan.hidden} more dictionary ${plan.hidden === 1 ? "correction" : "corrections"}`,
    };
}

export function correctionName(pair: Substitution): string {
    const times = pair.count > 1 ? `${pair.count} times` : "once";
    return `Dictionary replaced “${pair.from}” with “${pair.to}”, ${times}`;
}

export function tidiedName(n: number): string {
    return n === 1 ? "Cleanup removed 1 filler word or backtrack" : `Cleanup removed ${n} filler words or backtracks`;
}

export function snippetsName(n: number): string {
    return n === 1 ? "A snippet expanded" : `${n} snippets expanded`;
}

const times = (n: number): string => (n > 1 ? ` ×${n}` : "");

/** The snippet chip's words and name, closed (the count) or open (the triggers). */
export function snippetChipText(plan: FixChipPlan, open: boolean): { label: string; name: string } {
    const n = plan.snippets;
    const plain = n > 1 ? `Snippet ×${n}` : "Snippet";
    const triggers = plan.snippetTriggers;
    if (!open || triggers.length === 0) {
        return { label: plain, name: triggers.length === 0 ? snippetsName(n) : `${snippetsName(n)}. Show which` };
    }
    const first = triggers[0] as SnippetFired;
    if (triggers.length === 1) {
        return { label: `Snippet: ${first.trigger}${times(count(first.count))}`, name: `Snippet “${first.trigger}” expanded` };
    }
    return {
        label: `Snippets: ${triggers.map((s) => `${s.trigger}${times(count(s.count))}`).join(", ")}`,
        name: `Snippets expanded: ${triggers.map((s) => `“${s.trigger}”${count(s.count) > 1 ? `, ${count(s.count)} times` : ""}`).join("; ")}`,
    };
}

/** Rows whose strip shows every pair, and rows whose snippet chip names its
 *  triggers: held outside the list, so a repaint keeps them. */
export class FixStripState {
    readonly expanded = new Set<string>();
    readonly named = new Set<string>();

    /** Forgets rows no longer present. */
    prune(present: ReadonlySet<string>): void {
        for (const set of [this.expanded, this.named]) for (const id of [...set]) if (!present.has(id)) set.delete(id);
    }
}

export interface StripLinks {
    /** Opens a snippet's card; without it an open snippet chip has no links. */
    openSnippet?: (trigger: string) => void;
}

function chip(doc: Document, tag: "span" | "button", cls: string, name: string): HTMLElement {
    const el = doc.createElement(tag);
    el.className = `fix-chip ${cls}`;
    if (tag === "button") (el as HTMLButtonElement).type = "button";
    else el.setAttribute("role", "img");
    el.setAttribute("aria-label", name);
    return el;
}

function hidden(doc: Document, text: string, reuse?: Element): HTMLElement {
    const span = reuse !== undefined && reuse.tagName === "SPAN" ? (reuse as HTMLElement) : doc.createElement("span");
    span.setAttribute("aria-hidden", "true");
    span.textContent = text;
    return span;
}

/** The chips a strip showed that carry no handler, by class, for the next row its element shows:
 *  a scroll through History then makes no elements for the strips it passes. Buttons carry their
 *  row's handlers and are made anew. */
class SpareChips {
    private readonly spans: HTMLElement[];

    constructor(strip: HTMLElement | null) {
        this.spans = strip === null ? [] : Array.from(strip.children).filter((el): el is HTMLElement => el.tagName === "SPAN");
    }

    /** A span chip of class `cls` named `name`, with the spans it held; a new one when none is spare. */
    take(doc: Document, cls: string, name: string): { el: HTMLElement; inner: Element[] } {
        const at = this.spans.findIndex((el) => el.classList.contains(cls));
        if (at < 0) return { el: chip(doc, "span", cls, name), inner: [] };
        const el = this.spans.splice(at, 1)[0];
        const inner = Array.from(el.children);
        el.className = `fix-chip ${cls}`;
        el.setAttribute("aria-label", name);
        el.replaceChildren();
        return { el, inner };
    }
}

/** The strip of a row's second line (class `history-fixes`), or null when nothing fired. With `into`,
 *  a strip drawn before (for this row or another), it is drawn again in that element, its chips reused. */
export function renderFixStrip(
    doc: Document,
    rowId: string,
    fixes: FixSummary | undefined,
    state: FixStripState,
    links: StripLinks = {},
    into: HTMLElement | null = null,
): HTMLElement | null {
    const plan = planFixChips(fixes, state.expanded.has(rowId));
    if (plan === null) return null;
    const spare = new SpareChips(into);
    const strip = into ?? doc.createElement("div");
    strip.className = "history-fixes";
    strip.replaceChildren();
    // A toggle flips the row in its set, redraws this strip alone and keeps the focus on the chip pressed.
    const toggle = (button: HTMLElement, open: boolean, set: Set<string>, focus: string): void => {
        button.setAttribute("aria-expanded", open ? "true" : "false");
        button.addEventListener("click", (event) => {
            event.stopPropagation();
            if (!set.delete(rowId)) set.add(rowId);
            if (renderFixStrip(doc, rowId, fixes, state, links, strip) === null) return;
            strip.querySelector<HTMLElement>(focus)?.focus();
        });
    };
    for (const pair of plan.corrections) {
        const { el, inner } = spare.take(doc, "fix-correction", correctionName(pair));
        el.append(pair.from, hidden(doc, " → ", inner[0]), pair.to);
        if (pair.count > 1) el.append(hidden(doc, ` ×${pair.count}`, inner[1]));
        strip.append(el);
    }
    const more = expanderText(plan);
    if (more !== null) {
        const button = chip(doc, "button", "fix-more", more.name);
        button.textContent = more.label;
        toggle(button, plan.hidden === 0, state.expanded, ".fix-more");
        strip.append(button);
    }
    if (plan.snippets > 0) {
        const open = state.named.has(rowId) && plan.snippetTriggers.length > 0;
        const words = snippetChipText(plan, open);
        if (plan.snippetTriggers.length === 0) {
            const { el } = spare.take(doc, "fix-snippet", words.name);
            el.textContent = words.label;
            strip.append(el);
        } else {
            const button = chip(doc, "button", "fix-snippet", words.name);
            button.append(words.label, hidden(doc, open ? " ▴" : " ▾"));
            toggle(button, open, state.named, ".fix-snippet");
            strip.append(button);
            const openSnippet = links.openSnippet;
            if (open && openSnippet !== undefined) {
                const one = plan.snippetTriggers.length === 1;
                for (const { trigger } of plan.snippetTriggers) {
                    const name = `Show the snippet “${trigger}”`;
                    const link = chip(doc, "button", "fix-snippet-link", name);
                    link.dataset.trigger = trigger;
                    link.title = name;
                    link.textContent = one ? "→" : `→ ${trigger}`;
                    link.addEventListener("click", (event) => {
                        event.stopPropagation();
                        openSnippet(trigger);
                    });
                    strip.append(link);
                }
            }
        }
    }
    if (plan.tidied > 0) {
        const { el } = spare.take(doc, "fix-tidied", tidiedName(plan.tidied));
        el.textContent = `${plan.tidied} tidied`;
        strip.append(el);
    }
    return strip;
}
