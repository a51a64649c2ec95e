// The notes window's editor: the notes it holds, the rail that lists them,
// the pane that edits one, saving 500 ms after the last key, the two-step
// delete, copying, search, the note other surfaces ask for, and staying in
// step with the vault on disk. Its rule is that text the user wrote is never
// lost to a re-read of the disk: a listing is merged into what the window
// holds, and a re-read waits while the user types or a save is outstanding.

import {
    type Bridge,
    CMD_DELETE_NOTE,
    CMD_GET_NOTES,
    CMD_OPEN_NOTES_DIR,
    CMD_SAVE_NOTE,
    CMD_SET_NOTES_UNSAVED,
    CMD_TAKE_PENDING_NOTE,
    EV_NOTE_DELETED,
    EV_OPEN_NOTE,
    EV_VAULT_LOADED,
    getBridge,
    invoke,
    listen,
} from "../../bridge/ipc.js";
import { initNoteFormatting, type NoteFormatting } from "./format.js";
import { disarmOnMovingOn, noteCopyActions, rejectionText, renderNoteActions, type NoteAction } from "./actions.js";
import { createNoteAwayLine, focusAtEnd, type NoteAwayLine } from "./away.js";
import { editorStatus, sortedNotes, type Note } from "./list.js";
import { deleteLabel, deleteTitle, revealRailForNow } from "./rail.js";
import { RailRows } from "./rail-rows.js";
import { DictationWatch } from "./dictation-watch.js";
import { ConfirmLatch } from "../../base/confirm-latch.js";
import { isFindChord } from "../../base/search.js";
import { bindSearchBox } from "../../widgets/search-box.js";
import { createStatusLine, type StatusLine } from "./status-line.js";
import { listingFacts } from "./read-failed.js";
import { ZELMPAD_RELOAD_EVENT } from "../../base/notes-folder.js";
import { type Timers, realTimers } from "../../base/timers.js";
import type { Page } from "../../base/page.js";

export { RAIL_STEP } from "./rail-rows.js";
export const SAVE_DEBOUNCE_MS = 500;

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

/** The parts of the notes window the editor works in. */
interface EditorParts {
    list: HTMLElement;
    search: HTMLInputElement;
    titleField: HTMLInputElement;
    body: HTMLTextAreaElement;
    empty: HTMLElement;
    emptyTitle: HTMLElement | null;
    editor: HTMLElement;
    newButtons: HTMLButtonElement[];
}

function editorParts(doc: Document): EditorParts | null {
    const el = (id: string) => doc.getElementById(id);
    if (REQUIRED.some((id) => el(id) === null)) {
        console.warn("[zelmpad-ui] expected DOM nodes missing");
        return null;
    }
    return {
        list: el("zelmpad-list")!,
        search: el("zelmpad-search") as HTMLInputElement,
        titleField: el("zelmpad-title") as HTMLInputElement,
        body: el("zelmpad-body") as HTMLTextAreaElement,
        empty: el("zelmpad-empty")!,
        emptyTitle: el("zelmpad-empty-title"),
        editor: el("zelmpad-editor")!,
        newButtons: [el("zelmpad-new"), el("zelmpad-empty-new")].filter((b): b is HTMLButtonElement => b !== null),
    };
}

/** Starts the editor in the notes window; null where there is no bridge or the page lacks its parts. */
export function startZelmpadUi(opts: ZelmpadUiOptions = {}): NotesEditor | null {
    const doc = opts.doc ?? document;
    const bridge = opts.bridge === undefined ? getBridge() : opts.bridge;
    if (!bridge) return null;
    const parts = editorParts(doc);
    if (parts === null) return null;
    const editor = new NotesEditor(doc, opts.win ?? window, bridge, parts, opts);
    editor.start();
    return editor;
}

export class NotesEditor {
    /** Settles once the first listing and the note asked for are in. */
    ready: Promise<void> = Promise.resolve();
    /** What the window holds, and the note in its pane. */
    notes: Note[] = [];
    activeId: string | null = null;
    /** A re-read of the disk is owed and waits for the user to stop typing. */
    reloadPending = false;
    readonly formatting: NoteFormatting;
    readonly actions: Partial<Record<NoteAction, HTMLButtonElement>>;

    private readonly clock: { now(): number };
    private readonly timers: Timers;
    private readonly newId: () => string;
    private readonly status: StatusLine;
    private readonly rail: RailRows;
    private readonly away: NoteAwayLine | null = null;
    private readonly deleteButton: HTMLButtonElement;
    private saveTimer: unknown = null;
    private loading = true;
    private readFailed = false;
    private containmentChecked = true;
    private skippedCount = 0;
    private readonly deleting = new Set<string>();
    private readonly deleteLatch = new ConfirmLatch();
    // Saves run one after another; each note's last one is its tail.
    private queue: Promise<unknown> = Promise.resolve();
    private readonly saveTail = new Map<string, Promise<unknown>>();
    private savesInFlight = 0;
    // Each note with edits not yet on disk, with the edit's number.
    private mutationSeq = 0;
    private readonly dirty = new Map<string, number>();
    private readonly savedThisSession = new Set<string>();
    private reportedUnsaved: boolean | null = null;

    constructor(
        private readonly doc: Document,
        private readonly win: Window,
        private readonly bridge: Bridge,
        private readonly parts: EditorParts,
        opts: Pick<ZelmpadUiOptions, "clock" | "timers" | "newId"> = {},
    ) {
        this.clock = opts.clock ?? { now: () => Date.now() };
        this.timers = opts.timers ?? realTimers;
        this.newId = opts.newId ?? (() => crypto.randomUUID());
        const el = (id: string) => doc.getElementById(id);
        this.status = createStatusLine(el("zelmpad-status"));
        this.rail = new RailRows(doc, parts.list, parts.search, el("zelmpad-search-count"), this.clock, (id) => this.openFromRail(id));
        this.formatting = initNoteFormatting({
            body: parts.body,
            toolbar: el("zelmpad-format"),
            preview: el("zelmpad-preview"),
            onEdited: () => this.commit(false),
            clock: this.clock,
        });
        const awayEl = el("zelmpad-away");
        if (awayEl) this.away = createNoteAwayLine(awayEl, doc.hasFocus());
        this.actions = this.renderActions(el("zelmpad-actions")!);
        this.deleteButton = this.actions.delete as HTMLButtonElement;
    }

    start(): void {
        void new DictationWatch(this.bridge, this.formatting, this.away).start();
        this.wireWindow();
        this.wireFields();
        this.wireCore();
        this.reportUnsaved();
        this.renderAll();
        this.ready = this.reload().then(() => this.collectPending());
    }

    isDirty(id: string): boolean {
        return this.dirty.has(id);
    }

    private call<T>(cmd: Parameters<typeof invoke>[0], args?: Record<string, unknown>): Promise<T> {
        return invoke<T>(cmd, args, this.bridge);
    }

    private active(): Note | null {
        return this.notes.find((n) => n.id === this.activeId) ?? null;
    }

    // ---- the action cluster

    private renderActions(mount: HTMLElement): Partial<Record<NoteAction, HTMLButtonElement>> {
        const copying = noteCopyActions(this.bridge, (text) => this.status.set(text), "zelmpad-ui", "Couldn't open ZelmApp");
        const withActive = (run: (note: Note) => void) => {
            const note = this.active();
            if (note) run(note);
        };
        return renderNoteActions(mount, () => this.doc.createElement("button"), {
            surface: "note",
            handlers: {
                copy: () => withActive((note) => void copying.copyBody(note)),
                copyPrompt: () => withActive((note) => void copying.copyWithPrompt(note, null)),
                choosePrompt: (_n, button) => withActive((note) => void copying.choosePrompt(note, button)),
                delete: (clicks) => this.deletePress(clicks),
            },
        }) as Partial<Record<NoteAction, HTMLButtonElement>>;
    }

    // ---- what is not yet on disk

    // The core hears each time the window starts or stops holding text that
    // is not on disk, so nothing that would end the program loses it.
    private reportUnsaved(): void {
        const now = this.dirty.size > 0 || this.savesInFlight > 0;
        if (now === this.reportedUnsaved) return;
        this.reportedUnsaved = now;
        this.call(CMD_SET_NOTES_UNSAVED, { unsaved: now }).catch(() => {
            console.error("[zelmpad-ui] set_notes_unsaved was refused");
        });
    }

    private setDirty(id: string): void {
        this.mutationSeq += 1;
        this.dirty.set(id, this.mutationSeq);
        this.reportUnsaved();
    }

    private forget(id: string): void {
        this.dirty.delete(id);
        this.saveTail.delete(id);
        this.reportUnsaved();
    }

    // ---- saving

    private save(note: Note): Promise<SaveResult> {
        if (this.deleting.has(note.id)) return Promise.resolve("skipped");
        const seen = this.dirty.get(note.id);
        const snapshot: Note = { ...note };
        this.savesInFlight += 1;
        this.reportUnsaved();
        const run = this.queue.then(() => this.write(snapshot, seen));
        this.queue = run.then(
            () => undefined,
            () => undefined,
        );
        this.saveTail.set(note.id, this.queue);
        return run;
    }

    private async write(snapshot: Note, seen: number | undefined): Promise<SaveResult> {
        let outcome: { note?: Note; warning?: string | null } | null;
        try {
            outcome = await this.call<{ note?: Note; warning?: string | null }>(CMD_SAVE_NOTE, { note: snapshot });
        } catch (e) {
            this.savesInFlight -= 1;
            this.reportUnsaved();
            console.error("[zelmpad-ui] save_note was refused");
            this.status.set(`Couldn't save — ${rejectionText(e)}`);
            return "failed";
        }
        // The write is over: it no longer holds back a re-read.
        this.savesInFlight -= 1;
        const held = this.notes.find((n) => n.id === snapshot.id);
        if (held && outcome && outcome.note) {
            held.updated_ms = outcome.note.updated_ms;
            held.created_ms = outcome.note.created_ms;
        }
        if (this.dirty.get(snapshot.id) === seen) this.dirty.delete(snapshot.id);
        this.reportUnsaved();
        this.savedThisSession.add(snapshot.id);
        if (outcome && typeof outcome.warning === "string" && outcome.warning !== "") {
            if (snapshot.id === this.activeId) this.status.setSticky(outcome.warning);
            this.owedReload();
        } else if (snapshot.id === this.activeId && !this.status.hasSticky() && !this.dirty.has(snapshot.id)) {
            const now = this.clock.now();
            this.status.set(editorStatus(true, held?.updated_ms ?? now, now));
        }
        return "written";
    }

    private cancelTimer(): void {
        if (this.saveTimer !== null) this.timers.clearTimeout(this.saveTimer);
        this.saveTimer = null;
    }

    /** Saves the note in the pane now, if it holds edits. */
    flush(): Promise<SaveResult | null> {
        this.cancelTimer();
        const note = this.active();
        if (note && this.dirty.has(note.id)) return this.save(note);
        return Promise.resolve(null);
    }

    // Takes the fields into the note in the pane; saves at once or after the pause.
    private commit(immediate: boolean): void {
        const note = this.active();
        if (!note) return;
        const { titleField, body } = this.parts;
        if (titleField.value === note.title && body.value === note.body) {
            if (immediate) void this.flush();
            return;
        }
        this.status.clearSticky();
        this.setDirty(note.id);
        note.title = titleField.value;
        note.body = body.value;
        note.updated_ms = this.clock.now();
        this.status.set("Saving…");
        this.renderList();
        this.cancelTimer();
        if (immediate) {
            void this.flush();
            return;
        }
        this.saveTimer = this.timers.setTimeout(() => {
            this.saveTimer = null;
            const inPane = this.active();
            if (inPane && this.dirty.has(inPane.id)) void this.save(inPane);
        }, SAVE_DEBOUNCE_MS);
    }

    private canReplaceNotes(): boolean {
        const focused = this.doc.activeElement;
        return this.savesInFlight === 0 && focused !== this.parts.titleField && focused !== this.parts.body;
    }

    // ---- reading the vault

    private merge(listing: unknown): void {
        if (!listing || typeof listing !== "object" || !Array.isArray((listing as Listing).notes)) {
            console.warn("[zelmpad-ui] unreadable notes listing; keeping what we have");
            this.loading = false;
            this.readFailed = true;
            return;
        }
        const l = listing as Listing;
        if (l.status === "not_yet_loaded") {
            this.loading = true;
            return;
        }
        this.loading = false;
        ({ readFailed: this.readFailed, skippedCount: this.skippedCount, containmentChecked: this.containmentChecked } = listingFacts(l));
        this.notes = this.mergedNotes(l);
    }

    // A note with edits not on disk keeps the window's text; a note the
    // listing lacks stays unless the listing is the whole truth about it.
    private mergedNotes(l: Listing): Note[] {
        const listed = new Map(l.notes.map((n) => [n.id, n]));
        const held = new Map(this.notes.map((n) => [n.id, n]));
        const next: Note[] = l.notes.map((n) => {
            const mine = held.get(n.id);
            return mine && this.dirty.has(n.id) ? mine : { ...n };
        });
        const authoritative = l.authoritative === true;
        const unresolved = new Set(Array.isArray(l.unresolved) ? l.unresolved : []);
        for (const mine of this.notes) {
            if (listed.has(mine.id)) continue;
            if (!authoritative || this.dirty.has(mine.id) || unresolved.has(mine.id)) next.push(mine);
        }
        for (const n of next) {
            if (listed.get(n.id)?.delete_failed) n.delete_failed = true;
        }
        return next;
    }

    private firstInOrder(): string | null {
        return sortedNotes(this.notes)[0]?.id ?? null;
    }

    /** Reads the vault again, unless the user is typing or a save is outstanding. */
    async reload(): Promise<void> {
        if (!this.canReplaceNotes()) {
            this.reloadPending = true;
            return;
        }
        this.reloadPending = false;
        let listing: unknown;
        try {
            listing = await this.call(CMD_GET_NOTES);
        } catch (e) {
            console.error("[zelmpad-ui] reloading the notes failed");
            this.loading = false;
            this.readFailed = true;
            this.status.set(rejectionText(e));
            this.renderAll();
            return;
        }
        if (!this.canReplaceNotes()) {
            this.reloadPending = true;
            return;
        }
        this.merge(listing);
        if (!this.loading && (this.activeId === null || !this.notes.some((n) => n.id === this.activeId))) this.activeId = this.firstInOrder();
        this.renderAll();
    }

    private owedReload(): void {
        this.reloadPending = true;
        void this.reload();
    }

    // ---- painting

    private renderList(): void {
        const { notes, activeId, loading, readFailed, containmentChecked, skippedCount } = this;
        this.rail.render({ notes, activeId, loading, readFailed, containmentChecked, skippedCount });
    }

    private renderDeleteControl(): void {
        const note = this.active();
        const state = {
            busy: note !== null && this.deleting.has(note.id),
            armed: note !== null && this.deleteLatch.isArmed(note.id),
            failed: note?.delete_failed === true,
        };
        const button = this.deleteButton;
        const label = button.querySelector(".zelmpad-action-label");
        if (label) label.textContent = deleteLabel(state);
        button.title = deleteTitle(state);
        button.disabled = state.busy;
        button.classList.toggle("armed", state.armed);
    }

    private renderPane(): void {
        const { titleField, body, editor, empty, emptyTitle, newButtons } = this.parts;
        const note = this.active();
        for (const b of newButtons) b.disabled = this.loading;
        if (!note) {
            editor.hidden = true;
            titleField.hidden = true;
            titleField.value = "";
            empty.hidden = false;
            if (emptyTitle) emptyTitle.textContent = this.loading ? "Loading notes…" : "No note selected";
            if (this.loading) this.status.set("Loading notes…");
            else if (!this.status.hasSticky()) this.status.set("");
            return;
        }
        empty.hidden = true;
        editor.hidden = false;
        titleField.hidden = false;
        if (titleField.value !== note.title) titleField.value = note.title;
        if (body.value !== note.body) body.value = note.body;
        this.formatting.refresh();
        if (!this.status.hasSticky()) {
            const saved = this.savedThisSession.has(note.id) && !this.dirty.has(note.id);
            this.status.set(this.dirty.has(note.id) ? "Saving…" : editorStatus(saved, note.updated_ms, this.clock.now()));
        }
        this.renderDeleteControl();
    }

    private renderAll(): void {
        this.renderList();
        this.renderPane();
    }

    // ---- choosing and making notes

    private openFromRail(id: string): void {
        const wasActive = id === this.activeId;
        void this.selectNote(id).then(() => {
            if (!wasActive) focusAtEnd(this.parts.body);
        });
    }

    async selectNote(id: string): Promise<void> {
        void this.flush();
        this.status.clearSticky();
        this.deleteLatch.disarm();
        if (this.reloadPending) void this.reload();
        this.activeId = id;
        this.renderAll();
    }

    newNote(): void {
        if (this.loading) return;
        void this.flush();
        const now = this.clock.now();
        const note: Note = { id: this.newId(), title: "", body: "", created_ms: now, updated_ms: now, delete_failed: false, pinned: false };
        this.notes.push(note);
        this.activeId = note.id;
        this.status.clearSticky();
        this.setDirty(note.id);
        this.renderAll();
        void this.save(note);
        this.parts.titleField.focus();
    }

    // ---- deleting

    private disarm(): void {
        if (this.deleteLatch.armedKey() === null) return;
        this.deleteLatch.disarm();
        this.renderDeleteControl();
    }

    private deletePress(clicks: number): void {
        const note = this.active();
        const decision = this.deleteLatch.decide(note?.id ?? null, note !== null && this.deleting.has(note.id), clicks);
        if (decision.action === "arm") {
            this.deleteLatch.arm(decision.id);
            this.renderDeleteControl();
        } else if (decision.action === "ignore") {
            if (decision.reason === "armed-elsewhere") this.disarm();
        } else {
            this.deleteLatch.disarm();
            void this.deleteActive();
        }
    }

    // Waits for the note's saves until its tail stops moving.
    private async savesSettled(id: string): Promise<void> {
        for (let tail = this.saveTail.get(id); tail !== undefined; ) {
            await tail;
            const now = this.saveTail.get(id);
            if (now === tail) break;
            tail = now;
        }
    }

    private async deleteActive(): Promise<void> {
        const note = this.active();
        if (!note || this.deleting.has(note.id)) return;
        const id = note.id;
        this.cancelTimer();
        this.deleting.add(id);
        this.renderDeleteControl();
        this.status.set("Deleting…");
        await this.savesSettled(id);
        let answer: unknown;
        try {
            answer = await this.call(CMD_DELETE_NOTE, { id });
        } catch (e) {
            console.error("[zelmpad-ui] delete_note was refused");
            this.deleting.delete(id);
            this.status.set(`Couldn't delete — ${rejectionText(e)}`);
            this.renderDeleteControl();
            return;
        }
        this.deleting.delete(id);
        if (typeof answer === "string") {
            console.warn("[zelmpad-ui] delete left text on disk");
            const held = this.notes.find((n) => n.id === id);
            if (held) held.delete_failed = true;
            this.status.setSticky("Couldn't fully delete — its text is still in your notes folder");
            this.renderAll();
            return;
        }
        this.notes = this.notes.filter((n) => n.id !== id);
        this.forget(id);
        if (this.activeId === id) {
            this.activeId = this.firstInOrder();
            this.deleteLatch.disarm();
        }
        this.renderAll();
    }

    private deletedElsewhere(id: unknown): void {
        if (typeof id !== "string" || id === "") return;
        if (!this.notes.some((n) => n.id === id)) return;
        this.notes = this.notes.filter((n) => n.id !== id);
        this.forget(id);
        if (this.activeId === id) {
            this.activeId = this.firstInOrder();
            this.renderAll();
            this.status.set("That note was deleted.");
            return;
        }
        this.renderAll();
    }

    // ---- the note other surfaces ask for

    private async collectPending(): Promise<void> {
        let request: unknown;
        try {
            request = await this.call(CMD_TAKE_PENDING_NOTE);
        } catch {
            console.error("[zelmpad-ui] take_pending_note was refused");
            this.status.set("Couldn't open that note — it's still in your list.");
            return;
        }
        if (!request || typeof request !== "object") return;
        const r = request as { note?: string; id?: string };
        if (r.note === "new") {
            this.newNote();
            return;
        }
        if (r.note !== "existing" || typeof r.id !== "string") return;
        const id = r.id;
        if (!this.notes.some((n) => n.id === id)) {
            const found = await this.listedNote(id);
            if (!found) {
                this.status.set("That note is no longer in your list.");
                return;
            }
            if (!this.notes.some((n) => n.id === id)) this.notes.push({ ...found });
        }
        await this.selectNote(id);
        focusAtEnd(this.parts.body);
    }

    // A note asked for that the window does not hold yet, looked up on disk.
    private async listedNote(id: string): Promise<Note | undefined> {
        try {
            const listing = await this.call<Listing>(CMD_GET_NOTES);
            if (listing && Array.isArray(listing.notes)) return listing.notes.find((n) => n.id === id);
        } catch {
            // Not found, as far as the window can tell.
        }
        return undefined;
    }

    // ---- wiring

    private wireWindow(): void {
        const { doc, win } = this;
        if (this.away) {
            win.addEventListener("focus", () => this.away?.setFocused(true));
            win.addEventListener("blur", () => this.away?.setFocused(false));
        }
        disarmOnMovingOn(doc, win, () => this.disarm());
        doc.addEventListener("keydown", (e) => {
            if (e.defaultPrevented || !isFindChord(e)) return;
            const focused = doc.activeElement;
            const preview = doc.getElementById("zelmpad-preview");
            if (focused === this.parts.titleField || focused === this.parts.body || (preview !== null && preview.contains(focused))) return;
            e.preventDefault();
            revealRailForNow(doc);
            this.parts.search.focus();
            this.parts.search.select();
        });
        win.addEventListener("focus", () => void this.reload());
        win.addEventListener(ZELMPAD_RELOAD_EVENT, () => this.owedReload());
    }

    private wireFields(): void {
        const { list, search, titleField, body, newButtons } = this.parts;
        for (const b of newButtons) b.addEventListener("click", () => this.newNote());
        this.doc.getElementById("zelmpad-open-folder")?.addEventListener("click", () => {
            this.call(CMD_OPEN_NOTES_DIR).catch(() => {
                console.error("[zelmpad-ui] open_notes_dir was refused");
                this.status.set("Couldn't open the notes folder.");
            });
        });
        bindSearchBox(search, () => this.renderList(), undefined, this.timers as Pick<typeof globalThis, "setTimeout" | "clearTimeout">);
        list.addEventListener(
            "scroll",
            () => {
                if (this.rail.growNearEnd()) this.renderList();
            },
            { passive: true },
        );
        for (const field of [titleField, body]) {
            field.addEventListener("input", () => this.commit(false));
            field.addEventListener("blur", () => this.commit(true));
        }
    }

    private wireCore(): void {
        const bridge = this.bridge;
        void listen(
            EV_VAULT_LOADED,
            () => {
                if (this.canReplaceNotes()) void this.reload();
                else this.reloadPending = true;
            },
            bridge,
        ).catch(() => undefined);
        void listen(EV_OPEN_NOTE, () => void this.collectPending(), bridge).catch(() => undefined);
        void listen(EV_NOTE_DELETED, (e) => this.deletedElsewhere((e.payload as { id?: unknown } | null)?.id), bridge).catch(
            () => undefined,
        );
    }
}

/** The notes window's editor. */
export function notesEditorPage(): Page {
    return {
        start: () => {
            if (getBridge() !== null) void startZelmpadUi();
        },
    };
}
