// The words of a row that a dictionary rule changed or a snippet wrote:
// which recorded marks still hold, and finding the rule a mark points at.

import type { CorrectionMark, FixSummary } from "./history-entry.js";

export interface MarkPlan {
    start: number;
    end: number;
    kind: "dictionary" | "snippet";
    pair: number;
    from: string;
    to: string;
}

function holding(
    text: string,
    marks: readonly CorrectionMark[],
    check: (m: CorrectionMark) => { from: string; to: string } | null,
    kind: MarkPlan["kind"],
): MarkPlan[] {
    const out: MarkPlan[] = [];
    let floor = 0;
    for (const m of marks) {
        if (!Number.isInteger(m.start) || !Number.isInteger(m.end) || !Number.isInteger(m.pair)) continue;
        if (m.start < floor || m.end <= m.start || m.end > text.length) continue;
        const pair = check(m);
        if (pair === null) continue;
        out.push({ start: m.start, end: m.end, kind, pair: m.pair, ...pair });
        floor = m.end;
    }
    return out;
}

/** Dictionary marks that cover exactly their pair's written form, in order, not overlapping. */
export function planMarks(text: string, fixes: FixSummary | undefined): MarkPlan[] {
    const pairs = fixes?.corrections ?? [];
    if (!Array.isArray(fixes?.marks) || pairs.length === 0) return [];
    return holding(
        text,
        fixes.marks,
        (m) => {
            const p = pairs[m.pair];
            return p !== undefined && text.slice(m.start, m.end) === p.to ? { from: p.from, to: p.to } : null;
        },
        "dictionary",
    );
}

export function planSnippetMarks(text: string, fixes: FixSummary | undefined): MarkPlan[] {
    const fired = fixes?.snippets_fired ?? [];
    if (!Array.isArray(fixes?.snippet_marks) || fired.length === 0) return [];
    return holding(
        text,
        fixes.snippet_marks,
        (m) => {
            const s = fired[m.pair];
            return s !== undefined && s.trigger !== "" ? { from: s.trigger, to: "" } : null;
        },
        "snippet",
    );
}

/** Both kinds by start; a mark overlapping the one before it is dropped. */
export function planAllMarks(text: string, fixes: FixSummary | undefined): MarkPlan[] {
    const all = [...planMarks(text, fixes), ...planSnippetMarks(text, fixes)].sort((a, b) => a.start - b.start);
    const out: MarkPlan[] = [];
    for (const m of all) {
        const last = out[out.length - 1];
        if (last !== undefined && m.start < last.end) continue;
        out.push(m);
    }
    return out;
}

/** A rule's heard-as field: ";" is the only separator when there is one, else ",". */
export function ruleVariants(field: string): string[] {
    const sep = field.includes(";") ? ";" : ",";
    return field
        .split(sep)
        .map((s) => s.trim())
        .filter((s) => s !== "");
}

export interface RuleValues {
    from: string;
    to: string;
}

/** The rule a mark came from: same written form and the heard variant exactly,
 *  else the first whose variants hold it case-insensitively; or null. */
export function findRuleIndex(rules: readonly RuleValues[], pair: { from: string; to: string }): number | null {
    const exact = rules.findIndex((r) => r.to === pair.to && ruleVariants(r.from).includes(pair.from));
    if (exact >= 0) return exact;
    const lower = pair.from.toLowerCase();
    const loose = rules.findIndex((r) => ruleVariants(r.from).some((v) => v.toLowerCase() === lower));
    return loose >= 0 ? loose : null;
}
