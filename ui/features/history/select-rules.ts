// Select ▾ in select mode's bar: ticking rows by a rule (the shown rows,
// every row with a recording, recordings older than an age, or none). A rule
// only ticks; it never deletes, and it refuses outright rather than tick from
// a listing of the recordings that did not succeed.

import { bulkButton } from "../../widgets/bulk-bar.js";
import type { ClipInfo, HistoryEntry } from "../../bridge/history-entry.js";
import { addTicks, CLEANUP_AGES, selectAllLabel, ticksOlderThan, ticksWithRecordings } from "../../base/selection.js";

export type SelectRule = "shown" | "recordings" | "age" | "none";

export const REFUSED_BY_AGE = "ZelmApp couldn't list all your recordings, so it didn't select any by age. Nothing has been deleted.";
export const REFUSED_RECORDINGS = "ZelmApp couldn't list all your recordings, so it didn't select any. Nothing has been deleted.";
export const DEFAULT_AGE = "1m";

export interface RuleFacts {
    rows: readonly HistoryEntry[];
    clips: ReadonlyMap<string, ClipInfo>;
    /** Whether the last load's listing of the recordings store succeeded. */
    listed: boolean;
    shown: readonly string[];
    now: number;
    /** An age key of `CLEANUP_AGES`. */
    age: string;
}

/** The selection after a rule, or the sentence of its refusal. */
export function applyRule(rule: SelectRule, selected: ReadonlySet<string>, facts: RuleFacts): { selected: Set<string> } | { refused: string } {
    switch (rule) {
        case "shown":
            return { selected: addTicks(selected, facts.shown) };
        case "none":
            return { selected: new Set() };
        case "recordings":
            if (!facts.listed) return { refused: REFUSED_RECORDINGS };
            return { selected: addTicks(selected, ticksWithRecordings(facts.rows, facts.clips)) };
        case "age": {
            if (!facts.listed) return { refused: REFUSED_BY_AGE };
            const days = CLEANUP_AGES.find((a) => a.key === facts.age)?.days;
            if (days === undefined) return { selected: new Set(selected) };
            return { selected: addTicks(selected, ticksOlderThan(facts.rows, facts.clips, facts.now, days)) };
        }
    }
}

function ageLabel(key: string): string {
    return CLEANUP_AGES.find((a) => a.key === key)?.label ?? key;
}

export interface RulesMenuView {
    open: boolean;
    age: string;
    searching: boolean;
}

export interface RulesMenuHandlers {
    toggle(): void;
    choose(rule: SelectRule): void;
    ageChanged(key: string): void;
}

/** The toggle and, while open, its panel (a disclosure: no arrow-key menu). */
export function renderRulesMenu(doc: Document, view: RulesMenuView, on: RulesMenuHandlers): HTMLElement {
    const wrap = doc.createElement("span");
    wrap.className = "history-save-note-wrap history-select-rules-wrap";
    wrap.id = "history-select-rules-wrap";
    const toggle = bulkButton(doc, "history-select-rules", "btn btn-ghost", "Select ▾", () => on.toggle());
    toggle.setAttribute("aria-label", "Select by rule");
    toggle.setAttribute("aria-expanded", String(view.open));
    toggle.setAttribute("aria-controls", "history-select-menu");
    wrap.append(toggle);
    if (!view.open) return wrap;

    const panel = doc.createElement("div");
    panel.id = "history-select-menu";
    panel.className = "history-save-note-menu history-select-menu";
    panel.setAttribute("role", "group");
    panel.setAttribute("aria-label", "Select by rule");
    const item = (id: string, label: string, rule: SelectRule): HTMLButtonElement =>
        bulkButton(doc, id, "history-menu-item", label, () => on.choose(rule));

    const ageRow = doc.createElement("div");
    ageRow.className = "history-select-menu-age-row";
    const ageName = doc.createElement("label");
    ageName.htmlFor = "history-select-menu-age";
    ageName.textContent = "Select recordings older than";
    const ages = doc.createElement("select");
    ages.id = "history-select-menu-age";
    for (const age of CLEANUP_AGES) {
        const option = doc.createElement("option");
        option.value = age.key;
        option.textContent = age.label;
        ages.append(option);
    }
    ages.value = view.age;
    const go = bulkButton(doc, "history-select-menu-age-go", "btn btn-secondary", "Select", () => on.choose("age"));
    const name = (): void => go.setAttribute("aria-label", `Select recordings older than ${ageLabel(ages.value)}`);
    name();
    ages.addEventListener("change", () => {
        on.ageChanged(ages.value);
        name();
    });
    ageRow.append(ageName, ages, go);

    const separator = doc.createElement("hr");
    separator.className = "history-menu-separator";
    panel.append(
        item("history-select-menu-shown", selectAllLabel(view.searching), "shown"),
        item("history-select-menu-recordings", "Select every dictation with a recording", "recordings"),
        ageRow,
        separator,
        item("history-select-menu-none", "Select none", "none"),
    );
    wrap.append(panel);
    return wrap;
}

/** The strip in the bar's place when a rule refused. */
export function renderRefusal(mount: Element, sentence: string, ok: () => void): void {
    const doc = mount.ownerDocument;
    const strip = doc.createElement("div");
    strip.id = "history-select-refused";
    strip.className = "history-select-bar is-warn";
    strip.setAttribute("role", "status");
    const words = doc.createElement("p");
    words.textContent = sentence;
    strip.append(words, bulkButton(doc, "history-select-refused-ok", "btn btn-secondary", "OK", ok));
    mount.replaceChildren(strip);
}
