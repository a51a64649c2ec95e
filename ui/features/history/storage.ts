// History's Storage controls and their mirrors on Settings → Data & storage:
// how many rows to keep, "No limit", "Save transcripts", the two "Save audio"
// switches, and the recordings figures beside them. A control never claims a
// state the core did not store: a refused write puts it back, and the audio
// switches are repainted from the next usage answer.

import type { RecordingsUsage } from "../../bridge/history-entry.js";
import { type HistoryHintOutcome, NO_WARNINGS, type Retention } from "./hint.js";
import { meterWidths, spaceMeter } from "./space.js";
import {
    type Bridge,
    CMD_GET_RECORDINGS_USAGE,
    CMD_GET_SETTINGS,
    CMD_OPEN_RECORDINGS_DIR,
    CMD_SET_HISTORY_SIZE,
    CMD_SET_HISTORY_UNLIMITED,
    CMD_SET_PERSIST_HISTORY,
    CMD_SET_SAVE_RECORDINGS,
    HISTORY_SAVE_FAILED,
    invoke,
    isRecord,
} from "../../bridge/ipc.js";
import { paintRecordingsHints, type RecordingsSetting } from "./recordings-hint.js";
import { oldNotesText, type RecordingsKnowledge, recordingsUsageText, storageSummaryText } from "../../base/recordings-usage-text.js";

export const OPEN_FOLDER_FAILED = " ZelmApp couldn't open the folder.";

/** What the controls need of the rest of the page. */
export interface StorageDeps {
    retention(): Retention;
    outcome(): HistoryHintOutcome | null;
    applyRetention(retention: Retention, outcome: HistoryHintOutcome | null): void;
    /** The list again from the core (a new limit may have evicted rows). */
    reloadList(): void;
    /** The header's "N of M entries" line, after the limit changed. */
    paintMeta(): void;
    /** Told every usage answer (null when the query failed). */
    usageAnswered(answer: RecordingsUsage | null): void;
    /** The banner's line for a setting whose write did not reach the disk. */
    settingNotSaved(sentence: string | null): void;
}

const SWITCHES = ["save-recordings", "save-recordings-history"] as const;
const HINTS = ["save-recordings-hint", "save-recordings-history-hint"] as const;
const USAGE_LINES = ["recordings-usage", "recordings-usage-history"] as const;
const OLD_NOTES = ["recordings-old-notes", "recordings-old-notes-history"] as const;

function isUsage(value: unknown): value is RecordingsUsage {
    return isRecord(value) && typeof value.enabled === "boolean" && typeof value.writer_alive === "boolean";
}

export class HistoryStorage {
    /** Written only by `refreshRecordingsUsage`; never back to asking. */
    recordings: RecordingsKnowledge = { kind: "asking" };
    private settingKnown = false;
    private saveTicket = 0;
    private saveChain: Promise<void> = Promise.resolve();
    private refreshTicket = 0;

    constructor(
        private readonly doc: Document,
        private readonly bridge: Bridge | null,
        private readonly deps: StorageDeps,
    ) {}

    private el<T extends HTMLElement>(id: string): T | null {
        return this.doc.getElementById(id) as T | null;
    }

    wire(): void {
        const size = this.el<HTMLInputElement>("history-size");
        size?.addEventListener("change", () => void this.onSizeChanged(size));
        const unlimited = this.el<HTMLInputElement>("history-unlimited");
        unlimited?.addEventListener("change", () => void this.onUnlimitedChanged(unlimited));
        const persist = this.el<HTMLInputElement>("persist-history");
        persist?.addEventListener("change", () => void this.onPersistChanged(persist));
        for (const id of SWITCHES) {
            const toggle = this.el<HTMLInputElement>(id);
            toggle?.addEventListener("change", () => void this.setSaveRecordings(toggle.checked));
        }
    }

    // ---- how many rows -------------------------------------------------------------

    async onSizeChanged(field: HTMLInputElement): Promise<void> {
        if (this.bridge === null) return;
        // The number the field holds, never a parse of its text: "1e3" is 1000.
        const size = field.valueAsNumber;
        if (!Number.isInteger(size) || size < 0) {
            await this.resyncHistorySizeFromCore();
            return;
        }
        try {
            const stored = await invoke<unknown>(CMD_SET_HISTORY_SIZE, { size }, this.bridge);
            if (typeof stored === "number") this.showHistorySize(stored);
        } catch {
            console.warn("[main] failed to set history size");
            await this.resyncHistorySizeFromCore();
            return;
        }
        this.deps.reloadList();
    }

    /** The field from a value already stored; setting it fires no change event. */
    showHistorySize(size: number): void {
        const field = this.el<HTMLInputElement>("history-size");
        if (field === null) return;
        field.value = String(size);
        this.deps.paintMeta();
    }

    async resyncHistorySizeFromCore(): Promise<void> {
        if (this.bridge === null) return;
        try {
            const settings = await invoke<unknown>(CMD_GET_SETTINGS, undefined, this.bridge);
            if (isRecord(settings) && typeof settings.history_size === "number") this.showHistorySize(settings.history_size);
        } catch {
            console.warn("[main] could not re-read the history size");
        }
    }

    /** The field keeps its number both ways: it is the count "No limit" returns to. */
    applyHistoryUnlimited(on: boolean): void {
        const toggle = this.el<HTMLInputElement>("history-unlimited");
        if (toggle !== null) toggle.checked = on;
        const field = this.el<HTMLInputElement>("history-size");
        if (field !== null) field.disabled = on;
        for (const id of ["history-size-dependents", "history-size-dependents-label"]) this.el(id)?.classList.toggle("is-inactive", on);
        this.deps.paintMeta();
    }

    async onUnlimitedChanged(toggle: HTMLInputElement): Promise<void> {
        if (this.bridge === null) return;
        const unlimited = toggle.checked;
        try {
            await invoke(CMD_SET_HISTORY_UNLIMITED, { unlimited }, this.bridge);
        } catch {
            console.warn("[main] failed to set history no-limit");
            this.applyHistoryUnlimited(!unlimited);
            return;
        }
        this.applyHistoryUnlimited(unlimited);
        this.deps.reloadList();
    }

    // ---- saving transcripts --------------------------------------------------------

    /** The switch always takes effect, so it is never rolled back on a reply. */
    async onPersistChanged(toggle: HTMLInputElement): Promise<void> {
        if (this.bridge === null) return;
        const enabled = toggle.checked;
        let reply: unknown;
        try {
            reply = await invoke<unknown>(CMD_SET_PERSIST_HISTORY, { enabled }, this.bridge);
        } catch {
            console.warn("[main] set_persist_history was refused");
            this.deps.applyRetention(enabled ? "off" : "on", this.deps.outcome());
            return;
        }
        const text = (key: string): string | null => {
            const value = isRecord(reply) ? reply[key] : null;
            return typeof value === "string" && value !== "" ? value : null;
        };
        const notSaved = text("setting_not_saved");
        const notRemoved = text("file_not_removed");
        this.deps.settingNotSaved(notSaved);
        const outcome = notSaved === null && notRemoved === null ? null : { ...NO_WARNINGS, setting_not_saved: notSaved, file_not_removed: notRemoved };
        this.deps.applyRetention(enabled ? "on" : "off", outcome);
    }

    // ---- saving audio --------------------------------------------------------------

    /** Writes reach the core in the order clicked; only the last click's step refreshes. */
    setSaveRecordings(enabled: boolean): Promise<void> {
        if (this.bridge === null) return Promise.resolve();
        const bridge = this.bridge;
        const ticket = ++this.saveTicket;
        this.saveChain = this.saveChain.then(async () => {
            try {
                await invoke(CMD_SET_SAVE_RECORDINGS, { enabled }, bridge);
            } catch {
                console.warn("[main] could not change the recordings setting");
            }
            if (ticket !== this.saveTicket) return;
            await this.refreshRecordingsUsage();
        });
        return this.saveChain;
    }

    paintRecordingsEnabled(enabled: boolean): void {
        for (const id of SWITCHES) {
            const toggle = this.el<HTMLInputElement>(id);
            if (toggle !== null) toggle.checked = enabled;
        }
        this.settingKnown = true;
        this.paintHints(enabled ? "on" : "off");
    }

    private paintHints(setting: RecordingsSetting): void {
        paintRecordingsHints(
            setting,
            HINTS.map((id) => this.el(id)),
        );
    }

    // ---- the figures ---------------------------------------------------------------

    async refreshRecordingsUsage(): Promise<void> {
        if (this.bridge === null) return;
        const ticket = ++this.refreshTicket;
        let answer: RecordingsUsage | null = null;
        try {
            const reply = await invoke<unknown>(CMD_GET_RECORDINGS_USAGE, undefined, this.bridge);
            if (isUsage(reply)) answer = reply;
        } catch {
            console.warn("[main] could not read how much space the recordings use");
        }
        if (ticket !== this.refreshTicket) return;
        if (answer !== null) this.paintRecordingsEnabled(answer.enabled);
        this.recordings = answer === null ? { kind: "unavailable" } : { kind: "answered", answer };
        this.paintStorageSummary();
        if (answer === null && !this.settingKnown) this.paintHints("unknown");
        const usage = recordingsUsageText(answer);
        for (const id of USAGE_LINES) {
            const line = this.el(id);
            if (line !== null) line.textContent = usage;
        }
        this.paintSpaceMeter(answer);
        const old = oldNotesText(answer);
        for (const id of OLD_NOTES) {
            const line = this.el(id);
            if (line !== null) this.paintOldNotes(line, old);
        }
        this.deps.usageAnswered(answer);
    }

    /** The collapsed Storage line, from both halves as the page holds them. */
    paintStorageSummary(): void {
        const line = this.el("history-storage-status");
        // A save that failed is said here too: "saved to disk" beside it would be false.
        const saveFailed = this.deps.outcome()?.file_not_removed === HISTORY_SAVE_FAILED;
        if (line !== null) line.textContent = storageSummaryText(this.deps.retention(), this.recordings, saveFailed);
    }

    paintSpaceMeter(answer: RecordingsUsage | null): void {
        const box = this.el("history-space");
        const meter = spaceMeter(answer);
        const usageLine = this.el("recordings-usage-history");
        if (usageLine !== null) usageLine.hidden = meter !== null && answer?.writer_alive === true;
        if (box === null) return;
        box.hidden = meter === null;
        if (meter === null) return;
        const set = (id: string, text: string): void => {
            const el = this.el(id);
            if (el !== null) el.textContent = text;
        };
        set("history-space-total", meter.total);
        set("history-space-recordings", meter.recordings);
        set("history-space-transcripts", meter.transcripts);
        const widths = meterWidths(meter);
        this.el("history-space-audio")?.style.setProperty("width", widths.audio);
        this.el("history-space-text")?.style.setProperty("width", widths.text);
    }

    /** The folder's path is never shown: only a button that opens it. */
    paintOldNotes(line: HTMLElement, text: string | null): void {
        line.replaceChildren();
        line.hidden = text === null;
        if (text === null) return;
        const open = this.doc.createElement("button");
        open.type = "button";
        open.className = "linklike";
        open.textContent = "Open folder";
        const failed = this.doc.createElement("span");
        open.addEventListener("click", () => {
            failed.textContent = "";
            invoke(CMD_OPEN_RECORDINGS_DIR, undefined, this.bridge).catch(() => {
                failed.textContent = OPEN_FOLDER_FAILED;
            });
        });
        line.append(`${text} `, open, failed);
    }
}
