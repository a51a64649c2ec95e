// The words and selection rules of select mode that the notes tab shares:
// counts with thousands separators, the select-all box's state and toggle,
// and the shapes of a question and of a result.

import type { ClipInfo, HistoryEntry } from "../bridge/history-entry.js";
import { formatBytes } from "./recordings-usage-text.js";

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

// ---- the facts of a selection, the rules, and the words of the bar ----


export interface SelectionFacts {
    ids: string[];
    recordings: number;
    bytes: number;
    hidden: number;
    unknown: number;
}

/** The selected rows in History's order, with what is known of their clips. */
export function selectionFacts(
    selected: ReadonlySet<string>,
    rows: readonly HistoryEntry[],
    clips: ReadonlyMap<string, ClipInfo>,
    shown: readonly string[],
    listed: boolean,
): SelectionFacts {
    const shownSet = new Set(shown);
    const facts: SelectionFacts = { ids: [], recordings: 0, bytes: 0, hidden: 0, unknown: 0 };
    for (const row of rows) {
        if (!selected.has(row.id)) continue;
        facts.ids.push(row.id);
        if (!shownSet.has(row.id)) facts.hidden += 1;
        if (row.audio === undefined) continue;
        if (!listed) facts.unknown += 1;
        else {
            const clip = clips.get(row.audio);
            if (clip !== undefined) {
                facts.recordings += 1;
                facts.bytes += clip.bytes;
            }
        }
    }
    return facts;
}

export interface CleanupAge {
    key: string;
    label: string;
    days: number;
}

export const CLEANUP_AGES: readonly CleanupAge[] = [
    { key: "1w", label: "1 week", days: 7 },
    { key: "1m", label: "1 month", days: 30 },
    { key: "3m", label: "3 months", days: 91 },
    { key: "6m", label: "6 months", days: 182 },
    { key: "1y", label: "1 year", days: 365 },
];

const DAY_MS = 86_400_000;

/** The cutoff of an age, or null with a clock that is not a finite positive number. */
export function ageCutoffMs(now: number, days: number): number | null {
    if (!Number.isFinite(now) || now <= 0) return null;
    return Math.max(0, now - days * DAY_MS);
}

export function ticksWithRecordings(rows: readonly HistoryEntry[], clips: ReadonlyMap<string, ClipInfo>): string[] {
    return rows.filter((r) => r.audio !== undefined && clips.has(r.audio)).map((r) => r.id);
}

/** Rows whose clip is on disk and old enough; a clip shared by several rows
 *  only when every row pointing at it is old enough (a newer row's audio is
 *  never taken with an old row's). */
export function ticksOlderThan(rows: readonly HistoryEntry[], clips: ReadonlyMap<string, ClipInfo>, now: number, days: number): string[] {
    const cutoff = ageCutoffMs(now, days);
    if (cutoff === null) return [];
    const old = (r: HistoryEntry): boolean => Number.isFinite(r.timestamp_ms) && r.timestamp_ms > 0 && r.timestamp_ms < cutoff;
    const clipAllOld = new Map<string, boolean>();
    for (const r of rows) {
        if (r.audio === undefined || !clips.has(r.audio)) continue;
        clipAllOld.set(r.audio, (clipAllOld.get(r.audio) ?? true) && old(r));
    }
    return rows.filter((r) => r.audio !== undefined && clipAllOld.get(r.audio) === true).map((r) => r.id);
}

/** Adds ticks; a rule never unticks a row. */
export function addTicks(selected: ReadonlySet<string>, ids: readonly string[]): Set<string> {
    const out = new Set(selected);
    for (const id of ids) out.add(id);
    return out;
}

export function selectAllLabel(searching: boolean): string {
    return searching ? "Select all shown" : "Select all";
}

const hiddenPart = (h: number): string => (h > 0 ? ` · ${h.toLocaleString("en-US")} hidden by your search` : "");
const hiddenClause = (h: number): string => (h > 0 ? ` including ${h.toLocaleString("en-US")} hidden by your search` : "");

export function barSummary(facts: SelectionFacts): string {
    const n = facts.ids.length;
    if (n === 0) return "Tick dictations to act on them";
    const recordings =
        facts.unknown > 0
            ? "recordings unknown"
            : facts.recordings > 0
              ? `${plural(facts.recordings, "recording", "recordings")}, ${formatBytes(facts.bytes)}`
              : "no recordings";
    return `${n.toLocaleString("en-US")} selected · ${recordings}${hiddenPart(facts.hidden)}`;
}

export function confirmDeleteText(facts: SelectionFacts): ConfirmText {
    const n = facts.ids.length;
    const dictations = plural(n, "dictation", "dictations");
    const action = `Delete ${n.toLocaleString("en-US")}`;
    if (facts.unknown > 0)
        return {
            question: `Delete ${dictations}${hiddenClause(facts.hidden)} and their recordings?`,
            detail: "ZelmApp couldn't check which recordings are on disk, so any recordings these dictations have may be deleted too. Nothing else is touched.",
            action,
        };
    const recordings = facts.recordings > 0 ? ` and ${plural(facts.recordings, "recording", "recordings")} (${formatBytes(facts.bytes)})` : "";
    return {
        question: `Delete ${dictations}${hiddenClause(facts.hidden)}${recordings}?`,
        detail: "Their text and audio are removed from History and from disk. Nothing else is touched.",
        action,
    };
}

export function confirmRecordingsText(facts: SelectionFacts): ConfirmText {
    const n = facts.ids.length;
    const selected = plural(n, "selected dictation", "selected dictations");
    if (facts.unknown > 0)
        return {
            question: `Delete the recordings of ${selected}${hiddenClause(facts.hidden)}?`,
            detail: "ZelmApp couldn't check which of them have a recording on disk. The text stays in History.",
            action: "Delete recordings",
        };
    const without = n - facts.recordings;
    const rest =
        without <= 0
            ? ""
            : without === 1
              ? " 1 of the selected has no recording, so nothing happens to it."
              : ` ${without.toLocaleString("en-US")} of the selected have no recording, so nothing happens to them.`;
    const recordings = plural(facts.recordings, "recording", "recordings");
    return {
        question: `Delete ${recordings} (${formatBytes(facts.bytes)}) from ${selected}${hiddenClause(facts.hidden)}?`,
        detail: `The text stays in History.${rest}`,
        action: `Delete ${recordings}`,
    };
}

export interface BulkReport {
    entries_deleted: number;
    recordings_deleted: number;
    bytes_deleted: number;
    unknown_size: number;
    failed: Array<{ entry_id: string; reason: string }>;
    history_file: string | null;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** The day in the British form, for example 29 Sep 2026. */
export function formatDay(ms: number): string {
    const d = new Date(ms);
    return `${d.getDate()} ${MONTHS[d.getMonth()] ?? ""} ${d.getFullYear()}`;
}

function formatClock(ms: number): string {
    const d = new Date(ms);
    return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

/** The first `n` code points of `text`. */
export function firstChars(text: string, n: number): string {
    return Array.from(text).slice(0, n).join("");
}

function describeRow(row: HistoryEntry | undefined): string {
    if (row === undefined) return "A dictation";
    const words = Array.from(row.text).length > 40 ? `${firstChars(row.text, 39)}…` : row.text;
    return `${formatDay(row.timestamp_ms)}, ${formatClock(row.timestamp_ms)}: “${words}”`;
}

function failureLines(report: BulkReport, rows: readonly HistoryEntry[]): string[] {
    const byId = new Map(rows.map((r) => [r.id, r]));
    return report.failed.map((f) => `${describeRow(byId.get(f.entry_id))}: ${f.reason}`);
}

function freed(report: BulkReport): string {
    const unknown = report.unknown_size > 0 ? ` + ${report.unknown_size.toLocaleString("en-US")} of unknown size` : "";
    return `${formatBytes(report.bytes_deleted)}${unknown}`;
}

export function deleteResultText(report: BulkReport, rows: readonly HistoryEntry[]): ResultText {
    const recordings = report.recordings_deleted > 0 ? `, and ${plural(report.recordings_deleted, "recording", "recordings")} (${freed(report)})` : "";
    const lines = [`Deleted ${plural(report.entries_deleted, "dictation", "dictations")} from History${recordings}.`];
    const failures = failureLines(report, rows);
    const n = failures.length;
    if (report.history_file !== null)
        lines.push(`The history file couldn't be saved, so the deleted text may still be in it on disk: ${report.history_file}`);
    const out: ResultText = {
        lines,
        tone: n > 0 || report.history_file !== null ? "warn" : "ok",
        failures,
        retryIds: report.failed.map((f) => f.entry_id),
    };
    if (n > 0)
        out.heading = `${plural(n, "recording", "recordings")} couldn't be deleted, so ${n === 1 ? "its dictation was" : "their dictations were"} kept in History:`;
    return out;
}

export function recordingsResultText(report: BulkReport, rows: readonly HistoryEntry[], savingAudio: boolean): ResultText {
    const lines = [
        report.recordings_deleted > 0
            ? `Deleted ${plural(report.recordings_deleted, "recording", "recordings")} (${freed(report)}). The text stays in History.`
            : "No recordings were deleted.",
    ];
    const failures = failureLines(report, rows);
    const n = failures.length;
    if (n === 0 && savingAudio) lines.push("Saving audio is still on for new dictations.");
    const out: ResultText = { lines, tone: n > 0 ? "warn" : "ok", failures, retryIds: report.failed.map((f) => f.entry_id) };
    if (n > 0) out.heading = `${plural(n, "recording", "recordings")} couldn't be deleted and ${n === 1 ? "is" : "are"} still on disk:`;
    return out;
}

/** A bulk command that did not answer: nobody knows what went. */
export function unconfirmedResultText(ids: readonly string[]): ResultText {
    return { lines: ["ZelmApp couldn't confirm what was deleted. Reopen History to see what's left."], tone: "warn", failures: [], retryIds: [...ids] };
}
