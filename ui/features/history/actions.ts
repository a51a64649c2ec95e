// The History actions wired into the page: the hint and the retention
// elements painted from one view, Clear all through its gate, and Save as
// note on the rows. Settings hydration feeds the retention through the
// painters registered here.

import { cancelClearAllGate, type ClearAllFacts, requestClearAll } from "./clear-all.js";
import {
    historyPanelView,
    type HistoryHintOutcome,
    NO_WARNINGS,
    renderHistoryHint,
    reportedLeftOnDisk,
    type Retention,
    revealHistoryFile,
    splitClearAnswer,
} from "./hint.js";
import { historyPage, type HintWarnings, type HistoryPage } from "./page.js";
import { NoteSaver } from "./save-note.js";
import { HistorySelect } from "./select.js";
import { HistoryCleanup } from "./recordings-cleanup.js";
import { HistoryStorage } from "./storage.js";
import { renderUnits } from "../../base/row-groups.js";
import { canTakeFocus } from "../../widgets/focus-hold.js";
import { icon } from "./icons.js";
import { buildAddName, buildNameInput, buildNameTitle, NAME_NOT_REACHED, nameSaveProblem, type SaveHow } from "./name.js";
import type { HistoryEntry } from "../../bridge/history-entry.js";
import {
    type Bridge,
    CMD_CLEAR_HISTORY,
    CMD_GET_DATA_DIR,
    CMD_GET_HISTORY_DISK_WARNING,
    CMD_REVEAL_HISTORY_FILE,
    CMD_SET_HISTORY_ENTRY_NAME,
    EV_HISTORY_CHANGED,
    HISTORY_SAVE_FAILED,
    getBridge,
    invoke,
    listen,
} from "../../bridge/ipc.js";
import type { Say } from "./notice.js";
import { rowActions } from "../../base/history-row.js";
import { saveBanner } from "../shell/save-banner.js";
import { startLater } from "../shell/deferred-start.js";
import type { Page } from "../../base/page.js";

export const CLEAR_NOT_SHOWN = "ZelmApp couldn't show the confirmation, so nothing was cleared.";
export const CLEAR_NOT_REACHED = "ZelmApp could not be reached, so nothing was cleared. Try again.";

export class HistoryActions {
    retention: Retention = "asking";
    outcome: HistoryHintOutcome | null = null;
    historyFile: string | null = null;
    recordings: ClearAllFacts["recordings"] = "unknown";
    readonly notes: NoteSaver;
    readonly select: HistorySelect;
    readonly cleanup: HistoryCleanup;
    readonly storage: HistoryStorage;
    private savingAudio = false;
    /** The row being named and what was typed so far: outlives a repaint. */
    naming: { id: string; text: string } | null = null;
    private groupedFor: HistoryEntry[] | null = null;
    private grouped = new Set<string>();

    constructor(
        private readonly doc: Document,
        private readonly bridge: Bridge | null,
        private readonly page: HistoryPage,
    ) {
        this.notes = new NoteSaver(doc, bridge);
        this.select = new HistorySelect(doc, bridge, page, () => this.savingAudio);
        this.cleanup = new HistoryCleanup(doc, bridge, page, (ids) => this.select.selectOnly(ids), () => this.savingAudio);
        this.storage = new HistoryStorage(doc, bridge, {
            retention: () => this.retention,
            outcome: () => this.outcome,
            applyRetention: (retention, outcome) => this.applyRetention(retention, outcome),
            reloadList: () => void page.loadHistory(),
            paintMeta: () => page.paintMeta(),
            usageAnswered: (answer) => {
                this.recordings = answer?.usage ? { ...answer.usage } : "unknown";
                if (answer !== null) this.savingAudio = answer.enabled;
            },
            settingNotSaved: (sentence) => saveBanner()?.setSettingNotSaved(sentence),
        });
    }

    install(): void {
        const hooks = this.page.hooks;
        hooks.paintHint = (w: HintWarnings) => this.paintWarnings(w);
        hooks.selecting = () => this.select.selecting;
        hooks.beforeRepaint = () => {
            cancelClearAllGate();
            // The repaint runs to its end first; then the ticks follow the rows.
            queueMicrotask(() => this.select.syncSelection());
        };
        hooks.forget = (key) => this.notes.forget(key);
        hooks.rowCluster = (row, cluster, item) => {
            this.select.decorateRow(row, item);
            this.nameControls(row, item);
            if (!rowActions(row).includes("save-note")) return;
            // A row's element keeps its Save as note button and reply for every row it shows.
            const parts = this.page.rowParts(item);
            const shownBefore = parts?.get("save-note") as HTMLButtonElement | undefined;
            const replyBefore = parts?.get("save-note-reply");
            const reuse = shownBefore !== undefined && replyBefore !== undefined ? { button: shownBefore, reply: replyBefore } : null;
            const { button, reply } = this.notes.control(`row:${row.id}`, [row.id], reuse);
            parts?.set("save-note", button).set("save-note-reply", reply);
            const main = item.querySelector(".history-row-meta");
            const copy = cluster.querySelector(".history-copy");
            if (copy !== null) copy.after(button);
            else cluster.prepend(button);
            (main ?? cluster).append(reply);
        };
        hooks.groupLabel = (rows, label, cluster) => {
            this.groupNameControls(rows[0], label);
            if (rows.some((row) => rowActions(row).includes("save-note"))) {
                const { button, reply } = this.notes.control(`group:${rows[0].id}`, rows.map((row) => row.id));
                cluster.prepend(button);
                (label.querySelector(".history-group-spacer") ?? cluster).before(reply);
            }
            this.select.decorateGroup(rows, label);
        };
        const refresh = hooks.refreshRecordingsUsage;
        hooks.refreshRecordingsUsage = () => {
            refresh();
            void this.storage.refreshRecordingsUsage();
        };
        this.storage.wire();
        this.doc.getElementById("history-clear")?.addEventListener("click", () => this.requestClearAllHistory());
        this.doc.getElementById("history-select")?.addEventListener("click", () => this.select.enter());
        this.doc.getElementById("recordings-cleanup-open")?.addEventListener("click", () => this.cleanup.openCleanup());
        this.doc.addEventListener("keydown", (event) => {
            if (event.key !== "Escape" || event.defaultPrevented) return;
            if (this.doc.querySelector(".tab-page.active")?.id !== "history-page") return;
            if ((event.target as Element | null)?.id === "history-search") return;
            const select = this.select;
            // One stage at a time: the bar's menus and strips, then the clean-up panel, then select mode.
            const used =
                select.noteMenuOpen || select.rulesMenuOpen || select.spot !== null || this.cleanup.state === null ? select.onEscape() : this.cleanup.closeCleanup() || true;
            if (used) event.preventDefault();
        });
        this.applyRetention(this.retention, null);
        void this.loadDataPaths();
        this.refreshUsageAtStart();
        // A save can fail (or succeed again) at any time: the core tells the
        // pages so, and the Storage line and the hint follow.
        if (this.bridge !== null)
            listen(EV_HISTORY_CHANGED, () => void this.followSaveFailure(), this.bridge).catch(() =>
                console.warn("[main] could not listen for History changes"),
            );
    }

    /** Repaints when a failed save began or ended; other disk warnings keep their own roads. */
    async followSaveFailure(): Promise<void> {
        if (this.retention !== "on") return;
        const now = (await this.historyDiskOutcome())?.file_not_removed ?? null;
        const was = this.outcome?.file_not_removed ?? null;
        if (now === was || (now !== HISTORY_SAVE_FAILED && was !== HISTORY_SAVE_FAILED)) return;
        this.repaintHistoryHint({ ...(this.outcome ?? NO_WARNINGS), file_not_removed: now });
    }

    private isGrouped(id: string): boolean {
        const entries = this.page.lastHistoryView?.entries ?? [];
        if (this.groupedFor !== entries) {
            this.groupedFor = entries;
            this.grouped = new Set();
            for (const u of renderUnits(entries.map((e) => e.session)))
                if (u.grouped) for (let i = u.start; i <= u.end; i += 1) this.grouped.add(entries[i]?.id ?? "");
        }
        return this.grouped.has(id);
    }

    /** The name's head above a single transcript's text, or "Add a name" beside its time. */
    private nameControls(row: HistoryEntry, item: HTMLLIElement): void {
        if (this.isGrouped(row.id)) return;
        const text = item.querySelector(".history-text");
        // "Add a name" follows the recording chip, which stays next to the time in every row.
        const addAfter = (): Element | null => item.querySelector(".history-row-meta .recording-chip") ?? item.querySelector(".history-time");
        this.nameControlsIn(row, item, (head) => text?.before(head), (add) => addAfter()?.after(add));
    }

    /** A grouped dictation's name lives on its oldest segment and shows on its label, around the count. */
    private groupNameControls(oldest: HistoryEntry, label: HTMLLIElement): void {
        const count = label.querySelector(".history-group-count");
        if (count === null) return;
        this.nameControlsIn(oldest, label, (head) => count.before(head), (add) => count.after(add));
    }

    private nameControlsIn(row: HistoryEntry, item: HTMLLIElement, placeHead: (head: Element) => void, placeAdd: (add: Element) => void): void {
        if (row.type !== "transcription") return;
        const doc = this.doc;
        item.dataset.nameId = row.id;
        const edit = (): void => this.startNaming(row);
        if (this.naming?.id === row.id) {
            const input = buildNameInput(doc, this.naming.text, {
                typed: (t) => {
                    if (this.naming?.id === row.id) this.naming.text = t;
                },
                save: (t, how) => void this.saveHistoryName(row.id, t, how),
                cancel: () => {
                    this.naming = null;
                    this.page.paintHistory(false);
                    this.returnFocusToName(row.id);
                },
                repainting: () => this.page.historyRepainting,
            });
            placeHead(input);
            // The repaint finishes first; then the field has the focus back, caret at the end.
            queueMicrotask(() => {
                if (!input.isConnected) return;
                input.focus();
                input.setSelectionRange(input.value.length, input.value.length);
            });
        } else if (row.name !== undefined && row.name !== "") {
            item.classList.add("has-name");
            const query = (doc.getElementById("history-search") as HTMLInputElement | null)?.value ?? "";
            placeHead(buildNameTitle(doc, row.name, edit, query));
        } else {
            // A row's element keeps its one "Add a name", which names the row the element shows when pressed.
            placeAdd(this.page.rowPart(item, "add-name", () => buildAddName(doc, icon(doc, "pencil"), () => this.startNaming(this.page.rowShownBy(item) ?? row))));
        }
    }

    private startNaming(row: HistoryEntry): void {
        this.naming = { id: row.id, text: row.name ?? "" };
        this.page.paintHistory(false);
        queueMicrotask(() => this.doc.querySelector<HTMLInputElement>(".history-name-input")?.select());
    }

    async saveHistoryName(id: string, text: string, how: SaveHow): Promise<void> {
        this.naming = null;
        let problem: string | null;
        try {
            problem = nameSaveProblem(await invoke<unknown>(CMD_SET_HISTORY_ENTRY_NAME, { id, name: text }, this.bridge));
        } catch {
            problem = NAME_NOT_REACHED;
        }
        await this.page.loadHistory();
        if (how === "enter") this.returnFocusToName(id);
        if (problem !== null)
            this.repaintHistoryHint({ ...NO_WARNINGS, name_not_saved: problem, setting_not_saved: this.outcome?.setting_not_saved ?? null });
    }

    /** Focus back on the name, unless the user already moved it elsewhere. */
    returnFocusToName(id: string): void {
        const item = Array.from(this.page.list.querySelectorAll<HTMLElement>("[data-name-id]")).find((c) => c.dataset.nameId === id);
        const active = this.doc.activeElement;
        if (active !== null && active !== this.doc.body && !(item?.contains(active) ?? false) && active.isConnected) return;
        item?.querySelector<HTMLElement>(".history-name, .history-add-name")?.focus();
    }

    /** Repaints every retention element and the hint in one pass. */
    applyRetention(retention: Retention, outcome: HistoryHintOutcome | null): void {
        this.retention = retention;
        this.outcome = outcome;
        const view = historyPanelView(retention, outcome);
        const doc = this.doc;
        doc.getElementById("history-settings")?.setAttribute("data-retention", view.group);
        const toggle = doc.getElementById("persist-history") as HTMLInputElement | null;
        if (toggle !== null) {
            toggle.checked = view.toggleChecked;
            toggle.disabled = view.toggleDisabled;
            toggle.indeterminate = view.toggleIndeterminate;
        }
        const note = doc.getElementById("history-retention-note");
        if (note !== null) {
            note.hidden = view.retentionNoteHidden;
            note.textContent = view.retentionNoteText;
        }
        const memory = doc.getElementById("history-inmemory-note");
        if (memory !== null) memory.hidden = view.inMemoryNoteHidden;
        this.storage.paintStorageSummary();
        const hint = doc.getElementById("history-hint");
        if (hint === null) return;
        renderHistoryHint(hint, {
            retention,
            path: this.historyFile,
            warnings: view.warnings,
            reveal: (status) => void revealHistoryFile(status, () => invoke(CMD_REVEAL_HISTORY_FILE, undefined, this.bridge)),
            clearAll: this.bridge === null ? null : (say) => this.requestClearAllHistory(say),
        });
    }

    repaintHistoryHint(outcome: HistoryHintOutcome | null): void {
        this.applyRetention(this.retention, outcome);
    }

    private paintWarnings(w: HintWarnings): void {
        this.repaintHistoryHint({
            ...(this.outcome ?? NO_WARNINGS),
            file_not_removed: w.transcriptsOnDisk,
            recordings_left: null,
            entry_not_deleted: w.entryNotDeleted,
            recording_not_deleted: w.recordingOnDisk,
        });
    }

    async historyDiskOutcome(): Promise<HistoryHintOutcome | null> {
        try {
            const warning = await invoke<unknown>(CMD_GET_HISTORY_DISK_WARNING, undefined, this.bridge);
            return typeof warning === "string" && warning !== "" ? { ...NO_WARNINGS, file_not_removed: warning } : null;
        } catch {
            console.warn("[main] get_history_disk_warning was refused");
            return null;
        }
    }

    private async loadDataPaths(): Promise<void> {
        try {
            const paths = await invoke<{ history_file?: unknown }>(CMD_GET_DATA_DIR, undefined, this.bridge);
            if (typeof paths?.history_file === "string") {
                this.historyFile = paths.history_file;
                if (this.retention === "on" || this.retention === "off") this.repaintHistoryHint(this.outcome);
            }
        } catch {
            // The hint says "history.json" until the folders are known.
        }
    }

    /** The page's only road to `clear_history`. */
    requestClearAllHistory(say?: Say): void {
        const doc = this.doc;
        // One question at a time in the header's place.
        if (this.select.selecting || this.select.spot !== null) {
            this.select.selecting = false;
            this.select.selected = new Set();
            this.select.rulesMenuOpen = false;
            this.select.spot = null;
            this.select.paintSpot();
        }
        const header = doc.getElementById("history-header");
        const stripMount = doc.getElementById("clear-all-strip-mount");
        const modalMount = doc.getElementById("clear-all-modal-mount");
        if (header === null || stripMount === null || modalMount === null) {
            say?.(CLEAR_NOT_SHOWN);
            return;
        }
        const facts: ClearAllFacts = {
            entries: this.page.renderedEntryCount,
            recordings: this.recordings,
            hiddenBySearch: this.page.renderedHiddenBySearch,
        };
        const focusAfter = (): HTMLElement | null =>
            [doc.getElementById("history-clear"), doc.getElementById("history-search")].find(canTakeFocus) ?? null;
        requestClearAll({ header, stripMount, modalMount, focusAfter }, facts, () => void this.clearAllHistory(say));
    }

    /** The Storage figures asked at start, by the section and by the settings read: once the
     *  window's start-up has settled (after History's first paint, when it opened onto History),
     *  and as one question. Asked at once, the walk of the recordings folder came ahead of the
     *  rows' answer on the core's thread, twice. */
    refreshUsageAtStart(): void {
        if (this.usageWaits) return;
        this.usageWaits = true;
        startLater(() => {
            this.usageWaits = false;
            void this.storage.refreshRecordingsUsage();
        });
    }

    private usageWaits = false;

    async clearAllHistory(say?: Say): Promise<void> {
        let answer: unknown;
        try {
            answer = await invoke(CMD_CLEAR_HISTORY, undefined, this.bridge);
        } catch {
            console.warn("[main] clear_history was refused");
            say?.(CLEAR_NOT_REACHED);
            this.page.hooks.refreshRecordingsUsage();
            return;
        }
        await this.page.loadHistory();
        const left = splitClearAnswer(reportedLeftOnDisk(answer));
        let outcome: HistoryHintOutcome | null;
        if (left.transcripts !== null) outcome = { ...NO_WARNINGS, file_not_removed: left.transcripts };
        else outcome = await this.historyDiskOutcome();
        if (left.recordings !== null) outcome = { ...(outcome ?? NO_WARNINGS), recordings_left: left.recordings };
        this.repaintHistoryHint(outcome === null ? null : { ...outcome, setting_not_saved: this.outcome?.setting_not_saved ?? null });
        this.page.hooks.refreshRecordingsUsage();
    }
}

let installed: HistoryActions | null = null;

/** The page's actions once started. */
export function historyActions(): HistoryActions | null {
    return installed;
}

/** The painters the settings read at page load (and after the tour) feeds. */
export const historyKeeps = {
    retention(state: Retention): void {
        whenInstalled((actions) => {
            if (state === "on" || state === "off") void actions.historyDiskOutcome().then((outcome) => actions.applyRetention(state, outcome));
            else actions.applyRetention(state, actions.outcome);
        });
    },
    historySize(size: number): void {
        whenInstalled((actions) => actions.storage.showHistorySize(size));
    },
    historyUnlimited(unlimited: boolean): void {
        whenInstalled((actions) => actions.storage.applyHistoryUnlimited(unlimited));
    },
    saveRecordings(on: boolean): void {
        whenInstalled((actions) => actions.storage.paintRecordingsEnabled(on));
    },
    refreshRecordingsUsage(): void {
        whenInstalled((actions) => actions.refreshUsageAtStart());
    },
};
// What the settings read painted before the History page started, in order.
let pendingKeeps: Array<(actions: HistoryActions) => void> = [];

function whenInstalled(paint: (actions: HistoryActions) => void): void {
    if (installed === null) pendingKeeps.push(paint);
    else paint(installed);
}

export function initHistoryActions(doc: Document, bridge: Bridge | null = getBridge()): HistoryActions | null {
    const page = historyPage();
    if (page === null) return null;
    installed = new HistoryActions(doc, bridge, page);
    installed.install();
    const pending = pendingKeeps;
    pendingKeeps = [];
    for (const paint of pending) paint(installed);
    return installed;
}

/** The History actions, started when the pages not in view start. */
export function historyActionsPage(doc: Document): Page {
    return { start: () => startLater(() => void initHistoryActions(doc), "history") };
}
