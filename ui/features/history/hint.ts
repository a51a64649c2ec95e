// What the History page says about where the transcripts are: one view,
// derived from the retention and the warnings, paints the switch, the status
// lines and the hint under the list, so they can never disagree.

import { HISTORY_SAVE_FAILED, RECORDINGS_LINE_LABEL } from "../../bridge/ipc.js";
import { renderNoticeActions, type Say } from "./notice.js";

export type Retention = "asking" | "unknown" | "on" | "off";

/** The warnings to say; each a sentence or null. */
export interface HistoryHintOutcome {
    file_not_removed: string | null;
    /** Recordings a Clear all left behind: said on their own, never as transcripts. */
    recordings_left?: string | null;
    setting_not_saved: string | null;
    entry_not_deleted: string | null;
    recording_not_deleted: string | null;
    name_not_saved: string | null;
}

export const NO_WARNINGS: HistoryHintOutcome = {
    file_not_removed: null,
    recordings_left: null,
    setting_not_saved: null,
    entry_not_deleted: null,
    recording_not_deleted: null,
    name_not_saved: null,
};

export interface HistoryPanelView {
    group: "unknown" | "on" | "off";
    toggleChecked: boolean;
    toggleDisabled: boolean;
    toggleIndeterminate: boolean;
    retentionNoteHidden: boolean;
    retentionNoteText: string;
    inMemoryNoteHidden: boolean;
    warnings: string[];
}

export const LEFT_ON_DISK_UNSPECIFIED = "ZelmApp could not confirm it was removed";
export const ROW_ACTIONS_SENTENCE = "Each row has a copy button, and a bin that removes just that one.";
const ASKING_TEXT = "Checking whether your history is being saved…";
const UNKNOWN_TEXT = "Couldn't determine whether your history is being saved. Reopen this window to try again.";

/** A deletion's answer: null means gone; any string, the empty one too, names what survived. */
export function reportedLeftOnDisk(reply: unknown): string | null {
    if (reply === null || reply === undefined) return null;
    if (typeof reply !== "string") return LEFT_ON_DISK_UNSPECIFIED;
    return reply === "" ? LEFT_ON_DISK_UNSPECIFIED : reply;
}

/** A Clear all answer split at its first recordings line: the transcripts
 *  part (the history file's lines come first) and the recordings part. */
export function splitClearAnswer(left: string | null): { transcripts: string | null; recordings: string | null } {
    if (left === null) return { transcripts: null, recordings: null };
    if (left.startsWith(RECORDINGS_LINE_LABEL)) return { transcripts: null, recordings: left };
    const at = left.indexOf(`; ${RECORDINGS_LINE_LABEL}`);
    if (at < 0) return { transcripts: left, recordings: null };
    return { transcripts: left.slice(0, at), recordings: left.slice(at + 2) };
}

function transcriptsWarning(sentence: string, retention: Retention): string {
    // After a failed save the transcripts are in memory only: the sentence says
    // so itself, and the "still on disk" frame would say the opposite.
    if (sentence === HISTORY_SAVE_FAILED) return `${sentence}.`;
    const advice =
        retention === "on"
            ? " Clearing again may work; turning history off deletes the file outright."
            : retention === "off"
              ? " ZelmApp will try again next time it starts."
              : "";
    return `Your transcripts are still on disk (${sentence}).${advice}`;
}

export function historyPanelView(retention: Retention, outcome: HistoryHintOutcome | null): HistoryPanelView {
    const known = retention === "on" || retention === "off";
    const o = outcome ?? NO_WARNINGS;
    const warnings: string[] = [];
    if (o.file_not_removed !== null) warnings.push(transcriptsWarning(o.file_not_removed, retention));
    if (o.recordings_left != null) warnings.push(`Some saved recordings are still on disk (${o.recordings_left}). Clearing again may remove them.`);
    if (o.setting_not_saved !== null)
        warnings.push(`This setting could not be saved (${o.setting_not_saved}) — it applies now but reverts when ZelmApp restarts.`);
    if (o.entry_not_deleted !== null)
        warnings.push(`That entry was not deleted (${o.entry_not_deleted}) — it is still in the list. Try again, or use Clear all.`);
    if (o.name_not_saved !== null) warnings.push(o.name_not_saved);
    if (o.recording_not_deleted !== null)
        warnings.push(`That recording is still on disk (${o.recording_not_deleted}) — the transcription was not touched. Try deleting it again.`);
    return {
        group: known ? (retention as "on" | "off") : "unknown",
        toggleChecked: retention === "on",
        toggleDisabled: !known,
        toggleIndeterminate: !known,
        retentionNoteHidden: known,
        retentionNoteText: known ? "" : retention === "asking" ? ASKING_TEXT : UNKNOWN_TEXT,
        inMemoryNoteHidden: retention !== "off",
        warnings,
    };
}

export interface HintInput {
    retention: Retention;
    path: string | null;
    warnings: string[];
    reveal: (status: HTMLElement) => void;
    clearAll: ((say: Say) => void) | null;
}

/** Replaces the hint paragraph's content; everything goes in as text. */
export function renderHistoryHint(target: HTMLElement, input: HintInput): void {
    const doc = target.ownerDocument;
    const em = (): HTMLElement => {
        const e = doc.createElement("em");
        e.textContent = "Clear all";
        return e;
    };
    const parts: Array<Node | string> = [];
    if (input.retention === "on") {
        const link = doc.createElement("button");
        link.type = "button";
        link.className = "path-link";
        // Named by the path it shows, so what is read is what is seen; the title says what it does.
        link.title = "Show this file in your file manager";
        const code = doc.createElement("code");
        code.textContent = input.path ?? "history.json";
        link.append(code);
        const status = doc.createElement("span");
        status.className = "path-link-status";
        status.setAttribute("aria-live", "polite");
        link.addEventListener("click", () => input.reveal(status));
        parts.push("Saved to ", link, " — on this device only, never uploaded, and plain text. ", `${ROW_ACTIONS_SENTENCE} `, em(), " wipes both memory and disk.", status);
    } else if (input.retention === "off") {
        parts.push(`In-memory only — history clears when ZelmApp quits. ${ROW_ACTIONS_SENTENCE} `, em(), " empties the list now.");
    } else {
        parts.push(`${ROW_ACTIONS_SENTENCE} `, em(), " removes every entry.");
    }
    if (input.warnings.length > 0) {
        const strong = doc.createElement("strong");
        strong.textContent = ` ${input.warnings.join(" ")}`;
        parts.push(strong);
        const clear = input.clearAll;
        if (clear !== null) parts.push(renderNoticeActions(doc, [{ label: "Clear all", run: (say) => clear(say) }]));
    }
    target.replaceChildren(...parts);
}

export type Revealed = "file" | "folder" | "missing";

/** Reveals the history file into `status`. */
export async function revealHistoryFile(status: HTMLElement, reveal: () => Promise<unknown>): Promise<void> {
    status.textContent = "";
    let answer: unknown;
    try {
        answer = await reveal();
    } catch {
        console.warn("[main] could not reveal the history file");
        status.textContent = " Couldn't open your file manager.";
        return;
    }
    if (answer === "missing") status.textContent = " There's no file yet — it appears after the next transcription.";
    else if (answer === "folder") status.textContent = " Opened the folder — this file manager can't highlight one file.";
}
