// The notes window's editor: the notes it holds, the rail that lists them,
// the pane that edits one, saving 500 ms after the last key, the two-step
// delete, copying, search, the note other surfaces ask for, and staying in
// step with the vault on disk. Its rule is that text the user wrote is never
// lost to a re-read of the disk: a listing is merged into what the window
// holds, and a re-read waits while the user types or a save is outstanding.

import {
    type Bridge,
    CMD_DELETE_NOTE,
    CMD_GET_APP_STATE,
    CMD_GET_DELIVERY_ACTIVITY,
    CMD_GET_NOTES,
    CMD_OPEN_NOTES_DIR,
    CMD_SAVE_NOTE,
    CMD_SET_NOTES_UNSAVED,
    CMD_TAKE_PENDING_NOTE,
    EV_DELIVERY_ACTIVITY,
    EV_NOTE_DELETED,
    EV_OPEN_NOTE,
    EV_STATE,
    EV_VAULT_LOADED,
    getBridge,
    invoke,
    listen,
} from "../../bridge/ipc.js";
import { initNoteFormatting, type DeliveryActivity, type NoteFormatting } from "./format.js";
import { disarmOnMovingOn, noteCopyActions, rejectionText, renderNoteActions, type NoteAction } from "./actions.js";
import { createNoteAwayLine, focusAtEnd, type NoteAwayLine } from "./away.js";
import { editorStatus, fmtExact, fmtUpdated, listNotices, previewOf, sortedNotes, type Note } from "./list.js";
import { deleteLabel, deleteTitle, revealRailForNow } from "./rail.js";
import { ConfirmLatch } from "../../base/confirm-latch.js";
import {
    NOTES,
    bodyExcerpt,
    countLabel,
    isFindChord,
    isSearching,
    noMatchesLabel,
    noteHits,
    type NoteMatch,
} from "../../base/search.js";
import { bindSearchBox, paintExcerpt, paintMatched } from "../../widgets/search-box.js";
import { createStatusLine } from "./status-line.js";
import { listingFacts } from "./read-failed.js";
import { ZELMPAD_RELOAD_EVENT } from "../../base/notes-folder.js";
import { nearEnd } from "../../base/list-window.js";
import { type Timers, realTimers } from "../../base/timers.js";
import type { Page } from "../../base/page.js";

export const SAVE_DEBOUNCE_MS = 500;
/** The rail draws its rows this many at a time: the browser lays out every
 *  drawn row whenever the window changes, so a rail of thousands draws the
 *  rows near the view, and scrolling near the end draws the next step. */
export const RAIL_STEP = 200;
const RAIL_MARGIN_PX = 600;

export type SaveResult = "written" | "failed" | "skipped";

interface Listing {
    notes: Note[];
    status?: string;
    skipped?: number;
    containment_checked?: boolean;
    authoritative?: boolean;
    unresolved?: string[];
}

export interface ZelmpadUiOptions {
    doc?: Document;
    win?: Window;
    bridge?: Bridge | null;
    clock?: { now(): number };
    timers?: Timers;
    newId?: () => string;
}

const REQUIRED = [
    "zelmpad-list",
    "zelmpad-search",
    "zelmpad-new",
    "zelmpad-title",
    "zelmpad-body",
    "zelmpad-status",
    "zelmpad-empty",
    "zelmpad-editor",
    "zelmpad-actions",
] as const;

export function startZelmpadUi(opts: ZelmpadUiOptions = {}) {
    const doc = opts.doc ?? document;
    const win = opts.win ?? window;
    const bridge = opts.bridge === undefined ? getBridge() : opts.bridge;
    const clock = opts.clock ?? { now: () => Date.now() };
    const timers: Timers = opts.timers ?? realTimers;
    const newId = opts.newId ?? (() => crypto.randomUUID());
    if (!bridge) return null;
    const el = (id: string) => doc.getElementById(id);
    if (REQUIRED.some((id) => el(id) === null)) {
        console.warn("[zelmpad-ui] expected DOM nodes missing");
        return null;
    }
    const list = el("zelmpad-list")!;
    const search = el("zelmpad-search") as HTMLInputElement;
    const titleField = el("zelmpad-title") as HTMLInputElement;
    const body = el("zelmpad-body") as HTMLTextAreaElement;
    const status = createStatusLine(el("zelmpad-status"));
    const empty = el("zelmpad-empty")!;
    const emptyTitle = el("zelmpad-empty-title");
    const editor = el("zelmpad-editor")!;
    const count = el("zelmpad-search-count");
    const newButtons = [el("zelmpad-new"), el("zelmpad-empty-new")].filter((b): b is HTMLButtonElement => b !== null);
    const call = <T>(cmd: Parameters<typeof invoke>[0], args?: Record<string, unknown>) => invoke<T>(cmd, args, bridge);

    // ---- state
    let notes: Note[] = [];
    let activeId: string | null = null;
    let saveTimer: unknown = null;
    let reloadPending = false;
    let loading = true;
    let readFailed = false;
    let containmentChecked = true;
    let skippedCount = 0;
    const deleting = new Set<string>();
    const deleteLatch = new ConfirmLatch();
    let queue: Promise<unknown> = Promise.resolve();
    const saveTail = new Map<string, Promise<unknown>>();
    let savesInFlight = 0;
    let mutationSeq = 0;
    const dirty = new Map<string, number>();
    const savedThisSession = new Set<string>();
    let searchHits: Map<string, NoteMatch> | null = null;
    let reportedUnsaved: boolean | null = null;

    const active = () => notes.find((n) => n.id === activeId) ?? null;

    // The core hears each time the window starts or stops holding text that
    // is not on disk, so nothing that would end the program loses it.
    const reportUnsaved = () => {
        const now = dirty.size > 0 || savesInFlight > 0;
        if (now === reportedUnsaved) return;
        reportedUnsaved = now;
        call(CMD_SET_NOTES_UNSAVED, { unsaved: now }).catch(() => {
            console.error("[zelmpad-ui] set_notes_unsaved was refused");
        });
    };

    const setDirty = (id: string) => {
        mutationSeq += 1;
        dirty.set(id, mutationSeq);
        reportUnsaved();
    };
    const forget = (id: string) => {
        dirty.delete(id);
        saveTail.delete(id);
        reportUnsaved();
    };

    // ---- formatting, the away line, the action cluster
    const formatting: NoteFormatting = initNoteFormatting({
        body,
        toolbar: el("zelmpad-format"),
        preview: el("zelmpad-preview"),
        onEdited: () => commit(false),
        clock,
    });
    let away: NoteAwayLine | null = null;
    const awayEl = el("zelmpad-away");
    if (awayEl) {
        away = createNoteAwayLine(awayEl, doc.hasFocus());
        win.addEventListener("focus", () => away?.setFocused(true));
        win.addEventListener("blur", () => away?.setFocused(false));
    }

    const copying = noteCopyActions(bridge, (text) => status.set(text), "zelmpad-ui", "Couldn't open ZelmApp");
    const actions = renderNoteActions(el("zelmpad-actions")!, () => doc.createElement("button"), {
        surface: "note",
        handlers: {
            copy: () => {
                const note = active();
                if (note) void copying.copyBody(note);
            },
            copyPrompt: () => {
                const note = active();
                if (note) void copying.copyWithPrompt(note, null);
            },
            choosePrompt: (_n, button) => {
                const note = active();
                if (note) void copying.choosePrompt(note, button);
            },
            delete: (clicks) => deletePress(clicks),
        },
    });
    const deleteButton = actions.delete as HTMLButtonElement;

    // ---- saving

    const save = (note: Note): Promise<SaveResult> => {
        if (deleting.has(note.id)) return Promise.resolve("skipped");
        const seen = dirty.get(note.id);
        const snapshot: Note = { ...note };
        savesInFlight += 1;
        reportUnsaved();
        const run = queue.then(() => write(snapshot, seen));
        queue = run.then(
            () => undefined,
            () => undefined,
        );
        saveTail.set(note.id, queue);
        return run;
    };

    const write = async (snapshot: Note, seen: number | undefined): Promise<SaveResult> => {
        let outcome: { note?: Note; warning?: string | null } | null;
        try {
            outcome = await call<{ note?: Note; warning?: string | null }>(CMD_SAVE_NOTE, { note: snapshot });
        } catch (e) {
            savesInFlight -= 1;
            reportUnsaved();
            console.error("[zelmpad-ui] save_note was refused");
            status.set(`Couldn't save — ${rejectionText(e)}`);
            return "failed";
        }
        // The write is over: it no longer holds back a re-read.
        savesInFlight -= 1;
        const held = notes.find((n) => n.id === snapshot.id);
        if (held && outcome && outcome.note) {
            held.updated_ms = outcome.note.updated_ms;
            held.created_ms = outcome.note.created_ms;
        }
        if (dirty.get(snapshot.id) === seen) dirty.delete(snapshot.id);
        reportUnsaved();
        savedThisSession.add(snapshot.id);
        if (outcome && typeof outcome.warning === "string" && outcome.warning !== "") {
            if (snapshot.id === activeId) status.setSticky(outcome.warning);
            owedReload();
        } else if (snapshot.id === activeId && !status.hasSticky() && !dirty.has(snapshot.id)) {
            status.set(editorStatus(true, held?.updated_ms ?? clock.now(), clock.now()));
        }
        return "written";
    };

    const cancelTimer = () => {
        if (saveTimer !== null) timers.clearTimeout(saveTimer);
        saveTimer = null;
    };

    const flush = (): Promise<SaveResult | null> => {
        cancelTimer();
        const note = active();
        if (note && dirty.has(note.id)) return save(note);
        return Promise.resolve(null);
    };

    const commit = (immediate: boolean): void => {
        const note = active();
        if (!note) return;
        if (titleField.value === note.title && body.value === note.body) {
            if (immediate) void flush();
            return;
        }
        status.clearSticky();
        setDirty(note.id);
        note.title = titleField.value;
        note.body = body.value;
        note.updated_ms = clock.now();
        status.set("Saving…");
        renderList();
        cancelTimer();
        if (immediate) {
            void flush();
        } else {
            saveTimer = timers.setTimeout(() => {
                saveTimer = null;
                const inPane = active();
                if (inPane && dirty.has(inPane.id)) void save(inPane);
            }, SAVE_DEBOUNCE_MS);
        }
    };

    const canReplaceNotes = () =>
        savesInFlight === 0 && doc.activeElement !== titleField && doc.activeElement !== body;

    // ---- reading the vault

    const merge = (listing: unknown): void => {
        if (!listing || typeof listing !== "object" || !Array.isArray((listing as Listing).notes)) {
            console.warn("[zelmpad-ui] unreadable notes listing; keeping what we have");
            loading = false;
            readFailed = true;
            return;
        }
        const l = listing as Listing;
        if (l.status === "not_yet_loaded") {
            loading = true;
            return;
        }
        loading = false;
        ({ readFailed, skippedCount, containmentChecked } = listingFacts(l));
        const listed = new Map(l.notes.map((n) => [n.id, n]));
        const held = new Map(notes.map((n) => [n.id, n]));
        const next: Note[] = l.notes.map((n) => {
            const mine = held.get(n.id);
            return mine && dirty.has(n.id) ? mine : { ...n };
        });
        const authoritative = l.authoritative === true;
        const unresolved = new Set(Array.isArray(l.unresolved) ? l.unresolved : []);
        for (const mine of notes) {
            if (listed.has(mine.id)) continue;
            if (!authoritative || dirty.has(mine.id) || unresolved.has(mine.id)) next.push(mine);
        }
        for (const n of next) {
            if (listed.get(n.id)?.delete_failed) n.delete_failed = true;
        }
        notes = next;
    };

    const firstInOrder = () => sortedNotes(notes)[0]?.id ?? null;

    const reload = async (): Promise<void> => {
        if (!canReplaceNotes()) {
            reloadPending = true;
            return;
        }
        reloadPending = false;
        let listing: unknown;
        try {
            listing = await call(CMD_GET_NOTES);
        } catch (e) {
            console.error("[zelmpad-ui] reloading the notes failed");
            loading = false;
            readFailed = true;
            status.set(rejectionText(e));
            renderAll();
            return;
        }
        if (!canReplaceNotes()) {
            reloadPending = true;
            return;
        }
        merge(listing);
        if (!loading && (activeId === null || !notes.some((n) => n.id === activeId))) activeId = firstInOrder();
        renderAll();
    };

    const owedReload = () => {
        reloadPending = true;
        void reload();
    };

    // ---- painting

    // The rows as they stand in the list, in order.
    let shownRows: HTMLElement[] = [];
    // How many notes the rail draws, and whether more are waiting.
    let railBudget = RAIL_STEP;
    let railMore = false;

    const renderList = (): void => {
        const want: HTMLElement[] = [];
        paintList(want);
        if (want.length === shownRows.length && want.every((node, k) => node === shownRows[k])) return;
        // Only what moved is moved: a list of thousands keeps its other rows in place.
        const wanted = new Set(want);
        for (const node of shownRows) if (!wanted.has(node)) node.remove();
        let at = list.firstElementChild;
        for (const node of want) {
            if (node === at) at = at.nextElementSibling;
            else list.insertBefore(node, at);
        }
        shownRows = want;
    };

    const paintList = (want: HTMLElement[]): void => {
        if (count) {
            count.textContent = "";
            count.hidden = true;
        }
        searchHits = null;
        if (loading) {
            want.push(item("zelmpad-list-empty", "Loading notes…"));
            return;
        }
        for (const notice of listNotices({ readFailed, containmentChecked, skippedCount })) {
            want.push(item("zelmpad-list-notice", notice));
        }
        const query = search.value;
        const searching = isSearching(query);
        let visible = sortedNotes(notes);
        if (searching) {
            searchHits = noteHits(notes, query);
            visible = visible.filter((n) => searchHits!.has(n.id));
            if (count) {
                count.textContent = countLabel(visible.length, NOTES);
                count.hidden = false;
            }
        }
        if (visible.length === 0) {
            if (searching) want.push(item("zelmpad-list-empty", noMatchesLabel(query, NOTES)));
            else if (!readFailed) want.push(item("zelmpad-list-empty", "No notes yet."));
            return;
        }
        // The note in the pane always has its row.
        const inPane = visible.findIndex((n) => n.id === activeId);
        if (inPane >= railBudget) railBudget = inPane + 1;
        railMore = visible.length > railBudget;
        const now = clock.now();
        const kept = new Map<string, RowShown>();
        const shownQuery = searching ? query : "";
        for (const note of visible.slice(0, railBudget)) {
            const ageText = fmtUpdated(note.updated_ms, now);
            // A row is rebuilt only when something it shows changed, so an edit
            // costs one row however long the list is.
            const shown: RowShown = {
                title: note.title,
                body: note.body,
                age: ageText,
                updated: note.updated_ms,
                active: note.id === activeId,
                failed: note.delete_failed === true,
                query: shownQuery,
                li: null,
            };
            const known = rowCache.get(note.id);
            if (known && sameRow(known, shown)) {
                shown.li = known.li;
            } else {
                // A row that changed is repainted where it stands, so the list around it is left alone.
                shown.li = known?.li ?? buildRow(note.id);
                paintRow(shown.li, note, ageText, shownQuery, searchHits?.get(note.id));
            }
            kept.set(note.id, shown);
            want.push(shown.li!);
        }
        rowCache = kept;
    };

    interface RowShown {
        title: string;
        body: string;
        age: string;
        updated: number;
        active: boolean;
        failed: boolean;
        query: string;
        li: HTMLElement | null;
    }
    const sameRow = (a: RowShown, b: RowShown) =>
        a.title === b.title && a.body === b.body && a.age === b.age && a.updated === b.updated &&
        a.active === b.active && a.failed === b.failed && a.query === b.query;
    let rowCache = new Map<string, RowShown>();

    // A row and what it does; paintRow fills it.
    const buildRow = (id: string): HTMLElement => {
        const li = doc.createElement("li");
        li.className = "zelmpad-item";
        li.tabIndex = 0;
        li.setAttribute("role", "button");
        const open = () => {
            const wasActive = id === activeId;
            void selectNote(id).then(() => {
                if (!wasActive) focusAtEnd(body);
            });
        };
        li.addEventListener("click", open);
        li.addEventListener("keydown", (e) => {
            if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                open();
            }
        });
        return li;
    };

    const paintRow = (li: HTMLElement, note: Note, ageText: string, query: string, hit: NoteMatch | undefined): void => {
        const isActive = note.id === activeId;
        li.classList.toggle("is-active", isActive);
        if (isActive) li.setAttribute("aria-current", "true");
        else li.removeAttribute("aria-current");
        li.classList.toggle("zelmpad-item-delete-failed", note.delete_failed === true);
        const preview = previewOf(note);
        const title = doc.createElement("span");
        title.className = "zelmpad-item-title";
        paintMatched(title, preview.title, query);
        const age = doc.createElement("span");
        age.className = "zelmpad-item-age";
        age.textContent = note.delete_failed ? `Couldn't delete · ${ageText}` : ageText;
        age.title = fmtExact(note.updated_ms);
        const parts: HTMLElement[] = [title, age];
        const ex = query ? bodyExcerpt(note.body, hit ?? null) : null;
        if (ex) {
            const snip = doc.createElement("span");
            snip.className = "zelmpad-item-snippet";
            paintExcerpt(snip, ex);
            parts.push(snip);
        } else if (preview.snippet !== "") {
            const snip = doc.createElement("span");
            snip.className = "zelmpad-item-snippet";
            snip.textContent = preview.snippet;
            parts.push(snip);
        }
        li.classList.toggle("has-snippet", parts.length > 2);
        li.replaceChildren(...parts);
    };

    const item = (cls: string, text: string) => {
        const li = doc.createElement("li");
        li.className = cls;
        li.textContent = text;
        return li;
    };

    const renderDeleteControl = (): void => {
        const note = active();
        const state = {
            busy: note !== null && deleting.has(note.id),
            armed: note !== null && deleteLatch.isArmed(note.id),
            failed: note?.delete_failed === true,
        };
        const label = deleteButton.querySelector(".zelmpad-action-label");
        if (label) label.textContent = deleteLabel(state);
        deleteButton.title = deleteTitle(state);
        deleteButton.disabled = state.busy;
        deleteButton.classList.toggle("armed", state.armed);
    };

    const renderPane = (): void => {
        const note = active();
        for (const b of newButtons) b.disabled = loading;
        if (!note) {
            editor.hidden = true;
            titleField.hidden = true;
            titleField.value = "";
            empty.hidden = false;
            if (emptyTitle) emptyTitle.textContent = loading ? "Loading notes…" : "No note selected";
            if (loading) status.set("Loading notes…");
            else if (!status.hasSticky()) status.set("");
            return;
        }
        empty.hidden = true;
        editor.hidden = false;
        titleField.hidden = false;
        if (titleField.value !== note.title) titleField.value = note.title;
        if (body.value !== note.body) body.value = note.body;
        formatting.refresh();
        if (!status.hasSticky()) {
            const saved = savedThisSession.has(note.id) && !dirty.has(note.id);
            status.set(dirty.has(note.id) ? "Saving…" : editorStatus(saved, note.updated_ms, clock.now()));
        }
        renderDeleteControl();
    };

    const renderAll = () => {
        renderList();
        renderPane();
    };

    // ---- choosing and making notes

    const selectNote = async (id: string): Promise<void> => {
        void flush();
        status.clearSticky();
        deleteLatch.disarm();
        if (reloadPending) void reload();
        activeId = id;
        renderAll();
    };

    const newNote = (): void => {
        if (loading) return;
        void flush();
        const now = clock.now();
        const note: Note = { id: newId(), title: "", body: "", created_ms: now, updated_ms: now, delete_failed: false, pinned: false };
        notes.push(note);
        activeId = note.id;
        status.clearSticky();
        setDirty(note.id);
        renderAll();
        void save(note);
        titleField.focus();
    };

    // ---- deleting

    const disarm = () => {
        if (deleteLatch.armedKey() === null) return;
        deleteLatch.disarm();
        renderDeleteControl();
    };

    const deletePress = (clicks: number): void => {
        const note = active();
        const decision = deleteLatch.decide(note?.id ?? null, note !== null && deleting.has(note.id), clicks);
        if (decision.action === "arm") {
            deleteLatch.arm(decision.id);
            renderDeleteControl();
        } else if (decision.action === "ignore") {
            if (decision.reason === "armed-elsewhere") disarm();
        } else {
            deleteLatch.disarm();
            void deleteActive();
        }
    };

    const deleteActive = async (): Promise<void> => {
        const note = active();
        if (!note || deleting.has(note.id)) return;
        const id = note.id;
        cancelTimer();
        deleting.add(id);
        renderDeleteControl();
        status.set("Deleting…");
        // Wait for this note's saves until its tail stops moving.
        for (let tail = saveTail.get(id); tail !== undefined; ) {
            await tail;
            const now = saveTail.get(id);
            if (now === tail) break;
            tail = now;
        }
        let answer: unknown;
        try {
            answer = await call(CMD_DELETE_NOTE, { id });
        } catch (e) {
            console.error("[zelmpad-ui] delete_note was refused");
            deleting.delete(id);
            status.set(`Couldn't delete — ${rejectionText(e)}`);
            renderDeleteControl();
            return;
        }
        if (typeof answer === "string") {
            console.warn("[zelmpad-ui] delete left text on disk");
            deleting.delete(id);
            const held = notes.find((n) => n.id === id);
            if (held) held.delete_failed = true;
            status.setSticky("Couldn't fully delete — its text is still in your notes folder");
            renderAll();
            return;
        }
        deleting.delete(id);
        notes = notes.filter((n) => n.id !== id);
        forget(id);
        if (activeId === id) {
            activeId = firstInOrder();
            deleteLatch.disarm();
        }
        renderAll();
    };

    const deletedElsewhere = (id: unknown): void => {
        if (typeof id !== "string" || id === "") return;
        if (!notes.some((n) => n.id === id)) return;
        notes = notes.filter((n) => n.id !== id);
        forget(id);
        if (activeId === id) {
            activeId = firstInOrder();
            renderAll();
            status.set("That note was deleted.");
            return;
        }
        renderAll();
    };

    // ---- copying

    // ---- the note other surfaces ask for

    const collectPending = async (): Promise<void> => {
        let request: unknown;
        try {
            request = await call(CMD_TAKE_PENDING_NOTE);
        } catch {
            console.error("[zelmpad-ui] take_pending_note was refused");
            status.set("Couldn't open that note — it's still in your list.");
            return;
        }
        if (!request || typeof request !== "object") return;
        const r = request as { note?: string; id?: string };
        if (r.note === "new") {
            newNote();
            return;
        }
        if (r.note !== "existing" || typeof r.id !== "string") return;
        const id = r.id;
        if (!notes.some((n) => n.id === id)) {
            let found: Note | undefined;
            try {
                const listing = await call<Listing>(CMD_GET_NOTES);
                if (listing && Array.isArray(listing.notes)) found = listing.notes.find((n) => n.id === id);
            } catch {
                found = undefined;
            }
            if (!found) {
                status.set("That note is no longer in your list.");
                return;
            }
            if (!notes.some((n) => n.id === id)) notes.push({ ...found });
        }
        await selectNote(id);
        focusAtEnd(body);
    };

    // ---- watching the dictation

    const watchDictation = async (): Promise<void> => {
        let stateHeard = false;
        let deliveryListening = false;
        let askSeq = 0;
        let applied = 0;
        const askDelivery = async () => {
            askSeq += 1;
            const mine = askSeq;
            let answer: DeliveryActivity | null = null;
            try {
                answer = (await call<DeliveryActivity | null>(CMD_GET_DELIVERY_ACTIVITY)) ?? null;
            } catch {
                answer = null;
            }
            if (mine < applied) return;
            applied = mine;
            formatting.setDelivery(answer);
        };
        try {
            const stateListen = listen(
                EV_STATE,
                (e) => {
                    stateHeard = true;
                    const p = e.payload as { state?: string; session_id?: number } | null | undefined;
                    formatting.setAppState(p?.state ?? null, p?.session_id ?? null);
                    away?.setState(p?.state ?? null);
                    if (deliveryListening) void askDelivery();
                },
                bridge,
            );
            const deliveryListen = listen(EV_DELIVERY_ACTIVITY, () => void askDelivery(), bridge).then(
                (u) => {
                    deliveryListening = true;
                    return u;
                },
                () => null,
            );
            await stateListen;
            await deliveryListen;
        } catch {
            return;
        }
        const asks: Promise<unknown>[] = [
            call<{ state?: string; session_id?: number }>(CMD_GET_APP_STATE).then(
                (s) => {
                    if (stateHeard) return;
                    formatting.setAppState(s?.state ?? null, s?.session_id ?? null);
                    away?.setState(s?.state ?? null);
                },
                () => undefined,
            ),
        ];
        if (deliveryListening) asks.push(askDelivery());
        await Promise.all(asks);
    };

    // ---- wiring

    void watchDictation();
    for (const b of newButtons) b.addEventListener("click", () => newNote());
    disarmOnMovingOn(doc, win, disarm);
    el("zelmpad-open-folder")?.addEventListener("click", () => {
        call(CMD_OPEN_NOTES_DIR).catch(() => {
            console.error("[zelmpad-ui] open_notes_dir was refused");
            status.set("Couldn't open the notes folder.");
        });
    });
    bindSearchBox(search, () => renderList(), undefined, timers as Pick<typeof globalThis, "setTimeout" | "clearTimeout">);
    list.addEventListener(
        "scroll",
        () => {
            if (!railMore || !nearEnd(list.scrollTop, list.clientHeight, list.scrollHeight, RAIL_MARGIN_PX)) return;
            railBudget += RAIL_STEP;
            renderList();
        },
        { passive: true },
    );
    doc.addEventListener("keydown", (e) => {
        if (e.defaultPrevented || !isFindChord(e)) return;
        const focused = doc.activeElement;
        const preview = el("zelmpad-preview");
        if (focused === titleField || focused === body || (preview !== null && preview.contains(focused))) return;
        e.preventDefault();
        revealRailForNow(doc);
        search.focus();
        search.select();
    });
    for (const field of [titleField, body]) {
        field.addEventListener("input", () => commit(false));
        field.addEventListener("blur", () => commit(true));
    }
    void listen(
        EV_VAULT_LOADED,
        () => {
            if (canReplaceNotes()) void reload();
            else reloadPending = true;
        },
        bridge,
    ).catch(() => undefined);
    void listen(EV_OPEN_NOTE, () => void collectPending(), bridge).catch(() => undefined);
    void listen(EV_NOTE_DELETED, (e) => deletedElsewhere((e.payload as { id?: unknown } | null)?.id), bridge).catch(
        () => undefined,
    );
    win.addEventListener("focus", () => void reload());
    win.addEventListener(ZELMPAD_RELOAD_EVENT, () => owedReload());

    reportUnsaved();
    renderAll();
    const ready = reload().then(() => collectPending());

    return {
        ready,
        /** For tests: what the window holds. */
        get notes() {
            return notes;
        },
        get activeId() {
            return activeId;
        },
        isDirty: (id: string) => dirty.has(id),
        get reloadPending() {
            return reloadPending;
        },
        selectNote,
        newNote,
        reload,
        flush,
        formatting,
        actions: actions as Partial<Record<NoteAction, HTMLButtonElement>>,
    };
}

/** The notes window's editor. */
export function notesEditorPage(): Page {
    return {
        start: () => {
            if (getBridge() !== null) void startZelmpadUi();
        },
    };
}
