// The tour's "What ZelmApp keeps" step: three switches that write through the
// same commands as the Settings and History pages. Writes go out one after
// another in the order they were made, and the switches are always painted
// from what the core accepted, never from the click alone.

import {
    type Bridge,
    CMD_GET_SETTINGS,
    CMD_SET_HISTORY_UNLIMITED,
    CMD_SET_PERSIST_HISTORY,
    CMD_SET_SAVE_RECORDINGS,
    RequestSequence,
    invoke,
    isRecord,
} from "../../bridge/ipc.js";

export const KEEPS_CHANGED = "zelmapp-keeps-changed";
export const DIDNT_CHANGE = "That didn’t change. You can try again here or in Settings.";

export interface Kept {
    audio: boolean;
    keepAll: boolean;
    transcripts: boolean;
    size: unknown;
}

export const SHIPPED: Kept = { audio: true, keepAll: false, transcripts: true, size: 200 };

export function audioWords(on: boolean): string {
    return on
        ? "On. A recording of each dictation is kept on this computer, beside its text in History. Nothing deletes them for you; you can delete any of them from History."
        : "Off. No recording is kept, only the text of each dictation.";
}

export function keepAllWords(on: boolean, size: unknown): string {
    if (on) return "On. History keeps every dictation, on this computer. Turn off to keep only the most recent ones.";
    const count = typeof size === "number" && Number.isInteger(size) && size > 0 ? size + " most recent dictations" : "most recent dictations";
    return "Off. History keeps your " + count + ", on this computer, and removes older ones. Turn on to keep them all. You can pick another number on the History page.";
}

export function transcriptsWords(on: boolean): string {
    return on
        ? "On. History is still there after ZelmApp quits, saved on this computer."
        : "Off. History is kept only while ZelmApp is running, and cleared when it quits.";
}

type Which = "audio" | "keepAll" | "transcripts";

const SWITCHES: ReadonlyArray<{ which: Which; id: string; words: string }> = [
    { which: "audio", id: "onboarding-keep-audio", words: "onboarding-keep-audio-words" },
    { which: "keepAll", id: "onboarding-keep-all", words: "onboarding-keep-all-words" },
    { which: "transcripts", id: "onboarding-keep-transcripts", words: "onboarding-keep-transcripts-words" },
];

export class KeepsStep {
    stored: Kept = { ...SHIPPED };
    private touched = false;
    private readonly reads = new RequestSequence();
    private chain: Promise<void> = Promise.resolve();

    constructor(
        private readonly doc: Document,
        private readonly win: Window,
        private readonly bridge: Bridge | null,
    ) {
        for (const s of SWITCHES) {
            const input = doc.getElementById(s.id) as HTMLInputElement | null;
            input?.addEventListener("change", () => this.change(s.which, input.checked));
        }
        this.paint();
    }

    /** Opening the step: only the newest read may paint, and only while no switch has moved since it began. */
    async open(): Promise<void> {
        this.touched = false;
        const request = this.reads.issue();
        let s: unknown;
        try {
            s = await invoke(CMD_GET_SETTINGS, undefined, this.bridge);
        } catch {
            return;
        }
        if (!this.reads.isLatest(request) || this.touched || !isRecord(s)) return;
        this.stored = {
            audio: typeof s.save_recordings === "boolean" ? s.save_recordings : this.stored.audio,
            keepAll: typeof s.history_unlimited === "boolean" ? s.history_unlimited : this.stored.keepAll,
            transcripts: typeof s.persist_history === "boolean" ? s.persist_history : this.stored.transcripts,
            size: s.history_size ?? this.stored.size,
        };
        this.paint();
    }

    /** Resolves once every write queued so far has settled. */
    settled(): Promise<void> {
        return this.chain;
    }

    change(which: Which, value: boolean): void {
        this.touched = true;
        this.say("");
        this.chain = this.chain.then(() => this.write(which, value));
    }

    private async write(which: Which, value: boolean): Promise<void> {
        try {
            if (which === "audio") await invoke(CMD_SET_SAVE_RECORDINGS, { enabled: value }, this.bridge);
            else if (which === "keepAll") await invoke(CMD_SET_HISTORY_UNLIMITED, { unlimited: value }, this.bridge);
            else {
                const outcome = await invoke(CMD_SET_PERSIST_HISTORY, { enabled: value }, this.bridge);
                if (isRecord(outcome) && typeof outcome.setting_not_saved === "string") {
                    this.say("That change was not saved, so it lasts only until ZelmApp quits. You can change it again in Settings.");
                } else if (isRecord(outcome) && typeof outcome.file_not_removed === "string") {
                    this.say("Saved History could not be removed from this computer yet. Settings says more.");
                }
            }
            this.stored = { ...this.stored, [which]: value };
            const Custom = (this.win as Window & typeof globalThis).CustomEvent;
            this.win.dispatchEvent(new Custom(KEEPS_CHANGED));
        } catch {
            this.say(DIDNT_CHANGE);
        }
        this.paint();
    }

    private say(text: string): void {
        const status = this.doc.getElementById("onboarding-keeps-status");
        if (status !== null) status.textContent = text;
    }

    paint(): void {
        const words: Record<Which, string> = {
            audio: audioWords(this.stored.audio),
            keepAll: keepAllWords(this.stored.keepAll, this.stored.size),
            transcripts: transcriptsWords(this.stored.transcripts),
        };
        for (const s of SWITCHES) {
            const input = this.doc.getElementById(s.id) as HTMLInputElement | null;
            if (input !== null) input.checked = this.stored[s.which];
            const p = this.doc.getElementById(s.words);
            if (p !== null) p.textContent = words[s.which];
        }
    }
}
