// What kind of row a History row is, decided in one place: its look, its
// actions and whether deleting it asks first all come from this.

import type { HistoryEntry } from "../bridge/history-entry.js";

export type RowTone = "transcription" | "unheard" | "notice" | "problem";

export interface ToneLook {
    rowClass: string;
    glyph: string;
    confirmsDelete: boolean;
    deleteName: string;
}

export const TONE_LOOK: Readonly<Record<RowTone, ToneLook>> = {
    transcription: { rowClass: "history-transcription", glyph: "●", confirmsDelete: true, deleteName: "Delete this transcription" },
    unheard: { rowClass: "history-absence", glyph: "○", confirmsDelete: true, deleteName: "Delete this transcription" },
    notice: { rowClass: "history-absence", glyph: "○", confirmsDelete: false, deleteName: "Remove this entry" },
    problem: { rowClass: "history-error", glyph: "!", confirmsDelete: false, deleteName: "Remove this entry" },
};

export const UNHEARD_LABEL = "Not typed — no speech heard";
export const CLEANUP_EMPTIED_SENTENCE =
    "Your cleanup rules removed everything in that dictation, so there was nothing left to type.";

type ToneInput = Pick<HistoryEntry, "type"> & Partial<Pick<HistoryEntry, "severity" | "unheard">>;

/** An error row without a severity is drawn loud: the missing field never hides a problem. */
export function rowTone(row: ToneInput): RowTone {
    if (row.type === "transcription") return row.unheard === true ? "unheard" : "transcription";
    return row.severity === "notice" ? "notice" : "problem";
}

export function rowOffersCopy(row: Pick<HistoryEntry, "type">): boolean {
    return row.type === "transcription";
}

export function rowOffersPrompt(row: ToneInput): boolean {
    return rowOffersCopy(row) && row.unheard !== true;
}

export function isDictation(row: ToneInput): boolean {
    return row.type === "transcription" && row.unheard !== true;
}

export function isCleanupEmptied(row: ToneInput & Pick<HistoryEntry, "text">): boolean {
    return rowTone(row) === "notice" && row.text === CLEANUP_EMPTIED_SENTENCE;
}

export type RowAction = "copy" | "save-note" | "make-rule" | "prompt" | "delete";

const NOTICE_ACTIONS: readonly RowAction[] = Object.freeze(["delete"]);
const UNHEARD_ACTIONS: readonly RowAction[] = Object.freeze(["copy", "save-note", "make-rule", "delete"]);
const DICTATION_ACTIONS: readonly RowAction[] = Object.freeze(["copy", "save-note", "make-rule", "prompt", "delete"]);

/** The action cluster in drawing and tab order; the same list for every row of a kind, as each row
 *  drawn asks for it. */
export function rowActions(row: ToneInput): readonly RowAction[] {
    if (row.type !== "transcription") return NOTICE_ACTIONS;
    if (row.unheard === true) return UNHEARD_ACTIONS;
    return DICTATION_ACTIONS;
}
