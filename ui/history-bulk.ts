// The words and selection rules of select mode that the notes tab shares:
// counts with thousands separators, the select-all box's state and toggle,
// and the shapes of a question and of a result.

export function plural(n: number, one: string, many: string): string {
    return `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;
}

export type ShownSelection = "none" | "some" | "all";

export function shownSelectionState(shown: readonly string[], selected: ReadonlySet<string>): ShownSelection {
    if (shown.length === 0) return "none";
    const n = shown.filter((id) => selected.has(id)).length;
    return n === 0 ? "none" : n === shown.length ? "all" : "some";
}

/** Ticks exactly the shown ids, or unticks them all when all were ticked; ids
 *  the search hides are never added, and ticks made earlier stay. */
export function toggleAllShown(shown: readonly string[], selected: ReadonlySet<string>): Set<string> {
    const out = new Set(selected);
    if (shownSelectionState(shown, selected) === "all") for (const id of shown) out.delete(id);
    else for (const id of shown) out.add(id);
    return out;
}

export interface ConfirmText {
    question: string;
    detail: string;
    action: string;
}

export interface ResultText {
    lines: string[];
    tone: "ok" | "warn";
    heading?: string;
    failures: string[];
    retryIds: string[];
}
