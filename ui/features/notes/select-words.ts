// The words of the notes tab's select mode.

import { plural, type ConfirmText, type ResultText } from "../../base/selection.js";

export interface NoteFailure {
    id: string;
    title: string;
    reason: string;
}

export const TITLES_NAMED = 3;
export const LEFT_ON_DISK_REASON = "its text is still in your notes folder.";

const notes = (n: number) => plural(n, "note", "notes");

export function titleList(titles: readonly string[]): string {
    const q = titles.map((t) => `“${t}”`);
    if (q.length === 0) return "";
    if (q.length === 1) return q[0];
    if (q.length <= TITLES_NAMED) return `${q.slice(0, -1).join(", ")} and ${q[q.length - 1]}`;
    return `${q.slice(0, TITLES_NAMED).join(", ")} and ${q.length - TITLES_NAMED} more`;
}

export function notesBarSummary(n: number): string {
    return n === 0 ? "Tick the notes to delete" : `${notes(n)} selected`;
}

export function confirmNotesText(titles: readonly string[], hidden: number): ConfirmText {
    const clause = hidden > 0 ? `, including ${hidden.toLocaleString("en-US")} hidden by your search` : "";
    return {
        question: `Delete ${notes(titles.length)}${clause}?`,
        detail: `${titleList(titles)} will be removed from the notes folder. This can’t be undone.`,
        action: `Delete ${titles.length.toLocaleString("en-US")}`,
    };
}

export function notesResultText(deleted: number, failed: readonly NoteFailure[]): ResultText {
    const lines = deleted > 0 || failed.length === 0 ? [`Deleted ${notes(deleted)}.`] : [];
    if (failed.length === 0) return { lines, tone: "ok", failures: [], retryIds: [] };
    return {
        lines,
        tone: "warn",
        heading: `${notes(failed.length)} couldn't be deleted:`,
        failures: failed.map((f) => `“${f.title}”: ${f.reason}`),
        retryIds: failed.map((f) => f.id),
    };
}

/** A `delete_note` answer: anything but a string means the note is gone. */
export function deleteOutcome(answer: unknown): { gone: true } | { gone: false; reason: string } {
    if (typeof answer !== "string") return { gone: true };
    return { gone: false, reason: answer === "" ? LEFT_ON_DISK_REASON : answer };
}
