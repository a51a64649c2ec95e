// The History row as the pages receive it from `get_history`, and the other
// shapes of the History and recordings replies.

export interface Substitution {
    from: string;
    to: string;
    count: number;
}

export interface SnippetFired {
    trigger: string;
    count: number;
}

export interface CorrectionMark {
    start: number;
    end: number;
    pair: number;
}

export interface FixSummary {
    corrections?: Substitution[];
    snippets?: number;
    snippets_fired?: SnippetFired[];
    tidied?: number;
    marks?: CorrectionMark[];
    snippet_marks?: CorrectionMark[];
}

export interface HistoryEntry {
    type: "transcription" | "error" | string;
    id: string;
    text: string;
    timestamp_ms: number;
    elapsed_ms?: number;
    audio?: string;
    severity?: string;
    fixes?: FixSummary;
    session?: string;
    unheard?: boolean;
    name?: string;
    outcome?: { tag: string; reason: string };
}

export interface HeardView {
    id: string;
    heard: string;
    fillers?: string[];
    backtracks?: string[];
}

export interface ClipInfo {
    id: string;
    bytes: number;
    duration_ms: number;
    created_ms: number;
}

export interface OldNotesUsage {
    count: number;
    bytes: number;
}

export interface RecordingsUsage {
    enabled: boolean;
    writer_alive: boolean;
    usage: { bytes: number; count: number; dictations: number } | null;
    old_notes: OldNotesUsage | null;
    transcripts?: { bytes: number; count: number } | null;
}

export interface StatsReport {
    enabled: boolean;
    total_words: number;
    total_sessions: number;
    total_dictation_ms: number;
    total_fixes: number;
    per_day: Record<string, number>;
    first_recorded_ms: number | null;
    typing_baseline_wpm: number;
    time_saved_ms: number;
    dictation_wpm: number;
    pending_milestone: number | null;
}
