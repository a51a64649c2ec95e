// What the row's fix strip shows: the dictionary pairs that fired (two
// before an expander), whether a snippet fired and which triggers, and how
// many filler words or backtracks were removed.

import type { FixSummary, SnippetFired, Substitution } from "./history-entry.js";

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
