// The History tab of the main window: loading what the core holds, drawing a
// window of it grouped by dictation under day headers, the delivery notice on
// top, each row and its actions, search, the said/typed panel and the saved
// recordings. The page keeps no copy of core state beyond the last answer:
// every change anywhere is followed by a fresh fetch.

import { copyText } from "../../bridge/clipboard.js";
import { ClipPlayer, type PlaybackState } from "./clip-player.js";
import { ConfirmLatch, CONFIRM_TIMEOUT_MS } from "../../base/confirm-latch.js";
import { announceCopy, createCopyFeedback, RecentCopy, showCopyFeedback } from "../../widgets/copy-feedback.js";
import { deliveryNoticeSubject } from "./delivery-notice.js";
import type { ClipInfo, HistoryEntry } from "../../bridge/history-entry.js";
import { GROUP_LABEL, HistoryAi } from "./prompt-button.js";
import { groupLabel, renderUnits, withDayHeaders } from "../../base/row-groups.js";
import { icon } from "./icons.js";
import {
    isCleanupEmptied,
    rowActions,
    rowOffersPrompt,
    rowTone,
    TONE_LOOK,
    UNHEARD_LABEL,
} from "../../base/history-row.js";
import {
    budgetForRepaint,
    HISTORY_WINDOW_MARGIN_PX,
    HISTORY_WINDOW_ROWS,
    nearEnd,
    nearTop,
    pageHidden,
    rowsThroughUnit,
    unitOfRow,
    unitsToPaint,
} from "../../base/list-window.js";
import {
    type Bridge,
    CMD_CLEAR_PENDING_NOTICE,
    CMD_DELETE_HISTORY_ENTRY,
    CMD_DELETE_HISTORY_RECORDING,
    CMD_EXPORT_RECORDING,
    CMD_GET_HISTORY,
    CMD_GET_HISTORY_DISK_WARNING,
    CMD_GET_HISTORY_HEARD,
    CMD_GET_HISTORY_RECORDINGS,
    CMD_GET_PENDING_NOTICE,
    CMD_READ_RECORDING,
    currentWindow,
    EV_HISTORY_CHANGED,
    EV_INJECT_ERROR,
    EV_NOTICE,
    EV_RECORDING_SAVED,
    EV_TRANSCRIPTION,
    getBridge,
    invoke,
    listen,
    type PendingNotice,
} from "../../bridge/ipc.js";
import { navigateTo, onPageShown, TAB_CLEANUP } from "../shell/navigation.js";
import { renderNoticeActions } from "./notice.js";
import { renderOutcomeTag } from "./outcome-tag.js";
import { countWords } from "../../widgets/prompt-export.js";
import { paintRecordingChip, RecordingChips, renderRecordingChip, renderUncheckedChip, stopIfNotRendered, stopWhenWindowCloses } from "./recording-chip.js";
import {
    countLabel,
    DICTATIONS,
    excerptAround,
    filterUnits,
    historyMatches,
    isFindChord,
    isSearching,
    noMatchesLabel,
    type Range,
    searchGroupLabel,
    type SearchUnit,
    TRANSCRIPTS,
    withGroupNameMatches,
} from "../../base/search.js";
import { bindSearchBox, paintExcerpt } from "../../widgets/search-box.js";
import {
    changesIn,
    type Heard,
    heardById,
    pruneComparisons,
    renderChangesChip,
    renderSaidTypedPanel,
    rowComparison,
    type Why,
} from "./said-typed.js";
import { startLater } from "../shell/deferred-start.js";
import { type ClockTimers, realTimers } from "../../base/timers.js";
import type { Page } from "../../base/page.js";

export const COPIED_FLASH_MS = 800;
export const FLASH_MS = 1600;
export const EMPTY_HISTORY = "No transcriptions yet — press the shortcut to dictate.";
export const UNVERIFIED_NOTE =
    "ZelmApp could not check your saved recordings, so they are not shown here. Your transcriptions are unaffected.";
export const NOT_REACHED = "ZelmApp could not be reached";

// Building a formatter costs far more than using one, and a window paints hundreds of rows.
let timeFormat: Intl.DateTimeFormat | null = null;
let fullFormat: Intl.DateTimeFormat | null = null;

// The locale's clock pattern, learnt once, filled in by hand: formatting each
// of hundreds of rows through the locale costs a millisecond apiece.
let timePattern: { parts: Intl.DateTimeFormatPart[]; h12: boolean; am: string; pm: string } | null | undefined;

function learnTimePattern(format: Intl.DateTimeFormat): typeof timePattern {
    const options = format.resolvedOptions();
    if (options.numberingSystem !== "latn") return null;
    const period = (h: number): string =>
        format.formatToParts(new Date(2001, 0, 1, h, 0, 0)).find((p) => p.type === "dayPeriod")?.value ?? "";
    const cycle = options.hourCycle ?? (options.hour12 === true ? "h12" : "h23");
    if (cycle !== "h12" && cycle !== "h23") return null;
    return { parts: format.formatToParts(new Date(2001, 0, 1, 13, 4, 5)), h12: cycle === "h12", am: period(9), pm: period(21) };
}

export function formatTime(ms: number): string {
    try {
        timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
        if (timePattern === undefined) timePattern = learnTimePattern(timeFormat);
        const pattern = timePattern;
        if (pattern === null || pattern === undefined) return timeFormat.format(ms);
        const d = new Date(ms);
        if (Number.isNaN(d.getTime())) return "";
        const two = (n: number): string => String(n).padStart(2, "0");
        const hour = d.getHours();
        let out = "";
        for (const part of pattern.parts) {
            if (part.type === "hour") out += two(pattern.h12 ? hour % 12 || 12 : hour);
            else if (part.type === "minute") out += two(d.getMinutes());
            else if (part.type === "second") out += two(d.getSeconds());
            else if (part.type === "dayPeriod") out += hour < 12 ? pattern.am : pattern.pm;
            else out += part.value;
        }
        return out;
    } catch {
        return "";
    }
}

export function formatFullDate(ms: number): string {
    try {
        fullFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: "full", timeStyle: "medium" });
        return fullFormat.format(ms);
    } catch {
        return "";
    }
}

export function historyMetaText(entries: number, bound: number, unlimited: boolean): string {
    if (entries === 0) return unlimited ? "no limit" : `last ${bound} entries`;
    return unlimited ? `${entries} entries — no limit` : `${entries} of ${bound} entries`;
}

/** What the hint under the list is told after a deletion. */
export interface HintWarnings {
    transcriptsOnDisk: string | null;
    entryNotDeleted: string | null;
    recordingOnDisk: string | null;
}

/**
 * The places where the row actions of other features plug in: select mode,
 * names, Save as note, the fix strip and the hint. Until they are built the
 * defaults draw nothing of theirs.
 */
export interface HistoryHooks {
    selecting(): boolean;
    paintHint(warnings: HintWarnings): void;
    refreshRecordingsUsage(): void;
    /** Extra controls for a row's second line (fix strip, name controls, Save as note reply). */
    rowExtras(row: HistoryEntry, item: HTMLLIElement): void;
    /** Extra buttons for a row's action cluster, drawn after the page's own. */
    rowCluster?(row: HistoryEntry, cluster: HTMLElement, item: HTMLLIElement): void;
    /** Told before every repaint of the list (questions quoting its numbers close). */
    beforeRepaint?(): void;
    /** A grouped dictation's label (select box, name, Save as note), given every segment, oldest first. */
    groupLabel?(rows: readonly HistoryEntry[], label: HTMLLIElement, cluster: HTMLElement): void;
    /** What the Cleanup rules did to a row: the marks in its text, the fix strip, Make a rule. */
    fixes?: RowFixes;
}

export interface RowFixes {
    /** Paints the row's text (or the excerpt around `hits`) with its marks; false leaves it to the page. */
    paintText(row: HistoryEntry, text: HTMLElement, hits: Range[] | null): boolean;
    /** The fix strip for the row's second line, or null. */
    strip(row: HistoryEntry): HTMLElement | null;
    /** The Make a rule button; its status goes on the row's second line. */
    makeRule(row: HistoryEntry, item: HTMLLIElement): HTMLElement;
    /** Opens the rule or snippet behind a change in the said/typed panel. */
    openWhy(row: HistoryEntry, why: Why): void;
}

/** A way back to a row, restored once History shows its list again. */
export interface PendingReturn {
    rowId: string;
    restore(): void;
}


interface HistoryView {
    entries: HistoryEntry[];
    clips: Map<string, ClipInfo>;
    notice: PendingNotice | null;
    unverifiedRecordings: boolean;
    recordingsListed: boolean;
}

interface HistoryWindow {
    sizes: number[];
    ids: string[][];
    painted: number;
    units: Array<{ unit: SearchUnit; header: string | null }>;
}

interface Transient {
    nodes: Node[];
    title: string | null;
    label: string | null;
}

export class HistoryPage {
    lastHistoryView: HistoryView | null = null;
    historyHeard = new Map<string, Heard>();
    lastKnownClips = new Map<string, ClipInfo>();
    everListedClips = false;
    historyTicket = 0;
    historyStale = false;
    historyWindow: HistoryWindow | null = null;
    historyRowBudget = HISTORY_WINDOW_ROWS;
    historyBudgetQuery = "";
    historyPinnedRow: string | null = null;
    /** Set by a Back to History; taken by the next paint of the shown page, dropped by a failed load. */
    pendingReturn: PendingReturn | null = null;
    historyRepainting = false;
    renderedEntryCount = 0;
    renderedHiddenBySearch = false;
    renderedShownIds: string[] = [];

    readonly chips = new RecordingChips();
    readonly player: ClipPlayer | null;
    /** The With a prompt buttons of rows and grouped dictations, and the reply under them. */
    readonly ai: HistoryAi;
    private readonly latch = new ConfirmLatch();
    private armedButton: HTMLButtonElement | null = null;
    private armTimer: unknown = null;
    private readonly transient = new WeakMap<HTMLButtonElement, Transient>();
    private readonly flashTimers = new WeakMap<HTMLButtonElement, unknown>();
    private readonly recentCopy = new RecentCopy();
    private readonly outcomeOpen = new Set<string>();
    private saidTypedOpen: { id: string; inGroup: boolean } | null = null;
    private saidTypedShowAll = false;
    private warnings: HintWarnings = { transcriptsOnDisk: null, entryNotDeleted: null, recordingOnDisk: null };

    readonly page: HTMLElement;
    readonly list: HTMLOListElement;
    private readonly search: HTMLInputElement | null;
    private readonly count: HTMLElement | null;
    private readonly meta: HTMLElement | null;
    private readonly aside: HTMLElement | null;
    private readonly split: HTMLElement | null;

    constructor(
        private readonly doc: Document,
        private readonly bridge: Bridge | null,
        readonly hooks: HistoryHooks,
        private readonly timers: ClockTimers = realTimers,
    ) {
        this.page = doc.getElementById("history-page") as HTMLElement;
        this.list = doc.getElementById("history-list") as HTMLOListElement;
        this.search = doc.getElementById("history-search") as HTMLInputElement | null;
        this.count = doc.getElementById("history-search-count");
        this.meta = doc.getElementById("history-meta");
        this.aside = doc.getElementById("history-said-typed");
        this.split = doc.getElementById("history-split");

        const sink = doc.getElementById("history-audio-sink") as HTMLAudioElement | null;
        const win = doc.defaultView;
        if (sink !== null && bridge !== null && win !== null) {
            this.player = new ClipPlayer({
                fetchBytes: (clipId) => invoke<ArrayBuffer>(CMD_READ_RECORDING, { clipId }, bridge),
                createUrl: (bytes) => win.URL.createObjectURL(new win.Blob([bytes], { type: "audio/wav" })),
                revokeUrl: (url) => win.URL.revokeObjectURL(url),
                sink,
                onState: (state) => this.chips.paintAll(state),
            });
            sink.addEventListener("ended", () => this.player?.onEnded());
            sink.addEventListener("error", () => this.player?.onElementError());
        } else this.player = null;
        this.ai = new HistoryAi({ invoke: (cmd, args) => invoke(cmd, args, bridge), doc, copy: (text) => copyText(text, bridge), timers });

        this.list.addEventListener("scroll", () => this.onScroll(), { passive: true });
        this.list.addEventListener("keydown", (event) => {
            if (event.key === "Escape" && this.latch.armedKey() !== null) this.cancelPendingConfirm();
        });
        if (this.search !== null) bindSearchBox(this.search, () => this.paintHistory(false));
    }

    // ---- loading -------------------------------------------------------------

    async loadHistory(): Promise<void> {
        if (pageHidden(this.page.classList)) {
            this.historyStale = true;
            return;
        }
        this.historyStale = false;
        const ticket = ++this.historyTicket;
        const bridge = this.bridge;
        if (bridge === null) return;
        let entries: HistoryEntry[];
        try {
            const reply = await invoke<HistoryEntry[]>(CMD_GET_HISTORY, undefined, bridge);
            entries = Array.isArray(reply) ? reply : [];
        } catch {
            console.warn("[main] get_history was refused");
            // A later load must not jump to a position saved before this one.
            this.pendingReturn = null;
            return;
        }
        // Asked together, taken in order; each failure degrades on its own.
        const noticeAsked = this.loadPendingNotice();
        const listingAsked = this.loadHistoryRecordings();
        const heardAsked = invoke(CMD_GET_HISTORY_HEARD, undefined, bridge);
        heardAsked.catch(() => undefined);
        const notice = await noticeAsked;
        const listing = await listingAsked;
        let heard = new Map<string, Heard>();
        try {
            heard = heardById(await heardAsked);
        } catch {
            console.warn("[main] could not load what was said for History");
        }
        if (ticket !== this.historyTicket) return;
        if (listing !== null) {
            this.lastKnownClips = listing;
            this.everListedClips = true;
        }
        this.lastHistoryView = {
            entries,
            clips: listing ?? this.lastKnownClips,
            notice,
            unverifiedRecordings: listing === null && !this.everListedClips,
            recordingsListed: listing !== null,
        };
        this.historyHeard = heard;
        pruneComparisons(new Set(entries.map((e) => e.id)));
        this.paintHistory(true);
        this.takeReturn();
    }

    private takeReturn(): void {
        const back = this.pendingReturn;
        this.pendingReturn = null;
        back?.restore();
    }

    async loadPendingNotice(): Promise<PendingNotice | null> {
        if (this.bridge === null) return null;
        try {
            const notice = await invoke<PendingNotice | null>(CMD_GET_PENDING_NOTICE, undefined, this.bridge);
            return notice !== null && typeof notice === "object" && typeof notice.row === "string" ? notice : null;
        } catch {
            return null;
        }
    }

    async loadHistoryRecordings(): Promise<Map<string, ClipInfo> | null> {
        if (this.bridge === null) return null;
        try {
            const reply = await invoke<ClipInfo[] | null>(CMD_GET_HISTORY_RECORDINGS, undefined, this.bridge);
            if (!Array.isArray(reply)) throw new Error("not listed");
            return new Map(reply.map((clip) => [clip.id, clip]));
        } catch {
            console.warn("[main] could not list saved recordings");
            return null;
        }
    }

    async clearPendingNotice(row: string): Promise<void> {
        if (this.bridge === null) return;
        try {
            await invoke(CMD_CLEAR_PENDING_NOTICE, { row }, this.bridge);
        } catch {
            // The notice goes with the next dictation's own; nothing to tell the user.
        }
    }

    async handleNotice(row: string): Promise<void> {
        await this.clearPendingNotice(row);
        await this.loadHistory();
    }

    // ---- painting ------------------------------------------------------------

    paintHistory(fresh: boolean): void {
        const view = this.lastHistoryView;
        if (view === null) return;
        const scrollTop = fresh ? this.list.scrollTop : Number.NaN;
        this.cancelPendingConfirm();
        this.hooks.beforeRepaint?.();

        const entries = view.entries;
        this.renderedEntryCount = entries.length;
        this.renderedHiddenBySearch = false;
        this.chips.clear();
        this.historyRepainting = true;
        this.list.replaceChildren();
        this.historyRepainting = false;
        const selecting = this.hooks.selecting();
        this.list.classList.toggle("is-selecting", selecting);
        this.paintSaidTyped();

        this.paintMeta();

        if (entries.length === 0) {
            this.list.appendChild(this.item("history-empty", EMPTY_HISTORY));
            if (this.count !== null) this.count.textContent = "";
            if (this.player !== null) stopIfNotRendered(this.player, this.chips);
            this.renderedShownIds = [];
            this.historyWindow = null;
            return;
        }

        const subject = deliveryNoticeSubject(view.notice, entries);
        if (subject !== null && view.notice !== null) this.list.appendChild(this.renderDeliveryNotice(view.notice, subject));
        if (view.unverifiedRecordings && entries.some((e) => typeof e.audio === "string")) {
            this.list.appendChild(this.item("history-notice", UNVERIFIED_NOTE));
        }

        const query = this.search?.value ?? "";
        const searching = isSearching(query);
        const units = renderUnits(entries.map((e) => e.session));
        const matches = searching ? withGroupNameMatches(units, entries, query, historyMatches(entries, query)) : new Map<number, Range[]>();
        const kept = filterUnits(units, searching ? (i) => matches.has(i) : () => true);
        const dayed = withDayHeaders(kept, entries.map((e) => e.timestamp_ms), this.timers.now());
        const newestFirst = [...kept].reverse();
        this.renderedShownIds = newestFirst.flatMap((u) => u.members.map((i) => entries[i].id));

        if (query !== this.historyBudgetQuery) {
            this.historyBudgetQuery = query;
            this.historyRowBudget = HISTORY_WINDOW_ROWS;
            this.historyPinnedRow = null;
        } else this.historyRowBudget = budgetForRepaint(this.historyRowBudget, fresh, scrollTop);

        const sizes = newestFirst.map((u) => u.members.length);
        const ids = newestFirst.map((u) => u.members.map((i) => entries[i].id));
        if (this.historyPinnedRow !== null) {
            const unit = unitOfRow(ids, this.historyPinnedRow);
            if (unit === null) this.historyPinnedRow = null;
            else this.historyRowBudget = Math.max(this.historyRowBudget, rowsThroughUnit(sizes, unit) ?? 0);
        }
        const playing = this.player?.current_state();
        if (playing !== undefined && playing.kind !== "idle") {
            const row = entries.find((e) => e.audio === playing.clipId);
            const unit = row !== undefined ? unitOfRow(ids, row.id) : null;
            if (unit !== null) this.historyRowBudget = Math.max(this.historyRowBudget, rowsThroughUnit(sizes, unit) ?? 0);
        }

        this.historyWindow = {
            sizes,
            ids,
            painted: 0,
            units: newestFirst.map((unit, i) => ({ unit, header: dayed[i].header })),
        };
        this.matches = matches;
        this.extendHistoryWindow(this.historyRowBudget);

        if (searching && kept.length === 0) this.list.appendChild(this.noMatchesItem(query));
        if (this.count !== null) this.count.textContent = searching ? countLabel(kept.length, DICTATIONS) : "";
        const shownRows = sizes.reduce((a, b) => a + b, 0);
        this.renderedHiddenBySearch = searching && shownRows < entries.length;
        if (this.player !== null) stopIfNotRendered(this.player, this.chips);
    }

    private matches = new Map<number, Range[]>();

    /** The header's count against the limit the Storage controls show. */
    paintMeta(): void {
        if (this.meta === null) return;
        const sizeField = this.doc.getElementById("history-size") as HTMLInputElement | null;
        const bound = sizeField !== null && Number.isFinite(sizeField.valueAsNumber) ? sizeField.valueAsNumber : 200;
        const unlimited = (this.doc.getElementById("history-unlimited") as HTMLInputElement | null)?.checked === true;
        this.meta.textContent = historyMetaText(this.lastHistoryView?.entries.length ?? 0, bound, unlimited);
    }

    extendHistoryWindow(rows: number): void {
        const win = this.historyWindow;
        const view = this.lastHistoryView;
        if (win === null || view === null) return;
        const target = unitsToPaint(win.sizes, rows);
        while (win.painted < target) {
            this.paintUnit(win.units[win.painted], view);
            win.painted += 1;
        }
    }

    revealHistoryRow(rowId: string): boolean {
        const win = this.historyWindow;
        if (win === null) return false;
        const unit = unitOfRow(win.ids, rowId);
        if (unit === null) return false;
        this.extendHistoryWindow(rowsThroughUnit(win.sizes, unit) ?? 0);
        return true;
    }

    private onScroll(): void {
        const win = this.historyWindow;
        if (this.historyPinnedRow !== null && nearTop(this.list.scrollTop)) this.historyPinnedRow = null;
        if (win === null || win.painted >= win.sizes.length) return;
        if (nearEnd(this.list.scrollTop, this.list.clientHeight, this.list.scrollHeight, HISTORY_WINDOW_MARGIN_PX)) {
            this.historyRowBudget += HISTORY_WINDOW_ROWS;
            this.extendHistoryWindow(this.historyRowBudget);
        }
    }

    onPageShown(): void {
        const back = this.pendingReturn;
        if (back !== null) {
            this.historyPinnedRow = back.rowId;
            // A stale list loads first and restores after painting.
            if (this.historyStale) void this.loadHistory();
            else this.takeReturn();
            return;
        }
        this.historyRowBudget = HISTORY_WINDOW_ROWS;
        this.historyPinnedRow = null;
        if (this.historyStale) {
            this.list.scrollTop = 0;
            void this.loadHistory();
        } else if (this.historyWindow !== null && this.historyWindow.painted > unitsToPaint(this.historyWindow.sizes, HISTORY_WINDOW_ROWS)) {
            this.paintHistory(false);
            this.list.scrollTop = 0;
        }
    }

    private paintUnit(dayed: { unit: SearchUnit; header: string | null }, view: HistoryView): void {
        const { unit, header } = dayed;
        if (header !== null) this.list.appendChild(this.item("history-day-header", header));
        const searching = isSearching(this.search?.value ?? "");
        if (unit.grouped) {
            const label = this.item("history-group-label", "");
            const words = this.doc.createElement("span");
            words.className = "history-group-count";
            words.textContent = searching ? searchGroupLabel(unit.members.length, unit.total) : groupLabel(unit.total);
            label.appendChild(words);
            this.groupActions(view, unit, label);
            this.list.appendChild(label);
        }
        const last = view.entries.length - 1;
        unit.members.forEach((index, n) => {
            const row = view.entries[index];
            const hits = searching ? (this.matches.get(index) ?? null) : null;
            const item = this.renderHistoryItem(row, view, index === last, hits, unit.grouped);
            if (unit.grouped) {
                item.classList.add("in-group");
                if (n === unit.members.length - 1) item.classList.add("group-last");
            }
            this.list.appendChild(item);
        });
    }

    private item(cls: string, text: string): HTMLLIElement {
        const li = this.doc.createElement("li");
        li.className = cls;
        li.textContent = text;
        return li;
    }

    private noMatchesItem(query: string): HTMLLIElement {
        const li = this.item("history-empty history-no-matches", noMatchesLabel(query, TRANSCRIPTS) + " ");
        const clear = this.doc.createElement("button");
        clear.type = "button";
        clear.className = "linklike";
        clear.textContent = "Clear the search";
        clear.addEventListener("click", () => {
            if (this.search === null) return;
            this.search.value = "";
            this.paintHistory(false);
            this.search.focus();
        });
        li.appendChild(clear);
        return li;
    }

    // ---- the delivery notice ---------------------------------------------------

    renderDeliveryNotice(notice: PendingNotice, row: HistoryEntry): HTMLLIElement {
        const li = this.item("history-notice history-delivery-notice", notice.message);
        li.setAttribute("role", "note");
        li.appendChild(
            renderNoticeActions(this.doc, [
                {
                    label: "Copy the text",
                    run: async (say) => {
                        try {
                            await copyText(row.text, this.bridge);
                        } catch {
                            say("Couldn't copy — try the copy button on the row below.");
                            return;
                        }
                        await this.handleNotice(row.id);
                    },
                },
                { label: "Show me the row", run: (say) => this.showNoticeRow(row.id, say) },
            ]),
        );
        return li;
    }

    /** The drawn row of an id, found by comparing ids (no selector is built from one). */
    drawnRow(id: string): HTMLElement | null {
        for (const item of Array.from(this.list.querySelectorAll<HTMLElement>(".history-item"))) {
            if (item.dataset.entryId === id) return item;
        }
        return null;
    }

    private async showNoticeRow(id: string, say: (m: string) => void): Promise<void> {
        let found = this.drawnRow(id);
        if (found === null && this.search !== null && isSearching(this.search.value)) {
            this.search.value = "";
            this.paintHistory(false);
            found = this.drawnRow(id);
        }
        if (found === null) {
            this.revealHistoryRow(id);
            found = this.drawnRow(id);
        }
        if (found === null) {
            say("That row is no longer in the list.");
            await this.handleNotice(id);
            return;
        }
        this.historyPinnedRow = id;
        for (const notice of Array.from(this.list.querySelectorAll(".history-delivery-notice"))) notice.remove();
        void this.clearPendingNotice(id);
        if (!found.hasAttribute("tabindex")) found.setAttribute("tabindex", "-1");
        found.focus({ preventScroll: true });
        if (typeof found.scrollIntoView === "function") found.scrollIntoView({ block: "center" });
        found.classList.add("history-pinpointed");
        const row = found;
        this.timers.setTimeout(() => row.classList.remove("history-pinpointed"), 2000);
    }

    // ---- one row ---------------------------------------------------------------

    renderHistoryItem(row: HistoryEntry, view: HistoryView, latest: boolean, hits: Range[] | null, inGroup: boolean): HTMLLIElement {
        const doc = this.doc;
        const tone = rowTone(row);
        const look = TONE_LOOK[tone];
        const li = doc.createElement("li");
        li.className = `history-item ${look.rowClass}`;
        li.dataset.entryId = row.id;
        if (latest) {
            li.classList.add("is-latest");
            li.setAttribute("aria-current", "true");
        }
        const open = this.saidTypedOpen;
        if (open !== null && open.id === row.id && !this.hooks.selecting()) li.classList.add("is-current");

        const main = doc.createElement("div");
        main.className = "history-main";
        const text = doc.createElement("p");
        text.className = "history-text";
        text.title = row.text;
        if (this.hooks.fixes?.paintText(row, text, hits) === true) {
            // Painted with its marks.
        } else if (hits !== null && hits.length > 0) paintExcerpt(text, excerptAround(row.text, hits));
        else text.textContent = row.text;
        main.appendChild(text);

        const meta = doc.createElement("div");
        meta.className = "history-row-meta";
        const glyph = doc.createElement("span");
        glyph.className = "history-glyph";
        glyph.setAttribute("aria-hidden", "true");
        glyph.textContent = look.glyph;
        const time = doc.createElement("span");
        time.className = "history-time";
        time.textContent = formatTime(row.timestamp_ms);
        // The full date is read only when someone points at the time.
        const fullDate = (): void => {
            const full = formatFullDate(row.timestamp_ms);
            if (full !== "") time.title = full;
        };
        time.addEventListener("mouseenter", fullDate, { once: true });
        time.addEventListener("focus", fullDate, { once: true });
        meta.append(glyph, time);
        if (tone === "unheard") {
            const unheard = doc.createElement("span");
            unheard.className = "history-unheard";
            unheard.textContent = UNHEARD_LABEL;
            meta.appendChild(unheard);
        }
        let reasonLine: HTMLElement | null = null;
        if (row.outcome !== undefined && row.outcome !== null) {
            const tag = renderOutcomeTag(doc, row.outcome, this.outcomeOpen.has(row.id), () => {
                if (this.outcomeOpen.has(row.id)) this.outcomeOpen.delete(row.id);
                else this.outcomeOpen.add(row.id);
                return this.outcomeOpen.has(row.id);
            });
            if (tag !== null) {
                meta.appendChild(tag.tag);
                reasonLine = tag.line;
            }
        }
        const strip = this.hooks.fixes?.strip(row) ?? null;
        if (strip !== null) meta.appendChild(strip);
        const segments = rowComparison(row, this.historyHeard.get(row.id));
        if (segments !== null) {
            const isOpen = open !== null && open.id === row.id;
            meta.appendChild(
                renderChangesChip(doc, changesIn(segments), isOpen, this.hooks.selecting(), () => this.toggleSaidTyped(row.id, inGroup)),
            );
        }
        if (typeof row.audio === "string") {
            const clip = view.clips.get(row.audio);
            if (clip !== undefined) meta.appendChild(this.chipFor(clip));
            else if (view.unverifiedRecordings) meta.appendChild(renderUncheckedChip(doc));
        }
        if (isCleanupEmptied(row)) {
            meta.appendChild(
                renderNoticeActions(doc, [
                    {
                        label: "Open Cleanup",
                        run: (say) => {
                            if (!navigateTo(TAB_CLEANUP)) say("Cleanup could not be opened — it is in the sidebar on the left.");
                        },
                    },
                ]),
            );
        }
        this.hooks.rowExtras(row, li);
        main.appendChild(meta);
        if (reasonLine !== null) main.appendChild(reasonLine);
        li.appendChild(main);
        const cluster = this.actionCluster(row, li);
        li.appendChild(cluster);
        this.hooks.rowCluster?.(row, cluster, li);
        if (rowOffersPrompt(row)) this.ai.slot(`row:${row.id}`, (block) => li.appendChild(block));
        return li;
    }

    // ---- With a prompt ------------------------------------------------------------

    private rowPromptButton(row: HistoryEntry): HTMLButtonElement {
        return this.ai.iconButton(`row:${row.id}`, { kind: "row", ids: [row.id], words: countWords(row.text) }, this.ai.rowLabel());
    }

    /** The whole dictation's cluster at the end of its label: the features' buttons, then With a prompt
     *  when some of its rows hold words for one. */
    private groupActions(view: HistoryView, unit: SearchUnit, label: HTMLLIElement): void {
        const segments = view.entries.slice(unit.start, unit.end + 1);
        const rows = segments.filter((row) => rowOffersPrompt(row));
        const key = `group:${view.entries[unit.start].id}`;
        const spacer = this.doc.createElement("span");
        spacer.className = "history-group-spacer";
        const cluster = this.doc.createElement("div");
        cluster.className = "history-row-actions";
        label.append(spacer, cluster);
        this.hooks.groupLabel?.(segments, label, cluster);
        if (rows.length > 0) {
            const name = rows.find((row) => typeof row.name === "string" && row.name !== "")?.name ?? null;
            const words = rows.reduce((sum, row) => sum + countWords(row.text), 0);
            cluster.appendChild(this.ai.iconButton(key, { kind: "group", ids: rows.map((row) => row.id), words, name }, GROUP_LABEL));
            this.ai.slot(key, (block) => label.appendChild(block));
        }
        if (cluster.childElementCount === 0) {
            spacer.remove();
            cluster.remove();
        }
    }

    private actionCluster(row: HistoryEntry, li: HTMLLIElement): HTMLElement {
        const doc = this.doc;
        const look = TONE_LOOK[rowTone(row)];
        const cluster = doc.createElement("div");
        cluster.className = "history-row-actions";
        // Save as note is placed by its own feature; Make a rule when its feature is there.
        const fixes = this.hooks.fixes;
        const drawn = rowActions(row).filter((a) => a === "copy" || a === "prompt" || a === "delete" || (a === "make-rule" && fixes !== undefined));
        for (const action of drawn) {
            if (action === "copy") {
                const word = createCopyFeedback(doc);
                cluster.appendChild(word);
                cluster.appendChild(
                    this.historyRowButton("history-copy", "Copy this transcription", "copy", async () => {
                        const ok = await this.copyToClipboard(row.text, li);
                        if (ok) {
                            const notice = this.lastHistoryView?.notice ?? null;
                            if (notice !== null && notice.row === row.id) await this.handleNotice(row.id);
                        }
                    }),
                );
                const now = this.timers.now();
                this.recentCopy.replay(word, row.id, now, this.timers);
                const left = this.recentCopy.flashLeft(row.id, now, COPIED_FLASH_MS);
                if (left > 0) {
                    li.classList.add("history-just-copied");
                    this.timers.setTimeout(() => li.classList.remove("history-just-copied"), left);
                }
            } else if (action === "make-rule") {
                if (fixes !== undefined) cluster.appendChild(fixes.makeRule(row, li));
            } else if (action === "prompt") {
                cluster.appendChild(this.rowPromptButton(row));
            } else {
                if (drawn.length > 1) {
                    const divider = doc.createElement("span");
                    divider.className = "history-actions-divider";
                    divider.setAttribute("aria-hidden", "true");
                    cluster.appendChild(divider);
                }
                cluster.appendChild(
                    this.historyRowButton("history-delete", look.deleteName, "bin", (button) => {
                        if (!look.confirmsDelete) {
                            this.cancelPendingConfirm();
                            void this.deleteHistoryEntry(row.id, li);
                        } else this.confirmThen(`entry:${row.id}`, button, "Delete?", () => void this.deleteHistoryEntry(row.id, li));
                    }),
                );
            }
        }
        return cluster;
    }

    historyRowButton(cls: string, label: string, iconName: string, handler: (button: HTMLButtonElement) => void): HTMLButtonElement {
        const button = this.doc.createElement("button");
        button.type = "button";
        button.className = `history-row-btn ${cls}`;
        button.title = label;
        button.setAttribute("aria-label", label);
        button.appendChild(icon(this.doc, iconName));
        button.addEventListener("click", () => handler(button));
        return button;
    }

    async copyToClipboard(text: string, rowElement: HTMLElement | null): Promise<boolean> {
        const word = rowElement?.querySelector(".history-row-actions .copy-feedback") ?? null;
        const key = rowElement?.dataset.entryId ?? "";
        let ok = true;
        try {
            await copyText(text, this.bridge);
        } catch {
            ok = false;
            console.warn("[main] clipboard write was refused");
        }
        this.recentCopy.record(key, ok, this.timers.now());
        if (word !== null) showCopyFeedback(word, ok, this.timers);
        announceCopy(ok, this.doc, (run) => void this.timers.setTimeout(run, 0));
        if (ok && rowElement !== null) {
            rowElement.classList.add("history-just-copied");
            this.timers.setTimeout(() => rowElement.classList.remove("history-just-copied"), COPIED_FLASH_MS);
        }
        return ok;
    }

    // ---- transient button states -------------------------------------------------

    private take(button: HTMLButtonElement): void {
        this.restore(button);
        this.transient.set(button, {
            nodes: Array.from(button.childNodes).map((n) => n.cloneNode(true)),
            title: button.getAttribute("title"),
            label: button.getAttribute("aria-label"),
        });
    }

    private restore(button: HTMLButtonElement): void {
        const timer = this.flashTimers.get(button);
        if (timer !== undefined) {
            this.timers.clearTimeout(timer);
            this.flashTimers.delete(button);
        }
        const saved = this.transient.get(button);
        if (saved === undefined) return;
        this.transient.delete(button);
        button.replaceChildren(...saved.nodes);
        const put = (name: string, value: string | null): void => {
            if (value === null) button.removeAttribute(name);
            else button.setAttribute(name, value);
        };
        put("title", saved.title);
        put("aria-label", saved.label);
        button.classList.remove("history-armed", "history-flash");
    }

    flashButton(button: HTMLButtonElement, word: string, ms: number = FLASH_MS): void {
        if (this.armedButton === button) this.clearArmed();
        this.take(button);
        button.textContent = word;
        button.classList.add("history-flash");
        this.flashTimers.set(
            button,
            this.timers.setTimeout(() => {
                this.flashTimers.delete(button);
                this.restore(button);
            }, ms),
        );
    }

    confirmThen(key: string, button: HTMLButtonElement, word: string, action: () => void): void {
        const press = this.latch.press(key);
        if (press.outcome === "confirmed") {
            this.clearArmed();
            action();
            return;
        }
        if (this.armedButton !== null && this.armedButton !== button) this.restore(this.armedButton);
        if (this.armTimer !== null) this.timers.clearTimeout(this.armTimer);
        const name = button.getAttribute("aria-label") ?? "";
        this.take(button);
        button.textContent = word;
        button.classList.add("history-armed");
        button.title = "Press again to delete. This cannot be undone.";
        button.setAttribute("aria-label", `${name} — press again to confirm`);
        this.armedButton = button;
        this.armTimer = this.timers.setTimeout(() => {
            if (this.latch.disarmIfStill(press.token)) this.clearArmed();
        }, CONFIRM_TIMEOUT_MS);
    }

    clearArmed(): void {
        if (this.armTimer !== null) this.timers.clearTimeout(this.armTimer);
        this.armTimer = null;
        if (this.armedButton !== null) this.restore(this.armedButton);
        this.armedButton = null;
    }

    cancelPendingConfirm(): void {
        this.latch.disarm();
        this.clearArmed();
    }

    // ---- deleting ------------------------------------------------------------------

    async deleteHistoryEntry(id: string, rowElement: HTMLElement): Promise<void> {
        if (this.bridge === null) return;
        const buttons = Array.from(rowElement.querySelectorAll<HTMLButtonElement>(".history-row-btn"));
        for (const b of buttons) b.disabled = true;
        let answer: unknown;
        try {
            answer = await invoke(CMD_DELETE_HISTORY_ENTRY, { id }, this.bridge);
        } catch {
            for (const b of buttons) b.disabled = false;
            this.warnings = { ...this.warnings, entryNotDeleted: NOT_REACHED };
            this.hooks.paintHint({ transcriptsOnDisk: null, entryNotDeleted: NOT_REACHED, recordingOnDisk: null });
            return;
        }
        await this.loadHistory();
        let onDisk: string | null = typeof answer === "string" && answer !== "" ? answer : null;
        if (onDisk === null) {
            try {
                const warning = await invoke<string | null>(CMD_GET_HISTORY_DISK_WARNING, undefined, this.bridge);
                onDisk = typeof warning === "string" && warning !== "" ? warning : null;
            } catch {
                onDisk = null;
            }
        }
        this.warnings = { transcriptsOnDisk: onDisk, entryNotDeleted: null, recordingOnDisk: this.warnings.recordingOnDisk };
        this.hooks.paintHint({ transcriptsOnDisk: onDisk, entryNotDeleted: null, recordingOnDisk: null });
    }

    private chipFor(clip: ClipInfo): HTMLElement {
        const chip = renderRecordingChip(this.doc, clip, this.player !== null, {
            play: () => this.player?.toggle(clip.id),
            download: (button) => void this.exportRecording(clip.id, button),
            delete: (button) => this.confirmThen(`audio:${clip.id}`, button, "Delete?", () => void this.deleteRecording(clip.id, button)),
        });
        this.chips.register(clip.id, chip);
        const state: PlaybackState = this.player?.current_state() ?? { kind: "idle" };
        if (state.kind !== "idle" && state.clipId === clip.id) paintRecordingChip(chip, clip.id, state);
        return chip;
    }

    async exportRecording(clipId: string, button: HTMLButtonElement): Promise<void> {
        if (this.bridge === null) return;
        button.disabled = true;
        try {
            const path = await invoke<string | null>(CMD_EXPORT_RECORDING, { clipId }, this.bridge);
            button.disabled = false;
            if (typeof path === "string") this.flashButton(button, "Saved");
        } catch (why) {
            button.disabled = false;
            button.title = typeof why === "string" && why !== "" ? why : "That recording could not be saved. Try again.";
            this.flashButton(button, "Couldn't save", 4000);
        }
    }

    async deleteRecording(clipId: string, button: HTMLButtonElement): Promise<void> {
        if (this.bridge === null) return;
        const state = this.player?.current_state();
        if (state !== undefined && state.kind !== "idle" && state.clipId === clipId) this.player?.stop();
        button.disabled = true;
        let answer: unknown;
        try {
            answer = await invoke(CMD_DELETE_HISTORY_RECORDING, { clipId }, this.bridge);
        } catch {
            button.disabled = false;
            this.flashButton(button, "Couldn't", 4000);
            this.hooks.paintHint({ ...this.warnings, recordingOnDisk: NOT_REACHED });
            return;
        }
        if (answer !== null) {
            button.disabled = false;
            this.flashButton(button, "Still there", 4000);
            const left = typeof answer === "string" && answer !== "" ? answer : "ZelmApp could not confirm it was removed";
            this.hooks.paintHint({ ...this.warnings, recordingOnDisk: left });
            return;
        }
        await this.loadHistory();
        this.hooks.refreshRecordingsUsage();
        this.hooks.paintHint({ ...this.warnings, recordingOnDisk: null });
    }

    // ---- what was said and what was typed -----------------------------------------

    private toggleSaidTyped(id: string, inGroup: boolean): void {
        this.saidTypedOpen = this.saidTypedOpen !== null && this.saidTypedOpen.id === id ? null : { id, inGroup };
        this.saidTypedShowAll = false;
        this.paintHistory(false);
    }

    private paintSaidTyped(): void {
        if (this.aside === null) return;
        const view = this.lastHistoryView;
        const open = this.saidTypedOpen;
        const row = open !== null && view !== null ? view.entries.find((e) => e.id === open.id) : undefined;
        const heard = row !== undefined ? this.historyHeard.get(row.id) : undefined;
        const segments = row !== undefined && !this.hooks.selecting() ? rowComparison(row, heard) : null;
        if (open === null || row === undefined || segments === null || view === null) {
            this.saidTypedOpen = null;
            this.aside.replaceChildren();
            this.aside.hidden = true;
            this.split?.classList.remove("has-detail");
            return;
        }
        const heldBack = view.notice !== null && view.notice.row === row.id;
        const panel = renderSaidTypedPanel(this.doc, row, segments, {
            time: formatTime(row.timestamp_ms),
            inGroup: open.inGroup,
            heldBack,
            showAll: this.saidTypedShowAll,
            close: () => {
                this.saidTypedOpen = null;
                this.paintHistory(false);
            },
            copyHeard: () => void this.copyToClipboard(heard?.heard ?? "", this.drawnRow(row.id)),
            copyTyped: async () => {
                const ok = await this.copyToClipboard(row.text, this.drawnRow(row.id));
                if (ok && view.notice !== null && view.notice.row === row.id) await this.handleNotice(row.id);
            },
            ...(this.hooks.fixes === undefined ? {} : { openWhy: (why: Why) => this.hooks.fixes?.openWhy(row, why) }),
            showMore: () => {
                this.saidTypedShowAll = true;
                this.paintSaidTyped();
            },
        });
        this.aside.replaceChildren(panel);
        this.aside.hidden = false;
        this.split?.classList.add("has-detail");
    }

    // ---- the find chord ----------------------------------------------------------

    onKeyDown(event: KeyboardEvent): void {
        if (event.defaultPrevented || !isFindChord(event)) return;
        const active = this.doc.querySelector(".tab-page.active");
        const box =
            active?.id === "history-page" ? this.search : active?.id === "zelmpad-page" ? (this.doc.getElementById("zelmpad-search") as HTMLInputElement | null) : null;
        if (box === null || box === undefined) return;
        event.preventDefault();
        box.focus();
        box.select();
    }
}

/** The hint under the list until its own feature paints it: the warnings, as text. */
function plainHint(doc: Document): (w: HintWarnings) => void {
    return (w) => {
        const hint = doc.getElementById("history-hint");
        if (hint === null) return;
        const said: string[] = [];
        if (w.transcriptsOnDisk !== null) said.push(w.transcriptsOnDisk);
        if (w.entryNotDeleted !== null) said.push(`That entry was not deleted: ${w.entryNotDeleted}.`);
        if (w.recordingOnDisk !== null) said.push(`That recording may still be on disk: ${w.recordingOnDisk}.`);
        hint.textContent = said.join(" ");
    };
}

export function defaultHooks(doc: Document): HistoryHooks {
    return {
        selecting: () => false,
        paintHint: plainHint(doc),
        refreshRecordingsUsage: () => undefined,
        rowExtras: () => undefined,
    };
}

let published: HistoryPage | null = null;

/** The page once started, for the features that act on it. */
export function historyPage(): HistoryPage | null {
    return published;
}

export function initHistoryPage(doc: Document, bridge: Bridge | null = getBridge(), timers: ClockTimers = realTimers): HistoryPage | null {
    if (doc.getElementById("history-page") === null || doc.getElementById("history-list") === null) return null;
    const page = new HistoryPage(doc, bridge, defaultHooks(doc), timers);
    published = page;
    doc.addEventListener("keydown", (event) => page.onKeyDown(event));
    onPageShown((tab) => {
        if (tab === "history") page.onPageShown();
    });
    if (bridge !== null) {
        if (page.player !== null) stopWhenWindowCloses(currentWindow(bridge), page.player);
        for (const event of [EV_TRANSCRIPTION, EV_INJECT_ERROR, EV_HISTORY_CHANGED, EV_NOTICE] as const) {
            listen(event, () => void page.loadHistory(), bridge).catch(() => console.warn("[main] could not listen for History changes"));
        }
        listen(
            EV_RECORDING_SAVED,
            () => {
                void page.loadHistory();
                page.hooks.refreshRecordingsUsage();
            },
            bridge,
        ).catch(() => console.warn("[main] could not listen for saved recordings"));
    }
    void page.loadHistory();
    return page;
}

/** The History page, started when the pages not in view start. */
export function historyListPage(doc: Document): Page {
    return { start: () => startLater(() => void initHistoryPage(doc)) };
}
