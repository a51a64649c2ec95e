// A row's words turned into a half-written Dictionary rule: the heard-as
// text, where the caret goes, and the Make a rule button's face.

export const EDGE_KEPT = ["#", "%", "&", "@", "*", "_", "/", "\\"];
export const WHOLE_ROW_WORDS_MAX = 8;
export const LABEL_WORDS_MAX = 28;
export const MAKE_RULE_LABEL = "Make a rule";
export const MAKE_RULE_TIP = "Make a rule — select words first to use just those";
export const RULE_FLASH_MS = 2400;

const isEdgeMark = (ch: string): boolean => /[\s\p{P}\p{S}]/u.test(ch) && !EDGE_KEPT.includes(ch) && !/[\p{L}\p{N}]/u.test(ch);

/** White space and punctuation cut from both ends, except the kept edge characters. */
export function trimEdgeMarks(text: string): string {
    const cps = Array.from(text);
    let a = 0;
    let b = cps.length;
    while (a < b && isEdgeMark(cps[a] ?? "")) a += 1;
    while (b > a && isEdgeMark(cps[b - 1] ?? "")) b -= 1;
    return cps.slice(a, b).join("");
}

/** The heard-as field's text: one variant, whatever commas the words hold. */
export function prefillFrom(words: string): string {
    const out = trimEdgeMarks(words).replace(/\s+/g, " ").replaceAll(";", ",");
    return out.includes(",") ? `${out};` : out;
}

/** Whether the caret goes to heard-as (with the words selected) rather than the written form. */
export function caretInHeardAs(words: string, fromSelection: boolean): boolean {
    const n = words.split(/\s+/).filter((w) => w !== "").length;
    return n === 0 || (!fromSelection && n > WHOLE_ROW_WORDS_MAX);
}

export interface RuleFace {
    naming: boolean;
    words: string | null;
    name: string;
    tip: string;
}

/** The button's face for the words selected in its row (or none). */
export function makeRuleFace(selected: string | null): RuleFace {
    const cleaned = selected === null ? "" : trimEdgeMarks(selected).replace(/\s+/g, " ");
    if (cleaned === "") return { naming: false, words: null, name: MAKE_RULE_LABEL, tip: MAKE_RULE_TIP };
    const cps = Array.from(cleaned);
    const words = cps.length > LABEL_WORDS_MAX ? `${cps.slice(0, LABEL_WORDS_MAX - 1).join("").trimEnd()}…` : cleaned;
    return { naming: true, words, name: `Make a rule from “${words}”`, tip: MAKE_RULE_TIP };
}

/** What the editor asks before saving a rule. */
export function ruleIsSaved(from: string, to: string, pending: boolean): boolean {
    if (from.trim() === "") return false;
    return !(pending && to.trim() === "");
}

/** The words selected inside `element` as selected, or null for no selection,
 *  one reaching outside it, or one of nothing but edge marks. */
export function selectionWithin(selection: Selection | null, element: Element): string | null {
    if (selection === null || selection.rangeCount === 0 || selection.isCollapsed) return null;
    const { anchorNode, focusNode } = selection;
    if (anchorNode === null || focusNode === null || !element.contains(anchorNode) || !element.contains(focusNode)) return null;
    const text = selection.toString();
    return trimEdgeMarks(text) === "" ? null : text;
}

/** The Dictionary editor's side of a rule from History, registered once it
 *  exists. (It drops its own pending rules when its page is left.) */
export interface RuleEditor {
    /** Starts (or reuses) a pending rule with these heard-as words; false while its rules are not loaded. */
    begin(words: string, caretInHeardAs: boolean): boolean;
}

let editor: RuleEditor | null = null;

export function registerRuleEditor(registered: RuleEditor | null): void {
    editor = registered;
}

export function beginRuleFromHistory(words: string, caretInHeard: boolean): boolean {
    return editor?.begin(words, caretInHeard) ?? false;
}
