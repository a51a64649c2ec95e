// The main window's notes tab: the notes as cards, and the ways into the
// notes window, which is the only editor. The tab holds nothing the disk does
// not, so every listing simply replaces what it shows; its only writes are
// deletions and pins.

import { renderConfirmBar, renderResultStrip, bulkButton } from "../../widgets/bulk-bar.js";
import { shownSelectionState, toggleAllShown, type ResultText } from "../../base/selection.js";
import {
    type Bridge,
    CMD_DELETE_NOTE,
    CMD_GET_NOTES,
    CMD_OPEN_NOTES_DIR,
    CMD_OPEN_NOTES_WINDOW,
    CMD_SET_NOTE_PINNED,
    EV_NOTE_DELETED,
    EV_VAULT_LOADED,
    getBridge,
    invoke,
    listen,
} from "../../bridge/ipc.js";
import {
    ACTION_ID,
    disarmOnMovingOn,
    noteCopyActions,
    pinLabel,
    pinTitle,
    rejectionText,
    renderNoteActions,
    setActionName,
    type NoteAction,
} from "./actions.js";
import { fmtDatePart, fmtExact, fmtTimePart, listNotices, previewOf, sortedNotes, type Note } from "./list.js";
import { deleteLabel, deleteTitle } from "./rail.js";
import { ConfirmLatch } from "../../base/confirm-latch.js";
import { ZELMPAD_RELOAD_EVENT } from "../../base/notes-folder.js";
import { NOTES, bodyExcerpt, caseBlind, countLabel, foldPlain, holds, isSearching, noMatchesLabel, noteMatches } from "../../base/search.js";
import { bindSearchBox, paintExcerpt, paintMatched } from "../../widgets/search-box.js";
import { confirmNotesText, deleteOutcome, notesBarSummary, notesResultText, type NoteFailure } from "./select-words.js";
import { listingFacts } from "./read-failed.js";
import { startLater, startWaitingPagesAfterFrame } from "../shell/deferred-start.js";
import type { Page } from "../../base/page.js";
import { pageHidden, scrollingParent } from "../../base/list-window.js";
import { onPageShown } from "../shell/navigation.js";

const NBSP = "\u00a0";

/** The tab's name in the sidebar and in routes. */
const TAB = "zelmpad";
/** A card's height before any was measured. */
const CARD_ESTIMATE_PX = 88;
/** Cards drawn beyond the view on each side. */
const CARD_MARGIN = 12;
/** Cards drawn where nothing is laid out; also the most cards kept aside for the next window. */
const CARD_BUDGET = 200;

/**
 * A card's element and the parts that show its note. A card is made once and
 * shows one note after another: a card that leaves the window shows the next
 * note that comes into it, so scrolling makes no elements and leaves none
 * behind. Its handlers act on the note it shows when they run.
 */
interface Card {
    li: HTMLElement;
    title: HTMLElement;
    snippet: HTMLElement;
    buttons: Partial<Record<NoteAction, HTMLButtonElement>>;
    /** Each button with the id it carries before the card's place. */
    ids: [HTMLButtonElement, string][];
    foot: HTMLElement;
    date: HTMLElement;
    time: HTMLElement;
    /** Made the first time the card shows in select mode; in the card only while ticking. */
    box: HTMLInputElement | null;
    note: Note;
}

interface CardWindow {
    shown: Note[];
    query: string;
    /** The drawn cards are [first, end) of `shown`, each by its place. */
    first: number;
    end: number;
    drawn: Map<number, Card>;
    top: HTMLElement;
    bottom: HTMLElement;
}

/** The notes in the order the tab shows them and those a query keeps, with their ids; one
 *  reckoning serves every repaint until the notes or the query change. */
interface Order {
    notes: Note[];
    sorted: Note[];
    /** "" for all the notes, else "?" and the query folded. */
    key: string;
    shown: Note[];
    ids: string[];
}

type Spot =
    | null
    | { kind: "confirm"; ids: string[]; titles: string[]; hidden: number; busy: boolean }
    | { kind: "result"; text: ResultText; busy: boolean };

export interface LauncherOptions {
    doc?: Document;
    win?: Window;
    bridge?: Bridge | null;
    clock?: { now(): number };
    timers?: Pick<typeof globalThis, "setTimeout" | "clearTimeout">;
    /** How the tab hears that a page was shown; the window's navigation by default. */
    onShown?: (listener: (tab: string) => void) => void;
}

type FocusAfter = { id: string; control: "pin" | "delete" } | { element: string } | { tickOf: string } | null;

/** The parts of the main window the tab works in. */
interface TabParts {
    list: HTMLElement;
    search: HTMLInputElement;
    newButton: HTMLElement;
    statusEl: HTMLElement;
    count: HTMLElement | null;
    /** Select mode's button and the mount of its bar; both or neither. */
    select: { button: HTMLButtonElement; mount: HTMLElement } | null;
}

function tabParts(doc: Document): TabParts | null {
    const el = (id: string) => doc.getElementById(id);
    const list = el("zelmpad-card-list");
    const search = el("zelmpad-search") as HTMLInputElement | null;
    const newButton = el("zelmpad-new");
    const statusEl = el("zelmpad-status");
    if (!list || !search || !newButton || !statusEl) {
        console.warn("[zelmpad-launcher] expected DOM nodes missing");
        return null;
    }
    const button = el("zelmpad-select") as HTMLButtonElement | null;
    const mount = el("zelmpad-select-mount");
    return { list, search, newButton, statusEl, count: el("zelmpad-search-count"), select: button && mount ? { button, mount } : null };
}

/** Sets an element's text, in the text node it has when it holds only that: a card showing one
 *  note after another then changes its text rather than making nodes for it. */
function showText(el: HTMLElement, text: string): void {
    const only = el.firstChild;
    if (only !== null && only === el.lastChild && only.nodeType === 3) {
        if ((only as Text).data !== text) (only as Text).data = text;
    } else {
        el.textContent = text;
    }
}

/** Starts the notes tab; null where there is no bridge or the page lacks its parts. */
export function startZelmpadLauncher(opts: LauncherOptions = {}): NotesTab | null {
    const doc = opts.doc ?? document;
    const bridge = opts.bridge === undefined ? getBridge() : opts.bridge;
    if (!bridge) return null;
    const parts = tabParts(doc);
    if (parts === null) return null;
    const tab = new NotesTab(doc, opts.win ?? window, bridge, parts, opts);
    tab.start();
    return tab;
}

export class NotesTab {
    /** Settles once the first listing is in. */
    ready: Promise<void> = Promise.resolve();
    /** What the tab shows, as the last listing had it. */
    notes: Note[] = [];
    /** Whether the list has been drawn at least once. */
    painted = false;
    /** The notes ticked in select mode. */
    selected = new Set<string>();

    private readonly clock: { now(): number };
    private readonly copying: ReturnType<typeof noteCopyActions>;
    private loading = false;
    private readFailed = false;
    private skippedCount = 0;
    private containmentChecked = true;
    private readonly deleting = new Set<string>();
    private readonly pinning = new Set<string>();
    private readonly deleteLatch = new ConfirmLatch();
    private renderedOrder: string[] = [];
    private shownIds: string[] = [];
    private order: Order | null = null;
    private selecting = false;
    private spot: Spot = null;
    private askedTitles = new Map<string, string>();
    private deletedElsewhere = new Set<string>();
    private focusAfter: FocusAfter = null;
    /** A listing was wanted while the tab was hidden (or none was ever taken): the next showing reads one. */
    private stale = true;
    private readonly page: HTMLElement | null;

    constructor(
        private readonly doc: Document,
        private readonly win: Window,
        private readonly bridge: Bridge,
        private readonly parts: TabParts,
        private readonly opts: Pick<LauncherOptions, "clock" | "timers" | "onShown"> = {},
    ) {
        this.clock = opts.clock ?? { now: () => Date.now() };
        this.copying = noteCopyActions(bridge, (text) => this.say(text), "zelmpad-launcher", "Couldn't open your prompts");
        this.page = parts.list.closest<HTMLElement>(".tab-page");
    }

    /** The note a two-press delete asks about, or null. */
    get armed(): string | null {
        return this.deleteLatch.armedKey();
    }

    start(): void {
        this.wire();
        this.ready = this.reload();
    }

    private call<T>(cmd: Parameters<typeof invoke>[0], args?: Record<string, unknown>): Promise<T> {
        return invoke<T>(cmd, args, this.bridge);
    }

    private say(text: string): void {
        this.parts.statusEl.textContent = text;
    }

    private el(id: string): HTMLElement | null {
        return this.doc.getElementById(id);
    }

    // ---- loading

    /** Replaces what the tab shows with a fresh listing; a hidden tab only notes that it wants one.
     *  A listing of thousands of notes is read from disk and sent whole, so asking for it while the
     *  user looks at another page would only hold up what that page asks for. */
    async reload(): Promise<void> {
        if (pageHidden(this.page?.classList)) {
            this.stale = true;
            return;
        }
        this.stale = false;
        let listing: unknown;
        try {
            listing = await this.call(CMD_GET_NOTES);
        } catch {
            listing = null;
        }
        if (!listing || typeof listing !== "object" || !Array.isArray((listing as { notes?: unknown }).notes)) {
            this.loading = false;
            this.readFailed = true;
            this.renderList();
            return;
        }
        const l = listing as { notes: Note[]; status?: string; skipped?: number; containment_checked?: boolean };
        if (l.status === "not_yet_loaded") {
            this.loading = true;
            this.renderList();
            return;
        }
        this.loading = false;
        ({ readFailed: this.readFailed, skippedCount: this.skippedCount, containmentChecked: this.containmentChecked } = listingFacts(l));
        this.notes = l.notes.map((n) => ({ ...n }));
        const armedId = this.deleteLatch.armedKey();
        if (armedId !== null && !this.notes.some((n) => n.id === armedId)) this.deleteLatch.disarm();
        this.renderList();
    }

    /** The tab became the visible page: a listing wanted while it was hidden is read now. */
    shown(): void {
        if (this.stale) this.ready = this.reload();
    }

    // ---- painting

    private renderList(): void {
        const { list, search, count } = this.parts;
        this.painted = true;
        this.keepAside(this.cards?.drawn.values() ?? []);
        list.textContent = "";
        if (this.selected.size > 0) {
            const known = new Set(this.notes.map((n) => n.id));
            for (const id of [...this.selected]) if (!known.has(id)) this.selected.delete(id);
        }
        list.classList.toggle("is-selecting", this.ticking());
        list.classList.toggle("is-dimmed", this.spot?.kind === "confirm");
        if (count) count.textContent = "";
        this.renderedOrder = [];
        this.shownIds = [];
        this.cards = null;
        if (this.loading) {
            this.paintMount();
            list.append(this.row("zelmpad-list-empty", "Loading notes…"));
            this.applyFocus();
            return;
        }
        const facts = { readFailed: this.readFailed, containmentChecked: this.containmentChecked, skippedCount: this.skippedCount };
        for (const notice of listNotices(facts)) list.append(this.row("zelmpad-list-notice", notice));
        const query = search.value;
        const searching = isSearching(query);
        const order = this.orderFor(searching ? query : "");
        const shown = order.shown;
        this.shownIds = order.ids;
        if (searching && count) count.textContent = countLabel(shown.length, NOTES);
        this.paintMount();
        if (shown.length === 0) {
            if (searching) list.append(this.row("zelmpad-list-empty", noMatchesLabel(query, NOTES)));
            else if (!this.readFailed) list.append(this.row("zelmpad-list-empty", "No notes yet — start one and dictate into it."));
        } else {
            this.renderedOrder = order.ids;
            this.cards = { shown, query: searching ? query : "", first: 0, end: 0, drawn: new Map(), top: this.spacer(), bottom: this.spacer() };
            list.append(this.cards.top, this.cards.bottom);
            const want = this.focusAfter === null || "element" in this.focusAfter ? -1 : this.renderedOrder.indexOf("tickOf" in this.focusAfter ? this.focusAfter.tickOf : this.focusAfter.id);
            this.measureList();
            this.drawCards(want >= 0 ? want : this.firstInView(), true);
        }
        this.applyFocus();
        this.tabPainted();
    }

    /** The pages that wait for the tab's first paint, when the window opened onto it, may start. */
    private tabPainted(): void {
        startWaitingPagesAfterFrame(TAB, this.win);
    }

    /** The notes shown for `query` ("" for all): sorted once for the notes held, and a search
     *  only asks of each note whether it holds the query. The ranges to mark are found for the
     *  drawn cards alone, so a search over thousands of notes leaves nothing per note behind. */
    private orderFor(query: string): Order {
        const key = query === "" ? "" : `?${foldPlain(query.trim())}`;
        const held = this.order !== null && this.order.notes === this.notes ? this.order : null;
        if (held !== null && held.key === key) return held;
        const sorted = held?.sorted ?? sortedNotes(this.notes);
        // A query that folds to nothing (a lone accent) matches no note.
        let shown = sorted;
        if (key === "?") shown = [];
        else if (key !== "") {
            const folded = key.slice(1);
            const plain = caseBlind(folded);
            shown = sorted.filter((n) => holds(n.title ?? "", folded, plain) || holds(n.body ?? "", folded, plain));
        }
        this.order = { notes: this.notes, sorted, key, shown, ids: shown.map((n) => n.id) };
        return this.order;
    }


    // ---- the window over the cards
    //
    // Only the cards around the view are in the document, between two spacers
    // that stand for the others at the cards' measured height; scrolling draws
    // the window again where the view is, so thousands of notes keep the tab
    // as quick as a few. Each card says where it stands for screen readers.

    private cards: CardWindow | null = null;
    /** Cards out of the document, ready to show the next notes drawn. */
    private spare: Card[] = [];
    private cardPx = CARD_ESTIMATE_PX;
    /** Whether `cardPx` was measured on drawn cards rather than guessed. */
    private cardMeasured = false;
    /** The list's top in the scroller's content and the gap between cards, as measured when the
     *  list was last drawn whole: scrolling reads only the scroller's position and size, which the
     *  browser knows without laying anything out. */
    private listTop = 0;
    private gap = 0;
    private scroller: HTMLElement | null = null;
    private parkedFocus: { id: string; index: number } | null = null;

    private spacer(): HTMLElement {
        const li = this.doc.createElement("li");
        li.className = "zelmpad-card-spacer";
        li.setAttribute("aria-hidden", "true");
        li.setAttribute("role", "presentation");
        return li;
    }

    /** The card at the top of the view, by the cards' height; the first without layout. */
    private firstInView(): number {
        const w = this.cards;
        const scroller = this.scroller;
        if (w === null || scroller === null || scroller.clientHeight === 0) return 0;
        return Math.max(0, Math.min(w.shown.length - 1, Math.floor((scroller.scrollTop - this.listTop) / this.cardPx)));
    }

    /** Where the list stands in the scroller and its gap, read once when the list is drawn anew. */
    private measureList(): void {
        const { scroller, parts } = this;
        if (scroller === null || scroller.clientHeight === 0 || parts.list.getClientRects().length === 0) return;
        this.listTop = parts.list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
        this.gap = Number.parseFloat(this.win.getComputedStyle?.(parts.list).rowGap ?? "") || 0;
    }

    /** Draws the window around card `around`: a margin of cards above, the view's worth and a margin
     *  below. With `measure` (a drawing not caused by scrolling, or none measured yet) the drawn
     *  cards' height is read for the spacers; a scroll only writes. */
    private drawCards(around: number, measure = false): void {
        const w = this.cards;
        if (w === null) return;
        const laid = this.scroller !== null && this.scroller.clientHeight > 0;
        const count = laid ? Math.ceil(this.scroller!.clientHeight / this.cardPx) + 2 * CARD_MARGIN : CARD_BUDGET;
        // Near the end the cards it cannot draw below are drawn above: the window holds as many throughout.
        const first = laid ? Math.max(0, Math.min(around - CARD_MARGIN, w.shown.length - count)) : 0;
        const end = Math.min(w.shown.length, first + count);
        if (w.end > w.first && first === w.first && end === w.end) return;
        const active = this.doc.activeElement;
        // Cards still in the window stay as they are; those that leave show the notes that come.
        const kept = new Map<number, Card>();
        const leaving: Card[] = [];
        for (const [i, card] of w.drawn) {
            if (i >= first && i < end) {
                kept.set(i, card);
                continue;
            }
            if (active !== null && card.li.contains(active)) {
                const focusable = Array.from(card.li.querySelectorAll("button, input"));
                this.parkedFocus = { id: card.note.id, index: focusable.indexOf(active) };
                if (!this.parts.list.hasAttribute("tabindex")) this.parts.list.setAttribute("tabindex", "-1");
                this.parts.list.focus({ preventScroll: true });
            }
            leaving.push(card);
        }
        const setSize = String(w.shown.length);
        let fragment = this.doc.createDocumentFragment();
        for (let i = first; i < end; i += 1) {
            const held = kept.get(i);
            if (held !== undefined) {
                // The cards placed so far go in above the first kept one.
                held.li.before(fragment);
                fragment = this.doc.createDocumentFragment();
                continue;
            }
            const note = w.shown[i];
            const card = leaving.pop() ?? this.spare.pop() ?? this.makeCard();
            this.showNote(card, note, i, setSize, w.query);
            kept.set(i, card);
            fragment.append(card.li);
        }
        w.bottom.before(fragment);
        this.keepAside(leaving);
        w.drawn = kept;
        w.first = first;
        w.end = end;
        if (!this.cardMeasured) this.measureList();
        const gap = this.gap;
        if ((measure || !this.cardMeasured) && laid && end > first && this.parts.list.getClientRects().length > 0) {
            // A card's height with the gap after it, from the first drawn card's top to the last's bottom.
            const px = kept.get(end - 1)!.li.getBoundingClientRect().bottom - kept.get(first)!.li.getBoundingClientRect().top + gap;
            if (px > 0) {
                this.cardPx = px / (end - first);
                this.cardMeasured = true;
            }
        }
        // A spacer that stands for nothing is out of the list, so no gap is left for it.
        w.top.hidden = first === 0;
        w.bottom.hidden = end >= w.shown.length;
        w.top.style.height = `${Math.max(0, first * this.cardPx - gap)}px`;
        w.bottom.style.height = `${Math.max(0, (w.shown.length - end) * this.cardPx - gap)}px`;
        this.regainFocus();
    }

    private regainFocus(): void {
        const parked = this.parkedFocus;
        if (parked === null) return;
        if (this.doc.activeElement !== this.parts.list) {
            this.parkedFocus = null;
            return;
        }
        let card: HTMLElement | undefined;
        for (const drawn of this.cards?.drawn.values() ?? []) if (drawn.note.id === parked.id) card = drawn.li;
        if (card === undefined) return;
        this.parkedFocus = null;
        const target = parked.index < 0 ? card : Array.from(card.querySelectorAll<HTMLElement>("button, input"))[parked.index];
        target?.focus({ preventScroll: true });
    }

    /** Draws the window again once the view has moved past half its margin. */
    private onScroll(): void {
        const w = this.cards;
        if (w === null || w.end <= w.first) return;
        const at = this.firstInView();
        const inView = Math.ceil((this.scroller?.clientHeight ?? 0) / this.cardPx);
        const nearTop = w.first > 0 && at - w.first < CARD_MARGIN / 2;
        const nearEnd = w.end < w.shown.length && w.end - (at + inView) < CARD_MARGIN / 2;
        if (nearTop || nearEnd) this.drawCards(at);
    }

    // Whether the cards carry their tick boxes: in select mode, until its result shows.
    private ticking(): boolean {
        return this.selecting && this.spot?.kind !== "result";
    }

    private row(cls: string, text: string): HTMLElement {
        const li = this.doc.createElement("li");
        li.className = cls;
        li.textContent = text;
        return li;
    }

    /** Takes cards out of the document and keeps them, up to the budget, for the next notes drawn. */
    private keepAside(cards: Iterable<Card>): void {
        for (const card of cards) {
            card.li.remove();
            if (this.spare.length < CARD_BUDGET) this.spare.push(card);
        }
    }

    /** A card with its parts and handlers, not yet showing a note. */
    private makeCard(): Card {
        const doc = this.doc;
        const li = doc.createElement("li");
        const title = doc.createElement("span");
        title.className = "zelmpad-card-title";
        const snippet = doc.createElement("span");
        snippet.className = "zelmpad-card-snippet";
        const cluster = doc.createElement("div");
        cluster.className = "zelmpad-card-actions";
        const foot = doc.createElement("div");
        foot.className = "zelmpad-card-foot";
        const date = doc.createElement("span");
        const time = doc.createElement("span");
        foot.append(date, time);
        const copying = this.copying;
        const card: Card = { li, title, snippet, buttons: {}, ids: [], foot, date, time, box: null, note: { id: "", title: "", body: "", created_ms: 0, updated_ms: 0 } };
        card.buttons = renderNoteActions(cluster, () => doc.createElement("button"), {
            surface: "main",
            handlers: {
                primary: () => void this.openWindow({ note: "existing", id: card.note.id }),
                copy: () => void copying.copyBody(card.note),
                copyPrompt: () => void copying.copyWithPrompt(card.note, null),
                choosePrompt: (_n, b) => void copying.choosePrompt(card.note, b),
                pin: () => void this.pin(card.note.id),
                delete: (clicks) => this.deletePress(card.note.id, clicks),
            },
        });
        card.ids = (Object.entries(card.buttons) as [NoteAction, HTMLButtonElement][]).map(([action, b]) => [b, ACTION_ID[action]]);
        li.append(title, cluster, snippet, foot);
        li.addEventListener("click", (e) => {
            if (this.selecting) {
                if (this.spot !== null) return;
                this.toggleTicked(card.note.id);
                return;
            }
            if (cluster.contains(e.target as Node)) return;
            void this.openWindow({ note: "existing", id: card.note.id });
        });
        return card;
    }

    /** Makes `card` show `note` at place `i` of `setSize`, with its marks for `query`. */
    private showNote(card: Card, note: Note, i: number, setSize: string, query: string): void {
        const { li, buttons } = card;
        card.note = note;
        li.className = "zelmpad-card";
        li.classList.toggle("zelmpad-item-delete-failed", note.delete_failed === true);
        li.dataset.noteId = note.id;
        li.setAttribute("aria-setsize", setSize);
        li.setAttribute("aria-posinset", String(i + 1));
        const preview = previewOf(note);
        if (query) paintMatched(card.title, preview.title, query);
        else showText(card.title, preview.title);
        const ex = query ? bodyExcerpt(note.body, noteMatches(note, query)) : null;
        if (ex) paintExcerpt(card.snippet, ex);
        else showText(card.snippet, preview.snippet === "" ? NBSP : preview.snippet);
        if (this.ticking()) {
            card.box ??= this.tickBox(card);
            const box = card.box;
            box.id = `zelmpad-select-box-${i}`;
            box.setAttribute("aria-label", `Select ${preview.title}`);
            box.checked = this.selected.has(note.id);
            box.disabled = this.spot?.kind === "confirm";
            if (box.parentElement !== li) li.prepend(box);
            li.classList.toggle("is-selected", box.checked);
        } else {
            card.box?.remove();
        }
        for (const [button, id] of card.ids) button.id = `${id}-${i}`;
        const del = buttons.delete!;
        const state = { busy: this.deleting.has(note.id), armed: this.deleteLatch.isArmed(note.id), failed: note.delete_failed === true };
        setActionName(del, "main", deleteLabel(state));
        del.title = deleteTitle(state);
        del.disabled = state.busy;
        del.classList.toggle("armed", state.armed);
        const pinBtn = buttons.pin!;
        const pinned = note.pinned === true;
        setActionName(pinBtn, "main", pinLabel(pinned));
        pinBtn.title = pinTitle(pinned);
        pinBtn.setAttribute("aria-pressed", pinned ? "true" : "false");
        pinBtn.disabled = this.pinning.has(note.id);
        const datePart = fmtDatePart(note.updated_ms, this.clock.now());
        showText(card.date, note.delete_failed ? `Couldn't delete · ${datePart}` : datePart);
        showText(card.time, fmtTimePart(note.updated_ms));
        card.foot.title = fmtExact(note.updated_ms);
    }

    private tickBox(card: Card): HTMLInputElement {
        const box = this.doc.createElement("input");
        box.type = "checkbox";
        box.className = "zelmpad-select-box";
        box.addEventListener("click", (e) => e.stopPropagation());
        box.addEventListener("change", () => {
            const id = card.note.id;
            if (box.checked) this.selected.add(id);
            else this.selected.delete(id);
            this.focusAfter = { tickOf: id };
            this.renderList();
        });
        return box;
    }

    private toggleTicked(id: string): void {
        if (this.selected.has(id)) this.selected.delete(id);
        else this.selected.add(id);
        this.focusAfter = { tickOf: id };
        this.renderList();
    }

    private applyFocus(): void {
        const want = this.focusAfter;
        this.focusAfter = null;
        if (!want) return;
        if ("element" in want) {
            this.el(want.element)?.focus();
            return;
        }
        const at = this.renderedOrder.indexOf("tickOf" in want ? want.tickOf : want.id);
        if (at < 0) return;
        if (this.cards !== null && (at < this.cards.first || at >= this.cards.end)) this.drawCards(at, true);
        if ("tickOf" in want) this.el(`zelmpad-select-box-${at}`)?.focus();
        else this.el(`zelmpad-note-${want.control}-${at}`)?.focus();
    }

    // ---- select mode's mount

    private paintMount(): void {
        const select = this.parts.select;
        if (select === null) return;
        select.button.hidden = this.selecting;
        this.parts.newButton.hidden = this.selecting;
        const mount = select.mount;
        const spot = this.spot;
        if (!this.selecting || this.loading) {
            mount.textContent = "";
        } else if (spot?.kind === "confirm") {
            renderConfirmBar(
                mount,
                confirmNotesText(spot.titles, spot.hidden),
                spot.busy,
                { bar: "zelmpad-select-confirm", keep: "zelmpad-select-keep", action: "zelmpad-select-confirm-delete" },
                "Keep",
                () => {
                    this.spot = null;
                    this.focusAfter = { element: "zelmpad-select-delete" };
                    this.renderList();
                },
                () => void this.deleteTicked(spot.ids),
            );
        } else if (spot?.kind === "result") {
            renderResultStrip(mount, spot.text, spot.busy, "zelmpad-select", () => this.leaveSelect(), (ids) => void this.deleteTicked(ids), "Done");
        } else {
            mount.replaceChildren(this.selectBar());
        }
    }

    private selectBar(): HTMLElement {
        const doc = this.doc;
        const bar = doc.createElement("div");
        bar.id = "zelmpad-select-bar";
        bar.className = "history-select-bar";
        const label = doc.createElement("label");
        const all = doc.createElement("input");
        all.type = "checkbox";
        all.id = "zelmpad-select-all";
        const state = shownSelectionState(this.shownIds, this.selected);
        all.checked = state === "all";
        all.indeterminate = state === "some";
        all.disabled = this.shownIds.length === 0;
        all.addEventListener("change", () => {
            this.selected = toggleAllShown(this.shownIds, this.selected);
            this.focusAfter = { element: "zelmpad-select-all" };
            this.renderList();
        });
        label.append(all, " All");
        const summary = doc.createElement("span");
        summary.id = "zelmpad-select-summary";
        summary.setAttribute("aria-live", "polite");
        summary.textContent = notesBarSummary(this.selected.size);
        const del = bulkButton(doc, "zelmpad-select-delete", "btn btn-secondary", "Delete", () => this.askBulk());
        del.disabled = this.selected.size === 0;
        const done = bulkButton(doc, "zelmpad-select-done", "btn btn-ghost", "Done", () => this.leaveSelect());
        bar.append(label, summary, del, done);
        return bar;
    }

    private enterSelect(): void {
        this.selecting = true;
        this.selected = new Set();
        this.spot = null;
        this.deleteLatch.disarm();
        this.focusAfter = { element: "zelmpad-select-all" };
        this.renderList();
    }

    private leaveSelect(): void {
        this.selecting = false;
        this.selected = new Set();
        this.spot = null;
        this.focusAfter = { element: "zelmpad-select" };
        this.renderList();
    }

    private askBulk(): void {
        const ids = sortedNotes(this.notes)
            .map((n) => n.id)
            .filter((id) => this.selected.has(id));
        if (ids.length === 0) return;
        this.deletedElsewhere = new Set();
        this.askedTitles = new Map();
        const titles = ids.map((id) => {
            const n = this.notes.find((x) => x.id === id)!;
            const t = previewOf(n).title;
            this.askedTitles.set(id, t);
            return t;
        });
        const shown = new Set(this.shownIds);
        this.spot = { kind: "confirm", ids, titles, hidden: ids.filter((id) => !shown.has(id)).length, busy: false };
        this.focusAfter = { element: "zelmpad-select-keep" };
        this.renderList();
    }

    private showResult(text: ResultText): void {
        this.spot = { kind: "result", text, busy: false };
        this.focusAfter = { element: "zelmpad-select-result-close" };
        this.renderList();
    }

    private async deleteTicked(ids: string[]): Promise<void> {
        if (this.spot?.busy) return;
        if (this.spot) this.spot.busy = true;
        const mine = ids.filter((id) => !this.deleting.has(id));
        if (mine.length === 0) {
            this.showResult({ lines: ["Those notes are already being deleted."], tone: "ok", failures: [], retryIds: [] });
            return;
        }
        for (const id of mine) this.deleting.add(id);
        this.renderList();
        let deleted = 0;
        let leftOnDisk = false;
        const failed: NoteFailure[] = [];
        for (const id of mine) {
            const outcome = await this.deleteTickedOne(id);
            if (outcome === "gone") deleted += 1;
            else {
                failed.push(outcome.failure);
                if (outcome.leftOnDisk) leftOnDisk = true;
            }
            this.deleting.delete(id);
        }
        this.showResult(notesResultText(deleted, failed));
        if (leftOnDisk) void this.reload();
    }

    // One ticked note deleted: gone (here or elsewhere already), or why not.
    private async deleteTickedOne(id: string): Promise<"gone" | { failure: NoteFailure; leftOnDisk: boolean }> {
        const held = this.notes.find((n) => n.id === id);
        if (!held && this.deletedElsewhere.has(id)) {
            this.selected.delete(id);
            return "gone";
        }
        const title = held ? previewOf(held).title : (this.askedTitles.get(id) ?? "A note");
        try {
            const outcome = deleteOutcome(await this.call(CMD_DELETE_NOTE, { id }));
            if (outcome.gone) {
                this.selected.delete(id);
                this.notes = this.notes.filter((n) => n.id !== id);
                return "gone";
            }
            const n = this.notes.find((x) => x.id === id);
            if (n) n.delete_failed = true;
            return { failure: { id, title, reason: outcome.reason }, leftOnDisk: true };
        } catch (e) {
            console.error("[zelmpad-launcher] delete_note was refused");
            return { failure: { id, title, reason: `couldn't delete — ${rejectionText(e)}` }, leftOnDisk: false };
        }
    }

    // ---- a card's own actions

    private async openWindow(open: { note: "existing"; id: string } | { note: "new" } | null): Promise<void> {
        try {
            await this.call(CMD_OPEN_NOTES_WINDOW, { open });
        } catch (e) {
            this.say(rejectionText(e));
        }
    }

    private disarm(): void {
        if (this.deleteLatch.armedKey() === null) return;
        this.deleteLatch.disarm();
        this.renderList();
    }

    private deletePress(id: string, clicks: number): void {
        // A question open about another note moves to this one; it is never answered for it.
        const press = this.deleteLatch.press(id, this.deleting.has(id), clicks);
        if (press.outcome === "armed") {
            this.focusAfter = { id, control: "delete" };
            this.renderList();
        } else if (press.outcome === "confirmed") {
            void this.deleteOne(id);
        }
    }

    private async deleteOne(id: string): Promise<void> {
        if (this.deleting.has(id)) return;
        this.deleting.add(id);
        this.deleteLatch.disarm();
        this.say("Deleting…");
        this.renderList();
        let answer: unknown;
        try {
            answer = await this.call(CMD_DELETE_NOTE, { id });
        } catch (e) {
            console.error("[zelmpad-launcher] delete_note was refused");
            this.deleting.delete(id);
            this.say(`Couldn't delete — ${rejectionText(e)}`);
            this.renderList();
            return;
        }
        this.deleting.delete(id);
        if (typeof answer === "string") {
            const n = this.notes.find((x) => x.id === id);
            if (n) n.delete_failed = true;
            this.say(answer === "" ? "Couldn't fully delete — its text is still in your notes folder." : answer);
            this.renderList();
            void this.reload();
            return;
        }
        this.drop(id);
        this.say("Deleted.");
    }

    private drop(id: string): void {
        if (!this.notes.some((n) => n.id === id)) return;
        this.notes = this.notes.filter((n) => n.id !== id);
        if (this.deleteLatch.isArmed(id)) this.deleteLatch.disarm();
        this.renderList();
    }

    private async pin(id: string): Promise<void> {
        const note = this.notes.find((n) => n.id === id);
        if (this.pinning.has(id) || !note) return;
        const wanted = note.pinned !== true;
        this.pinning.add(id);
        this.renderList();
        try {
            const answer = await this.call(CMD_SET_NOTE_PINNED, { id, pinned: wanted });
            const held = this.notes.find((n) => n.id === id);
            if (held) held.pinned = answer === true;
            // The order moves with the pin.
            this.order = null;
            this.say(answer === true ? "Pinned to the top." : "Unpinned.");
        } catch (e) {
            console.error("[zelmpad-launcher] set_note_pinned was refused");
            this.say(rejectionText(e));
        }
        this.pinning.delete(id);
        this.focusAfter = { id, control: "pin" };
        this.renderList();
    }

    // ---- wiring

    private wire(): void {
        const { doc, win, bridge } = this;
        this.parts.newButton.addEventListener("click", () => void this.openWindow({ note: "new" }));
        this.el("zelmpad-open-window")?.addEventListener("click", () => void this.openWindow(null));
        this.el("zelmpad-open-folder")?.addEventListener("click", () => {
            this.call(CMD_OPEN_NOTES_DIR).catch(() => {
                console.error("[zelmpad-launcher] open_notes_dir was refused");
                this.say("Couldn't open the notes folder.");
            });
        });
        this.parts.select?.button.addEventListener("click", () => this.enterSelect());
        this.scroller = scrollingParent(this.parts.list);
        (this.scroller ?? win).addEventListener("scroll", () => this.onScroll(), { passive: true });
        // A new width can move the list and change the cards' height: both are read again, once.
        win.addEventListener("resize", () => {
            this.measureList();
            this.cardMeasured = false;
        });
        bindSearchBox(this.parts.search, () => this.renderList(), undefined, this.opts.timers);
        disarmOnMovingOn(doc, win, () => this.disarm());
        void listen(EV_VAULT_LOADED, () => void this.reload(), bridge).catch(() => undefined);
        void listen(
            EV_NOTE_DELETED,
            (e) => {
                const id = (e.payload as { id?: unknown } | null)?.id;
                if (typeof id !== "string" || id === "") return;
                this.deletedElsewhere.add(id);
                this.drop(id);
            },
            bridge,
        ).catch(() => undefined);
        win.addEventListener("focus", () => void this.reload());
        win.addEventListener(ZELMPAD_RELOAD_EVENT, () => void this.reload());
        (this.opts.onShown ?? onPageShown)((tab) => {
            if (tab === TAB) this.shown();
        });
    }
}

/** The main window's notes tab, started when the pages not in view start. */
export function notesTabPage(): Page {
    return {
        start: () => {
            // Named, so a window opened onto the tab starts it alone and the others after its first paint.
            if (getBridge() !== null) startLater(() => void startZelmpadLauncher(), TAB);
        },
    };
}
