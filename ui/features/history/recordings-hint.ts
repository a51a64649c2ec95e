// The sentence beside each "Save audio" switch; both are painted together
// from one answer so they never disagree.

export type RecordingsSetting = "on" | "off" | "asking" | "unknown";

export const RECORDINGS_HINTS: Readonly<Record<RecordingsSetting, string>> = {
    on:
        "<strong>On.</strong> A <code>.wav</code> of each dictation is kept alongside its text, on this computer in ZelmApp's data folder. " +
        "Nothing is uploaded, and nothing deletes them for you — download or delete any one from History. " +
        "Turn it off to stop keeping new ones; that deletes nothing already saved.",
    off:
        "<strong>Off.</strong> New dictations aren't saved as audio. Switching it off deletes nothing; any recordings already saved " +
        "stay in ZelmApp's data folder until you delete them. Nothing is uploaded.",
    unknown:
        "ZelmApp couldn't check whether audio is being saved. Any recordings already saved stay in ZelmApp's data folder until you delete them.",
    asking: "Checking whether audio is being saved…",
};

export function recordingsHint(setting: RecordingsSetting): string {
    return RECORDINGS_HINTS[setting];
}

/** The sentences are this page's own fixed markup, never outside text. */
export function paintRecordingsHints(setting: RecordingsSetting, targets: ReadonlyArray<Element | null>): void {
    for (const target of targets) if (target !== null) target.innerHTML = RECORDINGS_HINTS[setting];
}
