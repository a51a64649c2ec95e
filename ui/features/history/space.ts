// How much History takes on disk, and the words of a clean-up preview. Each
// sentence is said only on the evidence that makes it true: nothing is drawn
// from a read that failed, and a floor is always said as "at least".

import { formatDay, plural } from "../../base/selection.js";
import type { RecordingsUsage } from "../../bridge/history-entry.js";
import { formatBytes } from "../../base/recordings-usage-text.js";

export interface SpaceMeter {
    total: string;
    recordings: string;
    transcripts: string;
    audioShare: number | null;
}

export function spaceMeter(answer: RecordingsUsage | null | undefined): SpaceMeter | null {
    if (answer === null || answer === undefined || answer.usage === null || answer.usage === undefined) return null;
    const u = answer.usage;
    const recordings =
        u.count === 0 ? "Recordings: none" : `Recordings ${formatBytes(u.bytes)} · ${plural(u.dictations, "dictation", "dictations")}`;
    const t = answer.transcripts;
    if (t === null || t === undefined)
        return { total: `at least ${formatBytes(u.bytes)}`, recordings, transcripts: "Transcripts: size unknown", audioShare: null };
    const transcripts =
        t.count === 0
            ? "Transcripts: none"
            : t.bytes === 0
              ? `Transcripts ${t.count.toLocaleString("en-US")}, not saved on disk`
              : `Transcripts ${formatBytes(t.bytes)} · ${t.count.toLocaleString("en-US")}`;
    const total = u.bytes + t.bytes;
    return { total: formatBytes(total), recordings, transcripts, audioShare: total === 0 ? 0 : u.bytes / total };
}

/** The two bars' widths as percentages to a tenth; none without a share. */
export function meterWidths(meter: SpaceMeter): { audio: string; text: string } {
    if (meter.audioShare === null) return { audio: "0%", text: "0%" };
    const audio = Math.round(meter.audioShare * 1000) / 10;
    return { audio: `${audio}%`, text: `${Math.round((100 - audio) * 10) / 10}%` };
}

export const CLEANUP_SIZES: ReadonlyArray<{ key: string; label: string; bytes: number }> = [
    { key: "250mb", label: "250 MB", bytes: 262_144_000 },
    { key: "500mb", label: "500 MB", bytes: 524_288_000 },
    { key: "1gb", label: "1 GB", bytes: 1_073_741_824 },
];
export const DEFAULT_CLEANUP_SIZE = "500mb";

export function sizeLabel(key: string): string {
    return CLEANUP_SIZES.find((s) => s.key === key)?.label ?? key;
}

export interface CleanupItem {
    entry_id: string;
    timestamp_ms: number;
    bytes: number;
}

export type CleanupPreview =
    | { state: "refused"; reason: string }
    | {
          state: "ready";
          items: CleanupItem[];
          bytes: number;
          cutoff_ms: number | null;
          others: { count: number; bytes: number };
          after_bytes: number | null;
          after_is_floor: boolean;
          left_out: { count: number; bytes: number };
      };

export interface CleanupText {
    refused: boolean;
    headline: string;
    detail: string;
    others: string | null;
    action: string | null;
}

export const PREVIEW_NOT_REACHED = "ZelmApp could not be reached, so it can't say what this would delete. Nothing has been deleted.";

function dayRange(items: readonly CleanupItem[]): string {
    const times = items.map((i) => i.timestamp_ms);
    const first = formatDay(Math.min(...times));
    const last = formatDay(Math.max(...times));
    return first === last ? first : `${first} to ${last}`;
}

/** The words of a preview; `age` for an age scope, `size` (a size key) for a size scope, neither for all. */
export function cleanupText(preview: CleanupPreview, age: string | null, size: string | null): CleanupText {
    if (preview.state === "refused") return { refused: true, headline: preview.reason, detail: "", others: null, action: null };
    const p = preview;
    const others =
        p.others.count === 0
            ? null
            : p.others.count === 1
              ? `1 other file in the recordings folder (${formatBytes(p.others.bytes)}) has no History entry, so it isn't included.`
              : `${p.others.count.toLocaleString("en-US")} other files in the recordings folder (${formatBytes(p.others.bytes)}) have no History entry, so they aren't included.`;
    const n = p.items.length;
    const listed = n > 0 ? `${plural(n, "recording", "recordings")} · ${formatBytes(p.bytes)} · ${dayRange(p.items)}` : "";
    const action = n > 0 ? `Delete ${plural(n, "recording", "recordings")}` : null;

    if (size === null) {
        const k = p.left_out.count;
        const shared =
            k === 0 ? "" : k === 1 ? " 1 recording shared with a newer dictation was left out." : ` ${k.toLocaleString("en-US")} recordings shared with a newer dictation were left out.`;
        if (n === 0)
            return {
                refused: false,
                headline: age !== null ? `No recordings older than ${age}.` : "No recordings to delete.",
                detail: `Nothing would be deleted.${shared}`,
                others,
                action: null,
            };
        const which = p.cutoff_ms === null ? "Every recording with a History entry." : `Recordings from dictations made before ${formatDay(p.cutoff_ms)}.`;
        return { refused: false, headline: listed, detail: `${which} Their text stays in History.${shared}`, others, action };
    }

    const x = sizeLabel(size);
    const target = CLEANUP_SIZES.find((s) => s.key === size)?.bytes ?? Number.POSITIVE_INFINITY;
    const after = p.after_bytes;
    const reached = after !== null && !p.after_is_floor && after < target;
    const afterText = after === null ? null : `${p.after_is_floor ? "at least " : ""}${formatBytes(after)}`;
    const k = p.left_out.count;
    const leftOut =
        k === 0
            ? null
            : k === 1
              ? `1 recording without a date, or shared by two entries, was left out, so History may stay above ${x}.`
              : `${k.toLocaleString("en-US")} recordings without a date, or shared by two entries, were left out, so History may stay above ${x}.`;
    const floor = p.after_is_floor ? "ZelmApp couldn’t read how much space the transcripts take." : null;
    const join = (parts: Array<string | null>): string => parts.filter((s): s is string => s !== null).join(" ");
    if (n === 0) {
        const headline = reached
            ? `History already uses less than ${x}.`
            : k > 0
              ? `No recordings can be listed to get History under ${x}.`
              : p.after_is_floor && after !== null && after < target
                ? "Nothing would be deleted."
                : "There are no recordings with a History entry to delete.";
        const detail = join([
            headline === "Nothing would be deleted." ? null : "Nothing would be deleted.",
            !reached && afterText !== null ? `History uses ${afterText}.` : null,
            floor,
            leftOut,
        ]);
        return { refused: false, headline, detail, others, action: null };
    }
    const detail = join([
        reached ? `The oldest recordings, until History uses less than ${x}.` : "The oldest recordings this can delete.",
        "Their text stays in History. Newer recordings are kept.",
        !reached && afterText !== null ? `Even after this, History would use ${afterText}.` : null,
        floor,
        leftOut,
    ]);
    return { refused: false, headline: listed, detail, others, action };
}
