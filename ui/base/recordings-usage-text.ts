// Every sentence the pages say about how much room the saved recordings take.
// A question that could not be answered is said to be unanswered, never
// answered with none or zero, and nothing here promises a deletion nobody does.

import type { RecordingsUsage } from "../bridge/history-entry.js";

export function formatBytes(bytes: number): string {
    if (bytes < 1024) return `${bytes} B`;
    const kb = bytes / 1024;
    if (kb < 1024) return `${Math.round(kb)} KB`;
    const mb = kb / 1024;
    if (mb < 1024) return `${mb < 10 ? mb.toFixed(1) : Math.round(mb).toString()} MB`;
    return `${(mb / 1024).toFixed(1)} GB`;
}

export const USAGE_UNKNOWN = "ZelmApp couldn't determine how much space your recordings use.";
export const WRITER_GONE = "ZelmApp cannot save new recordings in this session — restart it to try again.";
export const OLD_NOTES_UNKNOWN = "ZelmApp couldn't check for note recordings kept by a version from before 18 Aug.";

function dictations(n: number): string {
    return `${n} ${n === 1 ? "dictation" : "dictations"}`;
}

/** The usage line; `answer` null when the query itself failed. */
export function recordingsUsageText(answer: RecordingsUsage | null): string {
    if (answer === null) return USAGE_UNKNOWN;
    let storage: string;
    if (answer.usage === null) storage = USAGE_UNKNOWN;
    else if (answer.usage.count === 0) storage = answer.enabled ? "No recordings saved yet." : "No recordings saved.";
    else storage = `${dictations(answer.usage.dictations)}, ${formatBytes(answer.usage.bytes)} on disk.`;
    return answer.writer_alive ? storage : `${storage} ${WRITER_GONE}`;
}

/** The older note recordings line; null when there are none (the line hides). */
export function oldNotesText(answer: RecordingsUsage | null): string | null {
    if (answer === null || answer.old_notes === null || answer.old_notes === undefined) return OLD_NOTES_UNKNOWN;
    const { count, bytes } = answer.old_notes;
    if (count === 0) return null;
    const many = count !== 1;
    return (
        `Also ${count} old note ${many ? "recordings" : "recording"} (${formatBytes(bytes)}) from before 18 Aug, ` +
        `in the recordings folder under “notes”. Clear all doesn't remove ${many ? "them" : "it"}; ZelmApp leaves ${many ? "them" : "it"} for you.`
    );
}

export type Retention = "on" | "off" | "asking" | "unknown";
export type RecordingsKnowledge =
    | { kind: "asking" }
    | { kind: "unavailable" }
    | { kind: "answered"; answer: RecordingsUsage };

const RETENTION_HALF: Readonly<Record<Retention, string>> = {
    on: "Text saved to disk",
    off: "Text in memory only",
    asking: "Checking where text is kept",
    unknown: "Where text is kept: unknown",
};

/** The text half while the core says its latest save failed: the transcripts are in memory only. */
export const TEXT_NOT_SAVED = "Text kept only until ZelmApp quits";

export function storageSummaryText(retention: Retention, store: RecordingsKnowledge, saveFailed = false): string {
    let audio: string;
    if (store.kind === "asking") audio = "checking audio";
    else if (store.kind === "unavailable") audio = "audio: couldn't determine";
    else {
        const a = store.answer;
        audio = a.enabled ? "audio on" : "audio off";
        if (a.usage === null) audio += ", size unknown";
        else if (a.usage.count === 0) audio += a.enabled ? ", none yet" : "";
        // Beside History's count of entries: these are only the dictations with a recording.
        else audio += ` · ${dictations(a.usage.dictations)} recorded, ${formatBytes(a.usage.bytes)}`;
    }
    const text = saveFailed && retention === "on" ? TEXT_NOT_SAVED : RETENTION_HALF[retention];
    return `${text} · ${audio}`;
}
