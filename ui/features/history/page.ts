// The History tab of the main window: loading what the core holds, drawing a
// window of it grouped by dictation under day headers, the delivery notice on
// top, each row and its actions, search, the said/typed panel and the saved
// recordings. The page keeps no copy of core state beyond the last answer:
// every change anywhere is followed by a fresh fetch.

import { copyText } from "../../bridge/clipboard.js";
import { ClipPlayer, type PlaybackState } from "./clip-player.js";
import { ConfirmLatch, CONFIRM_TIMEOUT_MS } from "../../base/confirm-latch.js";
import { benchMark } from "../../base/bench-mark.js";
import { announceCopy, createCopyFeedback, RecentCopy, showCopyFeedback } from "../../widgets/copy-feedback.js";
import { deliveryNoticeSubject } from "./delivery-notice.js";
import type { ClipInfo, HistoryEntry } from "../../bridge/history-entry.js";
import { GROUP_LABEL, HistoryAi } from "./prompt-button.js";
import { groupLabel, renderUnits, withDayHeaders } from "../../base/row-groups.js";
import { icon } from "./icons.js";
import { showText } from "./show-text.js";
import {
    isCleanupEmptied,
    type RowAction,
    type RowTone,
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
    nearTop,
    pageHidden,
    HISTORY_ROW_ESTIMATE_PX,
    HISTORY_JUMP_ROWS,
    HISTORY_WINDOW_LOOKAHEAD_PX,
    HISTORY_WINDOW_STEP,
    rowsIn,
    UnitHeights,
    unitOfRow,
    unitsToPaint,
    windowAround,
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
    getBridge,
    invoke,
    listen,
    type PendingNotice,
} from "../../bridge/ipc.js";
import { navigateTo, onPageShown, TAB_CLEANUP } from "../shell/navigation.js";
import { renderNoticeActions } from "./notice.js";
import { renderOutcomeTag } from "./outcome-tag.js";
import { countWords } from "../../widgets/prompt-export.js";
import { paintRecordingChip, RecordingChips, renderRecordingChip, renderUncheckedChip, showClip, stopIfNotRendered, stopWhenWindowCloses } from "./recording-chip.js";
import {
    countLabel,
    DICTATIONS,
    excerptAround,
    filterUnits,
    historyHits,
    isFindChord,
    isSearching,
    noMatchesLabel,
    type Range,
    rowHits,
    searchGroupLabel,
    type SearchUnit,
    TRANSCRIPTS,
    withGroupNameMatches,
} from "../../base/search.js";
import { bindSearchBox, paintExcerpt } from "../../widgets/search-box.js";
import {
    changesIn,
    forgetComparison,
    type Heard,
    heardById,
    pruneComparisons,
    paintChangesChip,
    renderChangesChip,
    renderSaidTypedPanel,
    rowComparison,
    type Why,
} from "./said-typed.js";
import { startLater, startWaitingPagesAfterFrame } from "../shell/deferred-start.js";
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

let scratchDate: Date | null = null;
const TWO_DIGITS: readonly string[] = Array.from({ length: 60 }, (_, n) => String(n).padStart(2, "0"));

export function formatTime(ms: number): string {
    try {
        timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
        if (timePattern === undefined) timePattern = learnTimePattern(timeFormat);
        const pattern = timePattern;
        if (pattern === null || pattern === undefined) return timeFormat.format(ms);
        // A fling formats a dozen times a frame: one date is set again for each, and the
        // digits come from a table, so the text itself is all a row's time makes.
        const d = (scratchDate ??= new Date(0));
        d.setTime(ms);
        if (Number.isNaN(d.getTime())) return "";
        const hour = d.getHours();
        let out = "";
        for (const part of pattern.parts) {
            if (part.type === "hour") out += TWO_DIGITS[pattern.h12 ? hour % 12 || 12 : hour];
            else if (part.type === "minute") out += TWO_DIGITS[d.getMinutes()];
            else if (part.type === "second") out += TWO_DIGITS[d.getSeconds()];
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
    /** Told when a row (`row:{id}`) or a dictation's label (`group:{oldest id}`) leaves the window, so nothing holds on to it. */
    forget?(key: string): void;
    /** A grouped dictation's label (select box, name, Save as note), given every segment, oldest first. */
    groupLabel?(rows: readonly HistoryEntry[], label: HTMLLIElement, cluster: HTMLElement): void;
    /** What the Cleanup rules did to a row: the marks in its text, the fix strip, Make a rule. */
    fixes?: RowFixes;
}

export interface RowFixes {
    /** Paints the row's text (or the excerpt around `hits`) with its marks; false leaves it to the page. */
    paintText(row: HistoryEntry, text: HTMLElement, hits: Range[] | null): boolean;
    /** The fix strip for the row's second line, or null; `item`, the row's element, keeps it for the next row it shows. */
    strip(row: HistoryEntry, item?: HTMLElement): HTMLElement | null;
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
    /** Rows per unit, newest unit first, over every unit the search kept; the rows themselves. */
    sizes: number[];
    entries: HistoryEntry[];
    units: Array<{ unit: SearchUnit; header: string | null }>;
    /** Rows before each unit: a row's place in the whole list, for screen readers. */
    rowsBefore: Int32Array;
    heights: UnitHeights;
    /** The drawn units are [first, painted). */
    first: number;
    painted: number;
    /** The nodes of each drawn unit, from `first` on. */
    drawn: HTMLElement[][];
    top: HTMLLIElement;
    bottom: HTMLLIElement;
    topPx: number;
    bottomPx: number;
    /** The day header drawn over a window that starts inside a day. */
    carried: HTMLLIElement | null;
    /** Units a slide drew below, at estimated heights: measured from the layout of the frame that
     *  showed them, where the end of the stretch stood before them and the height they were given. */
    unmeasured: { from: number; to: number; endBefore: number; estimate: number } | null;
    /** Where the view stood at the last slide, for the way it moves. */
    lastViewTop: number;
}

/**
 * The elements every row has: made once and shown for one row after another,
 * so a scroll through thousands of rows makes few elements and leaves few
 * behind. A row that leaves the window gives its shell to the next row drawn;
 * the parts only some rows have (chips, tags, the features' controls) are
 * made for each row.
 */
interface RowShell {
    li: HTMLLIElement;
    main: HTMLDivElement;
    text: HTMLParagraphElement;
    meta: HTMLDivElement;
    glyph: HTMLSpanElement;
    time: HTMLSpanElement;
    cluster: HTMLDivElement;
    copy: HTMLButtonElement;
    divider: HTMLSpanElement;
    del: HTMLButtonElement;
    /** The row shown; the handlers read it when they run. */
    row: HistoryEntry;
    /** The timer that ends a "Copied" flash of the row. */
    flash: unknown;
    /** The recording chip, made for the first row with a recording, and the clip it shows. */
    chip: HTMLElement | null;
    clip: ClipInfo | null;
    /** Whether the row shown is a segment of a grouped dictation. */
    inGroup: boolean;
    /** The word beside Copy and the With a prompt button, made for the first row that has them. */
    word: HTMLElement | null;
    prompt: HTMLButtonElement | null;
    /** The features' own parts of the row (Make a rule, Save as note, Add a name …), by name. */
    parts: Map<string, HTMLElement>;
}

/** Whether the page draws the action in a row's cluster: Save as note is placed by its own feature,
 *  Make a rule when its feature is there. */
function drawsAction(action: RowAction, fixes: RowFixes | undefined): boolean {
    return action === "copy" || action === "prompt" || action === "delete" || (action === "make-rule" && fixes !== undefined);
}

function sameClip(a: ClipInfo | undefined, b: ClipInfo | undefined): boolean {
    if (a === undefined || b === undefined) return a === b;
    return a.id === b.id && a.bytes === b.bytes && a.duration_ms === b.duration_ms && a.created_ms === b.created_ms;
}

/** An element with no attributes but its class (and `keep`, when it has it): what a shell's last row
 *  or a feature set on it goes. An element left as it should be is not touched: a scroll shows
 *  thousands of rows in a few shells, and each attribute set again is a new one for the engine. */
function bare(el: Element, cls: string, keep: readonly string[] = []): void {
    // The attributes are listed only when one more than the class and those kept is there: a row's
    // element that showed a row of another kind or place differs in its class alone.
    let expected = 1;
    for (let k = 0; k < keep.length; k += 1) if (el.hasAttribute(keep[k])) expected += 1;
    const count = el.attributes.length;
    if (count > expected || (count === expected && !el.hasAttribute("class"))) {
        for (const name of el.getAttributeNames()) if (name !== "class" && !keep.includes(name)) el.removeAttribute(name);
    }
    if (el.className !== cls) el.className = cls;
}

/** A row element's classes before the ones of its place (latest, in a group), by its kind. */
const ITEM_CLASS: Readonly<Record<RowTone, string>> = {
    transcription: `history-item ${TONE_LOOK.transcription.rowClass}`,
    unheard: `history-item ${TONE_LOOK.unheard.rowClass}`,
    notice: `history-item ${TONE_LOOK.notice.rowClass}`,
    problem: `history-item ${TONE_LOOK.problem.rowClass}`,
};

/** A row's button whose work is on its way. */
const BUSY_BUTTON = ".history-row-btn:disabled, .recording-chip-download:disabled, .recording-chip-delete:disabled";

/** What a row's element is given again for every row it shows: kept in place, written over. */
const ROW_KEEPS = ["data-entry-id", "aria-setsize", "aria-posinset"] as const;
const TITLE_KEEPS = ["title"] as const;
const HIDDEN_KEEPS = ["aria-hidden"] as const;

/** What a slide of the window read of the layout before it changed anything. */
interface SlideReads {
    viewTop: number;
    viewBottom: number;
    /** Where the drawn unit `k` (from the window's first) starts in the list's content, read from
     *  the layout once, when first asked; and how many units are drawn. */
    ref(k: number): number;
    count: number;
    /** Where the drawn stretch ends. */
    end: number;
    /** The day header's height over the first unit. */
    lead: number;
    /** The height the window holds: the view, the lookahead and the margin behind. */
    span: number;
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
    /** The ids of the rows the list shows, newest first: made when asked (select mode), not at each repaint. */
    get renderedShownIds(): string[] {
        const shown = this.shownRows;
        if (shown.ids === null) shown.ids = shown.units.flatMap((u) => u.unit.members.map((i) => shown.entries[i].id));
        return shown.ids;
    }
    private shownRows: { units: ReadonlyArray<{ unit: SearchUnit }>; entries: HistoryEntry[]; ids: string[] | null } = { units: [], entries: [], ids: [] };

    readonly chips = new RecordingChips();
    readonly player: ClipPlayer | null;
    /** The With a prompt buttons of rows and grouped dictations, and the reply under them. */
    readonly ai: HistoryAi;
    private readonly latch = new ConfirmLatch();
    private armedButton: HTMLButtonElement | null = null;
    private armTimer: unknown = null;
    private readonly transient = new WeakMap<HTMLButtonElement, Transient>();
    /** The buttons `transient` holds a state for, to be found without looking through every row's. */
    private readonly taken = new Set<HTMLButtonElement>();
    private readonly flashTimers = new WeakMap<HTMLButtonElement, unknown>();
    private readonly recentCopy = new RecentCopy();
    /** Row shells out of the document, for the next rows drawn; and every shell by its element. */
    private readonly spareRows: RowShell[] = [];
    private readonly shells = new WeakMap<HTMLElement, RowShell>();
    private readonly outcomeOpen = new Set<string>();
    private saidTypedOpen: { id: string; inGroup: boolean } | null = null;
    private saidTypedShowAll = false;
    /** A deleted row that held the focus, until the paint without it. */
    private focusAfterDelete: { id: string; neighbours: string[] } | null = null;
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
                onState: (state) => this.chips.paintAll(state, sink.currentTime * 1000),
            });
            sink.addEventListener("ended", () => this.player?.onEnded());
            // The playing chip counts up as the clip plays.
            sink.addEventListener("timeupdate", () => {
                const state = this.player?.current_state();
                if (state?.kind === "playing") this.chips.paintAll(state, sink.currentTime * 1000);
            });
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
        // Asked together, taken in order; each failure degrades on its own. The three beside the rows
        // go with them: asked once the rows had come, their answers came a whole long reply later.
        const rowsAsked = invoke<HistoryEntry[]>(CMD_GET_HISTORY, undefined, bridge);
        const noticeAsked = this.loadPendingNotice();
        const listingAsked = this.loadHistoryRecordings();
        const heardAsked = invoke(CMD_GET_HISTORY_HEARD, undefined, bridge);
        heardAsked.catch(() => undefined);
        let entries: HistoryEntry[];
        try {
            const reply = await rowsAsked;
            entries = Array.isArray(reply) ? reply : [];
        } catch {
            console.warn("[main] get_history was refused");
            // A later load must not jump to a position saved before this one.
            this.pendingReturn = null;
            this.painted();
            return;
        }
        const notice = await noticeAsked;
        const listing = await listingAsked;
        let heard = new Map<string, Heard>();
        try {
            heard = heardById(await heardAsked);
        } catch {
            console.warn("[main] could not load what was said for History");
        }
        if (ticket !== this.historyTicket) return;
        benchMark("history-read");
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
        benchMark("history-drawn");
        this.takeReturn();
        this.painted();
    }

    /** The pages that wait for History's first paint, when the window opened onto it, may start. */
    private painted(): void {
        const win = this.doc.defaultView;
        if (win !== null) startWaitingPagesAfterFrame("history", win);
    }

    /** A recording was written: the rows stay as they are, and only the listing of recordings is read
     *  again, for the chips of the rows drawn whose clips it changed. The event names no clip. */
    async loadSavedRecordings(): Promise<void> {
        const view = this.lastHistoryView;
        if (view === null || pageHidden(this.page.classList)) {
            await this.loadHistory();
            return;
        }
        const ticket = this.historyTicket;
        const listing = await this.loadHistoryRecordings();
        // A load begun meanwhile brings a listing of its own; a failed listing changes nothing shown.
        if (listing === null || ticket !== this.historyTicket || this.lastHistoryView !== view) return;
        this.lastKnownClips = listing;
        this.everListedClips = true;
        const before = view.clips;
        const wasUnverified = view.unverifiedRecordings;
        view.clips = listing;
        view.unverifiedRecordings = false;
        view.recordingsListed = true;
        // The note that the recordings could not be checked goes with the unchecked chips: the list is drawn again.
        if (wasUnverified) {
            this.paintHistory(false);
            return;
        }
        for (const item of Array.from(this.list.querySelectorAll<HTMLElement>(".history-item"))) {
            const row = this.shells.get(item)?.row;
            if (row === undefined || typeof row.audio !== "string") continue;
            const was = before.get(row.audio);
            const now = listing.get(row.audio);
            if (sameClip(was, now)) continue;
            const old = item.querySelector<HTMLElement>(".history-row-meta > .recording-chip");
            if (old !== null) {
                this.chips.forget(row.audio, old);
                old.remove();
            }
            const shell = this.shells.get(item);
            if (now !== undefined && shell !== undefined) item.querySelector(".history-time")?.after(this.chipFor(now, shell));
        }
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

    /** Paints the list anew; when a deletion took the row that had the focus, the
     *  focus goes to a neighbour's control. */
    paintHistory(fresh: boolean): void {
        this.paintHistoryNow(fresh);
        const gone = this.focusAfterDelete;
        if (gone !== null && this.drawnRow(gone.id) === null) {
            this.focusAfterDelete = null;
            this.focusNeighbour(gone.neighbours);
        }
    }

    private paintHistoryNow(fresh: boolean): void {
        const view = this.lastHistoryView;
        if (view === null) return;
        const scrollTop = fresh ? this.list.scrollTop : Number.NaN;
        const anchor = this.visibleAnchor();
        this.cancelPendingConfirm();
        this.hooks.beforeRepaint?.();

        const entries = view.entries;
        this.renderedEntryCount = entries.length;
        this.renderedHiddenBySearch = false;
        this.chips.clear();
        this.parkFocusBeforeRepaint();
        this.historyRepainting = true;
        this.list.replaceChildren();
        this.list.removeAttribute("aria-busy");
        this.historyRepainting = false;
        // The rows drawn give their shells to the rows drawn next: a search repaints at each pause in
        // the typing, and each repaint made every row's elements anew.
        for (const nodes of this.historyWindow?.drawn ?? []) for (const node of nodes) this.keepShell(node);
        const selecting = this.hooks.selecting();
        this.list.classList.toggle("is-selecting", selecting);
        this.paintSaidTyped();

        this.paintMeta();

        if (entries.length === 0) {
            this.list.appendChild(this.item("history-empty", EMPTY_HISTORY));
            if (this.count !== null) this.count.textContent = "";
            if (this.player !== null) stopIfNotRendered(this.player, this.chips);
            this.shownRows = { units: [], entries, ids: [] };
            this.historyWindow = null;
            return;
        }

        // While the failure card says it, the failure is said there alone.
        const subject = view.notice?.on_card === true ? null : deliveryNoticeSubject(view.notice, entries);
        if (subject !== null && view.notice !== null) this.list.appendChild(this.renderDeliveryNotice(view.notice, subject));
        if (view.unverifiedRecordings && entries.some((e) => typeof e.audio === "string")) {
            this.list.appendChild(this.item("history-notice", UNVERIFIED_NOTE));
        }

        const query = this.search?.value ?? "";
        const searching = isSearching(query);
        // What follows the rows alone is made once per answer: each search of it, and each repaint
        // without one, reuses it, so a keystroke allocates over the rows it keeps, not over every row.
        if (this.unitsOf?.entries !== entries) {
            const units = renderUnits(entries.map((e) => e.session));
            this.unitsOf = { entries, units, times: entries.map((e) => e.timestamp_ms), all: filterUnits(units, () => true) };
        }
        const { units, times, all } = this.unitsOf;
        const matches = searching ? withGroupNameMatches(units, entries, query, historyHits(entries, query)) : new Set<number>();
        const kept = searching ? filterUnits(units, (i) => matches.has(i)) : all;
        // Newest unit first, each with the day header drawn above it (the units given, in the other order).
        const dayed = withDayHeaders(kept, times, this.timers.now()) as Array<{ unit: SearchUnit; header: string | null }>;
        this.shownRows = { units: dayed, entries, ids: null };

        const queryChanged = query !== this.historyBudgetQuery;
        if (queryChanged) {
            this.historyBudgetQuery = query;
            this.historyRowBudget = HISTORY_WINDOW_ROWS;
            this.historyPinnedRow = null;
            this.list.scrollTop = 0;
        } else this.historyRowBudget = budgetForRepaint(this.historyRowBudget, fresh, scrollTop);
        // New data seen from the top starts the window again; anything else keeps the view where it was.
        const reset = queryChanged || (fresh && nearTop(scrollTop));

        const sizes = dayed.map((d) => d.unit.members.length);
        const unitOf = (id: string): number | null => unitOfRow(dayed, entries.findIndex((e) => e.id === id));
        if (this.historyPinnedRow !== null && unitOf(this.historyPinnedRow) === null) this.historyPinnedRow = null;
        // A clip plays on while its row scrolls out of the window; it stops when the row leaves the list.
        const playing = this.player?.current_state();
        const shownClips = new Set<string>();
        if (playing !== undefined && playing.kind !== "idle") {
            for (const { unit } of dayed) for (const i of unit.members) if (typeof entries[i].audio === "string") shownClips.add(entries[i].audio as string);
        }

        const rowsBefore = new Int32Array(sizes.length + 1);
        for (let u = 0; u < sizes.length; u += 1) rowsBefore[u + 1] = rowsBefore[u] + sizes[u];
        const top = this.spacer();
        const bottom = this.spacer();
        this.list.append(top, bottom);
        top.remove();
        this.historyWindow = {
            sizes,
            entries,
            units: dayed,
            rowsBefore,
            heights: new UnitHeights(sizes, this.rowEstimate),
            first: 0,
            painted: 0,
            drawn: [],
            top,
            bottom,
            topPx: 0,
            bottomPx: 0,
            carried: null,
            unmeasured: null,
            lastViewTop: 0,
        };
        this.matches = matches;
        const pinned = this.historyPinnedRow === null ? null : unitOf(this.historyPinnedRow);
        const anchorUnit = anchor === null ? null : unitOf(anchor.id);
        if (pinned !== null) {
            // A row shown from the notice keeps the top drawn too when the two are near: the next dictation lands there.
            this.drawWindow(...windowAround(sizes, pinned, this.windowRows(), 2 * HISTORY_WINDOW_ROWS));
        } else if (anchorUnit !== null && !reset) {
            this.drawWindow(...windowAround(sizes, anchorUnit, this.windowRows(), HISTORY_WINDOW_STEP));
        } else {
            // From the top, what shows first: the rows of the view and its margin are drawn now, the
            // stretch a scroll looks ahead to once that frame is on screen (laying those out first
            // held the rows back for as long again).
            const rows = this.windowRows();
            const shown = Math.min(rows, this.viewRows());
            this.drawWindow(0, unitsToPaint(sizes, shown));
            if (shown < rows) this.drawLookaheadAfterFrame(this.historyWindow);
        }
        if (anchor !== null && !reset) this.putBack(anchor);

        if (searching && kept.length === 0) this.list.appendChild(this.noMatchesItem(query));
        if (this.count !== null) this.count.textContent = searching ? countLabel(kept.length, DICTATIONS) : "";
        const shownRows = rowsBefore[sizes.length];
        this.renderedHiddenBySearch = searching && shownRows < entries.length;
        if (this.player !== null) stopIfNotRendered(this.player, { has: (clipId) => shownClips.has(clipId) });
    }

    private unitsOf: { entries: HistoryEntry[]; units: ReturnType<typeof renderUnits>; times: number[]; all: SearchUnit[] } | null = null;
    /** The rows the search keeps; their ranges are found as they are drawn. */
    private matches = new Set<number>();
    /** The per-row height the last window measured, the first guess of the next. */
    private rowEstimate = HISTORY_ROW_ESTIMATE_PX;
    /** A control whose row left the window while it had the focus, given it back when the row returns. */
    private parkedFocus: { key: string; index: number } | null = null;

    /** Rows the window holds: those that fill the view, the stretch scrolling looks ahead to and the margin
     *  behind, at a row's usual height, within the budget. It depends on the window's size alone, so the
     *  document holds as many rows at the end of a long scroll as at first paint. Without layout, the budget. */
    private windowRows(): number {
        // The list, emptied for a repaint, is as tall as nothing: the page and the window say how much shows.
        const view = this.doc.defaultView?.innerHeight ?? 0;
        if (this.page.clientHeight === 0 || !(view > 0)) return this.historyRowBudget;
        const px = view + HISTORY_WINDOW_LOOKAHEAD_PX + HISTORY_WINDOW_MARGIN_PX;
        return Math.min(this.historyRowBudget, Math.max(2 * HISTORY_WINDOW_STEP, Math.ceil(px / HISTORY_ROW_ESTIMATE_PX)));
    }

    /** Rows that fill the view and the margin below it, at a row's usual height; the budget without layout. */
    private viewRows(): number {
        const view = this.doc.defaultView?.innerHeight ?? 0;
        if (this.page.clientHeight === 0 || !(view > 0)) return this.historyRowBudget;
        return Math.ceil((view + HISTORY_WINDOW_MARGIN_PX) / HISTORY_ROW_ESTIMATE_PX);
    }

    /** Once the next frame is on screen, draws the rest of the window below the rows it shows,
     *  unless the window was drawn anew or scrolled from the top meanwhile. */
    /** The units below the window that reach from `reach` (where the drawn stretch ends) to `target`,
     *  at their known or estimated heights: the first unit not needed, and where the last one ends. */
    private unitsBelow(win: HistoryWindow, reach: number, target: number): { until: number; reach: number } {
        let until = win.painted;
        for (; until < win.sizes.length && reach < target; until += 1) reach += win.heights.of(until);
        return { until, reach };
    }

    private drawLookaheadAfterFrame(win: HistoryWindow | null): void {
        const frames = this.doc.defaultView;
        if (win === null || frames === null || typeof frames.requestAnimationFrame !== "function") return;
        // The frame after the next one begins once the next is drawn; the rows come in a task of their own.
        // As far below the view as a scroll down holds the window: the lookahead and the margin it keeps
        // behind, so the document holds as many rows at first paint as while scrolling.
        const drawLookahead = (): void => {
            if (this.historyWindow !== win || win.first !== 0 || !this.laidOut()) return;
            const target = this.list.scrollTop + this.list.clientHeight + HISTORY_WINDOW_LOOKAHEAD_PX + HISTORY_WINDOW_MARGIN_PX;
            const { until } = this.unitsBelow(win, this.contentTop(win.bottom), target);
            const room = this.historyRowBudget - rowsIn(win.sizes, win.first, win.painted);
            if (until === win.painted || room <= 0) return;
            this.appendUnits(room, until);
            this.paintSpacers();
        };
        frames.requestAnimationFrame(() => frames.requestAnimationFrame(() => this.timers.setTimeout(drawLookahead, 0)));
    }

    /** The header's count against the limit the Storage controls show. */
    paintMeta(): void {
        if (this.meta === null) return;
        const sizeField = this.doc.getElementById("history-size") as HTMLInputElement | null;
        const bound = sizeField !== null && Number.isFinite(sizeField.valueAsNumber) ? sizeField.valueAsNumber : 200;
        const unlimited = (this.doc.getElementById("history-unlimited") as HTMLInputElement | null)?.checked === true;
        this.meta.textContent = historyMetaText(this.lastHistoryView?.entries.length ?? 0, bound, unlimited);
    }

    // ---- the window over the list ------------------------------------------------
    //
    // Only a stretch of whole units is in the document: a spacer above stands for
    // the units before it and one below for those after, at their measured
    // heights (estimated until drawn once). Scrolling slides the stretch; the rows
    // that leave are dropped, so the document holds the rows of the view and its margins (at most
    // HISTORY_WINDOW_ROWS) however long History is.

    private spacer(): HTMLLIElement {
        const li = this.doc.createElement("li");
        li.className = "history-spacer";
        li.setAttribute("aria-hidden", "true");
        li.setAttribute("role", "presentation");
        return li;
    }

    /** Whether the list is laid out: a hidden page, or a document without layout, measures nothing. */
    private laidOut(): boolean {
        // Asked once per slide of the window: read after the slide's first change, it would lay the page out.
        if (this.slideLaidOut) return true;
        return this.list.clientHeight > 0;
    }

    /** The day header carried over a window that starts inside a day. */
    private carriedHeader: HTMLLIElement | null = null;

    /** Set while a slide of the window runs on a list known to be laid out. */
    private slideLaidOut = false;

    /** Where the drawn units start, as one slide reads them; kept for the next slide. */
    private slideTops = new Float64Array(64);

    /** Where a node sits in the list's content, from its top. */
    private contentTop(node: Element): number {
        return node.getBoundingClientRect().top - this.list.getBoundingClientRect().top + this.list.scrollTop;
    }

    /** The first drawn row at or below the top of the view, and how far below the top it sits.
     *  Units are in order down the list, so the unit at the top is found by halving. */
    private visibleAnchor(): { id: string; offset: number } | null {
        const win = this.historyWindow;
        if (!this.laidOut() || win === null || win.drawn.length === 0) return null;
        const view = this.list.getBoundingClientRect();
        let lo = 0;
        let hi = win.drawn.length - 1;
        while (lo < hi) {
            const mid = (lo + hi + 1) >> 1;
            if (this.refNode(win, win.first + mid).getBoundingClientRect().top <= view.top) lo = mid;
            else hi = mid - 1;
        }
        for (let i = lo; i < win.drawn.length; i += 1) {
            for (const item of win.drawn[i]) {
                if (item.dataset.entryId === undefined) continue;
                const box = item.getBoundingClientRect();
                if (box.bottom > view.top + 1) return { id: item.dataset.entryId, offset: box.top - view.top };
            }
        }
        return null;
    }

    /** Scrolls so the anchor row sits where it sat before. */
    private putBack(anchor: { id: string; offset: number }): void {
        const row = this.laidOut() ? this.drawnRow(anchor.id) : null;
        if (row === null) return;
        const delta = row.getBoundingClientRect().top - this.list.getBoundingClientRect().top - anchor.offset;
        if (Math.abs(delta) >= 0.5) this.list.scrollTop += delta;
    }

    private paintSpacers(): void {
        const win = this.historyWindow;
        if (win === null) return;
        win.topPx = win.first === 0 ? 0 : Math.max(0, win.topPx);
        win.bottomPx = win.painted >= win.sizes.length ? 0 : Math.max(0, win.bottomPx);
        // Fractions kept: a rounded spacer would move the rows under the view by a part of a pixel each slide.
        win.top.style.height = `${win.topPx}px`;
        win.bottom.style.height = `${win.bottomPx}px`;
        if (win.first > 0 && !win.top.isConnected) win.bottom.parentNode?.insertBefore(win.top, win.carried ?? win.drawn[0]?.[0] ?? win.bottom);
        if (win.first === 0 && win.top.isConnected) win.top.remove();
    }

    /** The nodes of one unit, drawn by the same painter however the unit comes into the window. */
    private unitNodes(win: HistoryWindow, u: number, view: HistoryView): HTMLElement[] {
        const nodes = this.paintUnit(win.units[u], view);
        const setSize = String(win.rowsBefore[win.sizes.length]);
        let place = win.rowsBefore[u];
        for (const node of nodes) {
            if (!node.classList.contains("history-item")) continue;
            place += 1;
            const at = String(place);
            if (node.getAttribute("aria-setsize") !== setSize) node.setAttribute("aria-setsize", setSize);
            if (node.getAttribute("aria-posinset") !== at) node.setAttribute("aria-posinset", at);
        }
        return nodes;
    }

    // Day headers stick to the top of the list, so where one sits says nothing of
    // the layout: a unit is placed by its first node that is not a header, and its
    // height runs to the next unit's (so it holds the next unit's header).

    private refNode(win: HistoryWindow, u: number): HTMLElement {
        const nodes = win.drawn[u - win.first];
        for (const node of nodes) if (!node.classList.contains("history-day-header")) return node;
        return nodes[nodes.length - 1];
    }

    private refTop(win: HistoryWindow, u: number): number {
        return this.contentTop(this.refNode(win, u));
    }

    /** The day header above the window's first unit: its own, or the one carried over it. */
    private leadHeight(win: HistoryWindow): number {
        if (!this.laidOut() || win.drawn.length === 0) return 0;
        const lead = win.carried ?? (win.units[win.first].header !== null ? win.drawn[0][0] : null);
        return lead === null ? 0 : lead.getBoundingClientRect().height;
    }

    /** Draws units [first, end) in place of whatever the window held. */
    private drawWindow(first: number, end: number): void {
        const win = this.historyWindow;
        const view = this.lastHistoryView;
        if (win === null || view === null) return;
        win.unmeasured = null;
        for (let u = win.painted - 1; u >= win.first; u -= 1) this.dropUnit(win, u);
        win.carried?.remove();
        win.carried = null;
        win.drawn = [];
        win.first = first;
        win.painted = first;
        this.appendUnits(end - first === 0 ? 0 : rowsIn(win.sizes, first, end), end);
        win.topPx = win.heights.sum(0, first) - this.leadHeight(win);
        win.bottomPx = win.heights.sum(win.painted, win.sizes.length);
        this.paintSpacers();
    }

    /** Draws units below the window until `rows` more rows are drawn (or unit `until` is reached).
     *  With `endBefore` (where the stretch ended, read before this frame changed anything), the new
     *  units take their estimated heights and are measured in the next slide, from the layout the
     *  frame that shows them makes: a scroll frame then reads no layout it dirtied. */
    private appendUnits(rows: number, until: number = Number.POSITIVE_INFINITY, endBefore: number | null = null): void {
        const win = this.historyWindow;
        const view = this.lastHistoryView;
        if (win === null || view === null) return;
        if (endBefore === null) this.measureSlid(win);
        const start = win.painted;
        const fragment = this.doc.createDocumentFragment();
        let added = 0;
        while (win.painted < win.sizes.length && win.painted < until && (added < rows || win.painted === start)) {
            const nodes = this.unitNodes(win, win.painted, view);
            fragment.append(...nodes);
            win.drawn.push(nodes);
            added += win.sizes[win.painted];
            win.painted += 1;
        }
        if (win.painted === start) return;
        if (endBefore !== null && start > win.first) {
            win.bottom.parentNode?.insertBefore(fragment, win.bottom);
            const estimate = win.heights.sum(start, win.painted);
            win.bottomPx -= estimate;
            win.unmeasured = { from: start - 1, to: win.painted, endBefore, estimate };
            this.regainFocus(win, start, win.painted);
            return;
        }
        const before = this.laidOut() ? this.contentTop(win.bottom) : 0;
        win.bottom.parentNode?.insertBefore(fragment, win.bottom);
        if (start === win.first) this.carryHeader(win);
        this.measure(win, Math.max(win.first, start - 1), win.painted);
        if (this.laidOut()) win.bottomPx -= this.contentTop(win.bottom) - before;
        this.regainFocus(win, start, win.painted);
    }

    /** Measures the units the last slide drew at estimated heights, and gives the spacer below what
     *  the estimate got wrong. Read in the next slide, before it changes anything, the layout is the
     *  one its frame drew; the units are below the view, so the view does not move. */
    private measureSlid(win: HistoryWindow): void {
        const slid = win.unmeasured;
        win.unmeasured = null;
        if (slid === null || !this.laidOut()) return;
        const from = Math.max(win.first, slid.from);
        const to = Math.min(win.painted, slid.to);
        if (from < to) this.measure(win, from, to);
        if (slid.to === win.painted) win.bottomPx -= this.contentTop(win.bottom) - slid.endBefore - slid.estimate;
    }

    /** Draws units [first, the window's first) above it; the drawn rows stay where they are. With
     *  `known`, every unit drawn was measured before: the spacer above shrinks by their heights and
     *  no layout is read. */
    private prependUnits(first: number, known: boolean): void {
        const win = this.historyWindow;
        const view = this.lastHistoryView;
        if (win === null || view === null || win.first === 0 || first >= win.first) return;
        const end = win.first;
        const fragment = this.doc.createDocumentFragment();
        const drawn: HTMLElement[][] = [];
        for (let u = first; u < end; u += 1) {
            const nodes = this.unitNodes(win, u, view);
            fragment.append(...nodes);
            drawn.push(nodes);
        }
        const oldRef = this.laidOut() && !known ? this.refTop(win, end) : 0;
        win.carried?.remove();
        win.carried = null;
        const firstNode = win.drawn[0]?.[0] ?? win.bottom;
        firstNode.parentNode?.insertBefore(fragment, firstNode);
        win.drawn = [...drawn, ...win.drawn];
        win.first = first;
        this.carryHeader(win);
        if (known) win.topPx -= win.heights.sum(first, end);
        else {
            this.measure(win, first, end);
            if (this.laidOut()) win.topPx -= this.refTop(win, end) - oldRef;
        }
        this.regainFocus(win, first, end);
    }

    /** The day header of a window that starts inside a day, so the sticky header still says which day it is. */
    private carryHeader(win: HistoryWindow): void {
        win.carried?.remove();
        win.carried = null;
        if (win.first >= win.painted || win.units[win.first].header !== null) return;
        let u = win.first;
        while (u > 0 && win.units[u].header === null) u -= 1;
        const header = win.units[u].header;
        if (header === null) return;
        // One element carries the header for every slide of the window.
        this.carriedHeader ??= this.item("history-day-header", "");
        win.carried = this.carriedHeader;
        win.carried.setAttribute("aria-hidden", "true");
        if (win.carried.textContent !== header) win.carried.textContent = header;
        win.drawn[0][0].parentNode?.insertBefore(win.carried, win.drawn[0][0]);
    }

    private measure(win: HistoryWindow, from: number, to: number): void {
        if (!this.laidOut()) return;
        // Each unit's top is read once, against the list's place read once, and its height is the way
        // to the next one's.
        const origin = this.list.getBoundingClientRect().top - this.list.scrollTop;
        const at = (u: number): number => (u < win.painted ? this.refNode(win, u) : win.bottom).getBoundingClientRect().top - origin;
        let top = at(from);
        for (let u = from; u < to; u += 1) {
            const next = at(u + 1);
            win.heights.measure(u, next - top);
            top = next;
        }
        this.rowEstimate = win.heights.perRow();
    }

    /** Takes one unit out of the document, with what the page holds of its rows. */
    private dropUnit(win: HistoryWindow, u: number): void {
        const nodes = win.drawn[u - win.first];
        const view = this.lastHistoryView;
        if (nodes === undefined || view === null) return;
        const active = this.doc.activeElement;
        for (const node of nodes) {
            if (active !== null && node.contains(active)) this.parkFocus(node, active);
            if (this.armedButton !== null && node.contains(this.armedButton)) this.cancelPendingConfirm();
            node.remove();
        }
        const unit = win.units[u].unit;
        for (const index of unit.members) {
            const row = view.entries[index];
            this.forgetKey(`row:${row.id}`);
            forgetComparison(row.id);
        }
        // A row's chip is its shell's, shown for the row the shell shows.
        for (const node of nodes) {
            const shell = this.shells.get(node);
            if (shell !== undefined && shell.chip !== null && typeof shell.row.audio === "string") this.chips.forget(shell.row.audio, shell.chip);
        }
        if (unit.grouped) this.forgetKey(`group:${view.entries[unit.start].id}`);
        // Only once the chips were found through them are the rows' shells kept for the next rows.
        for (const node of nodes) this.keepShell(node);
    }

    private forgetKey(key: string): void {
        this.ai.forget(key);
        this.hooks.forget?.(key);
    }

    /** A dictation that lands repaints the whole list: a row's control that had the focus gets it back
     *  when its row is drawn again, instead of the focus falling to the window. A text field being
     *  edited is left to its editor, which carries its text and focus over the repaint itself. */
    private parkFocusBeforeRepaint(): void {
        const active = this.doc.activeElement;
        if (active === null || active === this.list || !this.list.contains(active)) return;
        if (active.tagName === "TEXTAREA" || (active.tagName === "INPUT" && (active as HTMLInputElement).type === "text")) return;
        let node: Element | null = active;
        while (node !== null && node.parentElement !== this.list) node = node.parentElement;
        if (node !== null) this.parkFocus(node as HTMLElement, active);
    }

    private parkFocus(node: HTMLElement, active: Element): void {
        const key = node.dataset.entryId ?? node.dataset.unitKey;
        if (key === undefined) return;
        const focusable = Array.from(node.querySelectorAll("button, input, [tabindex], a[href]"));
        this.parkedFocus = { key, index: node === active ? -1 : focusable.indexOf(active) };
        if (!this.list.hasAttribute("tabindex")) this.list.setAttribute("tabindex", "-1");
        this.list.focus({ preventScroll: true });
    }

    private regainFocus(win: HistoryWindow, from: number, to: number): void {
        const parked = this.parkedFocus;
        if (parked === null) return;
        if (this.doc.activeElement !== this.list) {
            this.parkedFocus = null;
            return;
        }
        for (let u = from; u < to; u += 1) {
            for (const node of win.drawn[u - win.first]) {
                if ((node.dataset.entryId ?? node.dataset.unitKey) !== parked.key) continue;
                const target = parked.index < 0 ? node : Array.from(node.querySelectorAll<HTMLElement>("button, input, [tabindex], a[href]"))[parked.index];
                if (target === undefined) return;
                this.parkedFocus = null;
                target.focus({ preventScroll: true });
                return;
            }
        }
    }

    /** Draws more units below those drawn until at least `rows` rows are drawn in the window. */
    extendHistoryWindow(rows: number): void {
        const win = this.historyWindow;
        if (win === null) return;
        const drawn = rowsIn(win.sizes, win.first, win.painted);
        if (drawn < rows) this.appendUnits(rows - drawn);
        this.paintSpacers();
    }

    revealHistoryRow(rowId: string): boolean {
        const win = this.historyWindow;
        if (win === null) return false;
        const unit = unitOfRow(win.units, win.entries.findIndex((e) => e.id === rowId));
        if (unit === null) return false;
        if (unit < win.first || unit >= win.painted) this.drawWindow(...windowAround(win.sizes, unit, this.windowRows(), HISTORY_WINDOW_STEP));
        return true;
    }

    private onScroll(): void {
        const win = this.historyWindow;
        if (this.historyPinnedRow !== null && nearTop(this.list.scrollTop)) this.historyPinnedRow = null;
        if (win === null || win.drawn.length === 0 || !this.laidOut()) return;
        this.slideLaidOut = true;
        try {
            this.slideWindow(win);
        } finally {
            this.slideLaidOut = false;
        }
    }

    /** Keeps the drawn stretch around the view: a jump draws the window anew where the view landed;
     *  nearing an edge draws a step there and drops what lies beyond the margin at the other.
     *  Everything the slide needs of the layout is read first, from the frame last drawn; what it
     *  then changes is laid out once, by the frame that shows it. */
    private slideWindow(win: HistoryWindow): void {
        const viewTop = this.list.scrollTop;
        const viewBottom = viewTop + this.list.clientHeight;
        const down = viewTop >= win.lastViewTop;
        win.lastViewTop = viewTop;
        this.measureSlid(win);
        const origin = this.list.getBoundingClientRect().top - viewTop;
        const at = (node: Element): number => node.getBoundingClientRect().top - origin;
        // Each unit's place is read only when the slide needs it: at every frame of a fling, reading
        // every drawn unit's box made some fifty boxes for the collector, most of them never looked at.
        const count = win.painted - win.first;
        if (this.slideTops.length < count) this.slideTops = new Float64Array(Math.max(count, 2 * this.slideTops.length));
        const tops = this.slideTops;
        tops.fill(Number.NaN, 0, count);
        const ref = (k: number): number => {
            let top = tops[k];
            if (Number.isNaN(top)) {
                top = at(this.refNode(win, win.first + k));
                tops[k] = top;
            }
            return top;
        };
        const end = at(win.bottom);
        const lead = this.leadHeight(win);
        const span = this.list.clientHeight + HISTORY_WINDOW_LOOKAHEAD_PX + HISTORY_WINDOW_MARGIN_PX;
        const drawnTop = ref(0) - lead;
        const margin = HISTORY_WINDOW_MARGIN_PX;
        if (viewBottom < drawnTop - margin || viewTop > end + margin) {
            const unit = win.heights.unitAt(viewTop - (drawnTop - win.topPx));
            this.drawWindow(...windowAround(win.sizes, unit, HISTORY_JUMP_ROWS, HISTORY_WINDOW_STEP / 2));
            // Estimates below the new stretch may have moved the end: keep the view where it was asked to be.
            if (Math.abs(this.list.scrollTop - viewTop) >= 1) this.list.scrollTop = viewTop;
            return;
        }
        // The window looks ahead the way the view moves and keeps a margin behind. Each slide draws the
        // units that come within the lookahead at their known or estimated heights, so a frame draws
        // what enters the window and no more. Looking ahead both ways at once, a window of its size
        // would draw a step at one edge, drop it at the other, and draw it again the next frame.
        const ahead = HISTORY_WINDOW_LOOKAHEAD_PX;
        const below = win.painted < win.sizes.length && end < viewBottom + (down ? ahead : 0);
        const above = !below && win.first > 0 && drawnTop > viewTop - (down ? 0 : ahead);
        if (!below && !above) return;
        const reads: SlideReads = { viewTop, viewBottom, ref, count, end, lead, span };
        if (below) {
            // What the cut above may look at is read before the rows below change the layout: the units
            // above the margin behind the view, and the first one within it.
            for (let k = 0; k < count && ref(k) < viewTop - HISTORY_WINDOW_MARGIN_PX; k += 1);
            const { until, reach } = this.unitsBelow(win, end, viewBottom + ahead);
            // Rows added below and dropped above leave the view where it is: the spacer above takes the
            // dropped rows' height, read before they went.
            this.appendUnits(Number.POSITIVE_INFINITY, until, end);
            this.trimWindow(win, reads, "below", reach - end);
            this.paintSpacers();
            return;
        }
        let from = win.first;
        for (let reach = drawnTop; from > 0 && reach > viewTop - ahead; from -= 1) reach -= win.heights.of(from - 1);
        // Rows drawn above at heights measured before keep the view still by those heights alone;
        // others are laid out at once, and the view is put back.
        let known = true;
        for (let u = from; u < win.first; u += 1) known &&= win.heights.measured(u);
        const anchor = known ? null : this.visibleAnchor();
        this.trimWindow(win, reads, "above", win.heights.sum(from, win.first));
        this.prependUnits(from, known);
        this.paintSpacers();
        if (anchor !== null) this.putBack(anchor);
    }

    /** Drops whole units beyond the margin on the side away from where the window grows, while it stays
     *  as tall as its span, from positions read before the slide changed anything. */
    private trimWindow(win: HistoryWindow, reads: SlideReads, grew: "above" | "below", comingPx: number): void {
        const { viewTop, viewBottom, ref, count, end, lead, span } = reads;
        const margin = HISTORY_WINDOW_MARGIN_PX;
        // The units the reads saw are [first, first + count); the units coming are beside them.
        const seen = win.first;
        if (count < 2) return;
        const start = ref(0) - lead;
        // The window keeps its height whatever lies ahead: near the list's end the rows behind make it up,
        // so the document holds as many rows at the end of a scroll as at its first paint.
        const bottom = end + (grew === "below" ? comingPx : 0);
        const top = start - (grew === "above" ? comingPx : 0);
        let above = 0;
        // Only the far side is cut: the rows just drawn ahead stay until the view has passed them.
        while (grew === "below" && above + 1 < count && ref(above + 1) < viewTop - margin && bottom - (ref(above + 1) - lead) >= span) above += 1;
        let below = 0;
        while (
            grew === "above" &&
            count - below - 1 > above &&
            ref(count - below - 1) - lead > viewBottom + margin &&
            ref(count - below - 1) - lead - top >= span
        )
            below += 1;
        const pinned = this.historyPinnedRow;
        const unpinIf = (u: number): void => {
            if (pinned !== null && win.units[u].unit.members.some((i) => win.entries[i].id === pinned)) this.historyPinnedRow = null;
        };
        if (below > 0) {
            // What goes below starts at the header of its first unit, when it has one.
            const firstGone = seen + count - below;
            const cut = ref(count - below) - (win.units[firstGone].header !== null ? lead : 0);
            for (let k = 0; k < below; k += 1) {
                unpinIf(win.painted - 1);
                this.dropUnit(win, win.painted - 1);
                win.drawn.pop();
                win.painted -= 1;
            }
            win.bottomPx += end - cut;
        }
        if (above === 0) return;
        for (let k = 0; k < above; k += 1) {
            unpinIf(win.first);
            this.dropUnit(win, win.first);
            win.drawn.shift();
            win.first += 1;
        }
        this.carryHeader(win);
        // Every day header is as tall as another; the new first unit keeps its place.
        win.topPx += ref(above) - lead - start;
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
        } else if (this.historyWindow !== null && (this.historyWindow.first > 0 || this.historyWindow.painted > unitsToPaint(this.historyWindow.sizes, this.windowRows()))) {
            this.list.scrollTop = 0;
            this.paintHistory(false);
        }
    }

    private paintUnit(dayed: { unit: SearchUnit; header: string | null }, view: HistoryView): HTMLElement[] {
        const { unit, header } = dayed;
        const nodes: HTMLElement[] = [];
        if (header !== null) nodes.push(this.item("history-day-header", header));
        const searching = isSearching(this.search?.value ?? "");
        if (unit.grouped) {
            const label = this.item("history-group-label", "");
            label.dataset.unitKey = `group:${view.entries[unit.start].id}`;
            const words = this.doc.createElement("span");
            words.className = "history-group-count";
            words.textContent = searching ? searchGroupLabel(unit.members.length, unit.total) : groupLabel(unit.total);
            label.appendChild(words);
            this.groupActions(view, unit, label);
            nodes.push(label);
        }
        const last = view.entries.length - 1;
        unit.members.forEach((index, n) => {
            const row = view.entries[index];
            const hits = searching && this.matches.has(index) ? rowHits(row, this.search?.value ?? "") : null;
            const item = this.renderHistoryItem(row, view, index === last, hits, unit.grouped);
            if (unit.grouped) {
                item.classList.add("in-group");
                if (n === unit.members.length - 1) item.classList.add("group-last");
            }
            nodes.push(item);
        });
        return nodes;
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

    /** A row's shell out of the spare ones, or a new one. */
    private takeShell(row: HistoryEntry): RowShell {
        const shell = this.spareRows.pop();
        if (shell === undefined) return this.makeShell(row);
        shell.row = row;
        return shell;
    }

    /** The elements every row has, with handlers that act on the row the shell shows when they run. */
    private makeShell(row: HistoryEntry): RowShell {
        const doc = this.doc;
        const li = doc.createElement("li");
        const main = doc.createElement("div");
        const text = doc.createElement("p");
        const meta = doc.createElement("div");
        const glyph = doc.createElement("span");
        const time = doc.createElement("span");
        const cluster = doc.createElement("div");
        const divider = doc.createElement("span");
        divider.className = "history-actions-divider";
        divider.setAttribute("aria-hidden", "true");
        // The full date is read only when someone points at the time.
        const fullDate = (): void => {
            if (time.hasAttribute("title")) return;
            const full = formatFullDate(shell.row.timestamp_ms);
            if (full !== "") time.title = full;
        };
        time.addEventListener("mouseenter", fullDate);
        time.addEventListener("focus", fullDate);
        const copy = this.historyRowButton("history-copy", "Copy this transcription", "copy", async () => {
            const shown = shell.row;
            const ok = await this.copyToClipboard(shown.text, li);
            if (ok) {
                const notice = this.lastHistoryView?.notice ?? null;
                if (notice !== null && notice.row === shown.id) await this.handleNotice(shown.id);
            }
        });
        const del = this.historyRowButton("history-delete", "", "bin", (button) => {
            const id = shell.row.id;
            if (!TONE_LOOK[rowTone(shell.row)].confirmsDelete) {
                this.cancelPendingConfirm();
                void this.deleteHistoryEntry(id, li);
            } else this.confirmThen(`entry:${id}`, button, "Delete?", () => void this.deleteHistoryEntry(id, li));
        });
        const shell: RowShell = {
            li,
            main,
            text,
            meta,
            glyph,
            time,
            cluster,
            copy,
            divider,
            del,
            row,
            flash: null,
            chip: null,
            clip: null,
            inGroup: false,
            word: null,
            prompt: null,
            parts: new Map(),
        };
        this.shells.set(li, shell);
        return shell;
    }

    /** Keeps a row's shell that left the window for the next row drawn, with nothing of its row left on it. */
    private keepShell(node: HTMLElement): void {
        const shell = this.shells.get(node);
        if (shell === undefined || this.spareRows.length >= HISTORY_WINDOW_ROWS) return;
        // A row whose deletion (or a save, or an export) is on its way keeps its element: the end speaks to it.
        if (node.querySelector(BUSY_BUTTON) !== null) return;
        // Only a button showing a word of the moment has anything to put back; the shell is asked once
        // a row per row a scroll passes, so the few such buttons are looked through, not the row's.
        if (this.taken.size > 0) for (const button of Array.from(this.taken)) if (node.contains(button)) this.restore(button);
        shell.clip = null;
        if (shell.flash !== null) this.timers.clearTimeout(shell.flash);
        shell.flash = null;
        this.spareRows.push(shell);
    }

    /** A part of the row element `item` shows: made once for the element and shown again for every row
     *  it shows, so scrolling makes no elements for it; made anew for an element that is not a row's. */
    rowPart<T extends HTMLElement>(item: HTMLElement, name: string, make: () => T): T {
        const shell = this.shells.get(item);
        if (shell === undefined) return make();
        let part = shell.parts.get(name) as T | undefined;
        if (part === undefined) {
            part = make();
            shell.parts.set(name, part);
        }
        return part;
    }

    /** The parts a row element keeps for the rows it shows, by name; null for an element that is not a row's. */
    rowParts(item: HTMLElement): Map<string, HTMLElement> | null {
        return this.shells.get(item)?.parts ?? null;
    }

    /** The row a row element shows now, for the handlers of its parts; null for other elements. */
    rowShownBy(item: HTMLElement): HistoryEntry | null {
        return this.shells.get(item)?.row ?? null;
    }

    renderHistoryItem(row: HistoryEntry, view: HistoryView, latest: boolean, hits: Range[] | null, inGroup: boolean): HTMLLIElement {
        const doc = this.doc;
        const tone = rowTone(row);
        const look = TONE_LOOK[tone];
        const shell = this.takeShell(row);
        shell.inGroup = inGroup;
        const { li, main, text, meta, glyph, time } = shell;
        // Whatever the shell's last row or the features put on it goes: every part is set again below.
        bare(li, ITEM_CLASS[tone], ROW_KEEPS);
        li.dataset.entryId = row.id;
        if (latest) {
            li.classList.add("is-latest");
            li.setAttribute("aria-current", "true");
        }
        const open = this.saidTypedOpen;
        if (open !== null && open.id === row.id && !this.hooks.selecting()) li.classList.add("is-current");

        bare(main, "history-main");
        bare(text, "history-text", TITLE_KEEPS);
        if (text.title !== row.text) text.title = row.text;
        if (this.hooks.fixes?.paintText(row, text, hits) === true) {
            // Painted with its marks.
        } else if (hits !== null && hits.length > 0) paintExcerpt(text, excerptAround(row.text, hits));
        else showText(text, row.text);
        main.replaceChildren(text);

        bare(meta, "history-row-meta");
        bare(glyph, "history-glyph", HIDDEN_KEEPS);
        if (!glyph.hasAttribute("aria-hidden")) glyph.setAttribute("aria-hidden", "true");
        showText(glyph, look.glyph);
        bare(time, "history-time");
        showText(time, formatTime(row.timestamp_ms));
        meta.replaceChildren(glyph, time);
        // Right after the time, which keeps one width, so the chips line up from row to row.
        if (typeof row.audio === "string") {
            const clip = view.clips.get(row.audio);
            if (clip !== undefined) meta.appendChild(this.chipFor(clip, shell));
            else if (view.unverifiedRecordings) meta.appendChild(renderUncheckedChip(doc));
        }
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
        const strip = this.hooks.fixes?.strip(row, li) ?? null;
        if (strip !== null) meta.appendChild(strip);
        const segments = rowComparison(row, this.historyHeard.get(row.id));
        if (segments !== null) {
            const isOpen = open !== null && open.id === row.id;
            // The element's one chip opens the row it shows when pressed.
            const chip =
                (shell.parts.get("changes") as HTMLButtonElement | undefined) ??
                this.rowPart(li, "changes", () => renderChangesChip(doc, 0, false, false, () => this.toggleSaidTyped(shell.row.id, shell.inGroup)));
            paintChangesChip(chip, changesIn(segments), isOpen, this.hooks.selecting());
            meta.appendChild(chip);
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
        li.replaceChildren();
        this.hooks.rowExtras(row, li);
        main.appendChild(meta);
        if (reasonLine !== null) main.appendChild(reasonLine);
        li.appendChild(main);
        const cluster = this.actionCluster(shell);
        li.appendChild(cluster);
        this.hooks.rowCluster?.(row, cluster, li);
        // A reply that comes once the row has left goes nowhere: the element may show another row by then.
        if (rowOffersPrompt(row)) this.ai.slot(`row:${row.id}`, (block) => {
            if (shell.row === row) li.appendChild(block);
        });
        return li;
    }

    // ---- With a prompt ------------------------------------------------------------

    private rowPromptButton(row: HistoryEntry, reuse: HTMLButtonElement | null): HTMLButtonElement {
        // The words are counted when asked, not for every row a scroll draws: splitting each text into
        // its words left more for the collector than anything else the row's cluster makes.
        const scope = {
            kind: "row" as const,
            ids: [row.id],
            get words(): number {
                return countWords(row.text);
            },
        };
        return this.ai.iconButton(`row:${row.id}`, scope, this.ai.rowLabel(), reuse);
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

    private actionCluster(shell: RowShell): HTMLElement {
        const { row, li, cluster } = shell;
        const look = TONE_LOOK[rowTone(row)];
        bare(cluster, "history-row-actions");
        cluster.replaceChildren();
        const fixes = this.hooks.fixes;
        const actions = rowActions(row);
        // The divider sets Delete apart from the buttons before it, when there are any.
        let beforeDelete = 0;
        for (let k = 0; k < actions.length; k += 1) if (actions[k] !== "delete" && drawsAction(actions[k], fixes)) beforeDelete += 1;
        for (let k = 0; k < actions.length; k += 1) {
            const action = actions[k];
            if (!drawsAction(action, fixes)) continue;
            if (action === "copy") {
                shell.word ??= createCopyFeedback(this.doc);
                const word = shell.word;
                bare(word, "copy-feedback", HIDDEN_KEEPS);
                if (!word.hasAttribute("aria-hidden")) word.setAttribute("aria-hidden", "true");
                if (word.firstChild !== null) word.textContent = "";
                cluster.append(word, shell.copy);
                const now = this.timers.now();
                this.recentCopy.replay(word, row.id, now, this.timers);
                const left = this.recentCopy.flashLeft(row.id, now, COPIED_FLASH_MS);
                if (left > 0) {
                    li.classList.add("history-just-copied");
                    shell.flash = this.timers.setTimeout(() => {
                        shell.flash = null;
                        li.classList.remove("history-just-copied");
                    }, left);
                }
            } else if (action === "make-rule") {
                if (fixes !== undefined) cluster.appendChild(fixes.makeRule(row, li));
            } else if (action === "prompt") {
                shell.prompt = this.rowPromptButton(row, shell.prompt);
                cluster.appendChild(shell.prompt);
            } else {
                if (beforeDelete > 0) cluster.appendChild(shell.divider);
                if (shell.del.title !== look.deleteName) shell.del.title = look.deleteName;
                if (shell.del.getAttribute("aria-label") !== look.deleteName) shell.del.setAttribute("aria-label", look.deleteName);
                cluster.appendChild(shell.del);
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
        // The element may show another row once the copy is done: the flash is for the row copied.
        if (ok && rowElement !== null && rowElement.dataset.entryId === key) {
            rowElement.classList.add("history-just-copied");
            this.timers.setTimeout(() => rowElement.classList.remove("history-just-copied"), COPIED_FLASH_MS);
        }
        return ok;
    }

    // ---- transient button states -------------------------------------------------

    private take(button: HTMLButtonElement): void {
        this.restore(button);
        this.taken.add(button);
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
        this.taken.delete(button);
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
        const hadFocus = rowElement.contains(this.doc.activeElement);
        const neighbours = this.neighbourIds(rowElement);
        const buttons = Array.from(rowElement.querySelectorAll<HTMLButtonElement>(".history-row-btn"));
        for (const b of buttons) b.disabled = true;
        let answer: unknown;
        try {
            answer = await invoke(CMD_DELETE_HISTORY_ENTRY, { id }, this.bridge);
        } catch {
            for (const b of buttons) b.disabled = false;
            this.focusAfterDelete = null;
            if (hadFocus) rowElement.querySelector<HTMLElement>(".history-delete")?.focus();
            this.warnings = { ...this.warnings, entryNotDeleted: NOT_REACHED };
            this.hooks.paintHint({ transcriptsOnDisk: null, entryNotDeleted: NOT_REACHED, recordingOnDisk: null });
            return;
        }
        // The paint that drops the row moves the focus (it may be one a later load makes).
        if (hadFocus) this.focusAfterDelete = { id, neighbours };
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

    /** Where the player stands in its clip, in milliseconds. */
    private sinkTime(): number {
        const sink = this.doc.getElementById("history-audio-sink") as HTMLAudioElement | null;
        return sink === null ? 0 : sink.currentTime * 1000;
    }

    /** The rows after a row, then those before it, nearest first. */
    private neighbourIds(rowElement: HTMLElement): string[] {
        const rows = Array.from(this.list.querySelectorAll<HTMLElement>(".history-item")).filter((r) => r.dataset.entryId !== undefined);
        const at = rows.indexOf(rowElement);
        if (at < 0) return [];
        return [...rows.slice(at + 1), ...rows.slice(0, at).reverse()].map((r) => r.dataset.entryId as string);
    }

    /** After a row went, the focus goes to the same control of the nearest row still drawn (or its
     *  first), and to the search field once no row is left; never to the page's body. */
    private focusNeighbour(ids: string[]): void {
        const active = this.doc.activeElement;
        if (active !== null && active !== this.doc.body && active !== this.list && active.isConnected) return;
        for (const id of ids) {
            const row = this.drawnRow(id);
            if (row === null) continue;
            const target = row.querySelector<HTMLElement>(".history-delete:not(:disabled)") ?? row.querySelector<HTMLElement>("button:not(:disabled)");
            if (target !== null) {
                target.focus();
                return;
            }
        }
        this.search?.focus();
    }

    /** The chip of a row's recording: the shell's own, shown again for this clip, once it has one. */
    private chipFor(clip: ClipInfo, shell: RowShell): HTMLElement {
        let chip = shell.chip;
        if (chip === null) {
            // The handlers act on the clip the chip shows when they run.
            const shown = (): string => shell.clip?.id ?? clip.id;
            chip = renderRecordingChip(this.doc, clip, this.player !== null, {
                play: () => this.player?.toggle(shown()),
                download: (button) => void this.exportRecording(shown(), button),
                delete: (button) => {
                    const id = shown();
                    this.confirmThen(`audio:${id}`, button, "Delete?", () => void this.deleteRecording(id, button));
                },
            });
            shell.chip = chip;
        } else showClip(chip, clip, this.player !== null);
        shell.clip = clip;
        this.chips.register(clip.id, chip);
        const state: PlaybackState = this.player?.current_state() ?? { kind: "idle" };
        if (state.kind !== "idle" && state.clipId === clip.id) paintRecordingChip(chip, clip.id, state, this.sinkTime());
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
        // A dictation is heard twice: the core says History changed when it files the row, then sends
        // the transcription itself. The first is enough; loading on both read the whole list twice and
        // repainted it in between, which also disarmed a "Delete?" the user had just pressed.
        for (const event of [EV_INJECT_ERROR, EV_HISTORY_CHANGED, EV_NOTICE] as const) {
            listen(event, () => void page.loadHistory(), bridge).catch(() => console.warn("[main] could not listen for History changes"));
        }
        listen(
            EV_RECORDING_SAVED,
            () => {
                void page.loadSavedRecordings();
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
    return { start: () => startLater(() => void initHistoryPage(doc), "history") };
}
