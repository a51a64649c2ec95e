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
import { disarmOnMovingOn, noteCopyActions, pinLabel, pinTitle, rejectionText, renderNoteActions, setActionName } from "./actions.js";
import { fmtDatePart, fmtExact, fmtTimePart, listNotices, previewOf, sortedNotes, type Note } from "./list.js";
import { deleteLabel, deleteTitle } from "./rail.js";
import { ConfirmLatch } from "../../base/confirm-latch.js";
import { ZELMPAD_RELOAD_EVENT } from "../../base/notes-folder.js";
import { NOTES, bodyExcerpt, countLabel, isSearching, noMatchesLabel, noteHits, type NoteMatch } from "../../base/search.js";
import { bindSearchBox, paintExcerpt, paintMatched } from "../../widgets/search-box.js";
import { confirmNotesText, deleteOutcome, notesBarSummary, notesResultText, type NoteFailure } from "./select-words.js";
import { listingFacts } from "./read-failed.js";
import { startLater } from "../shell/deferred-start.js";
import type { Page } from "../../base/page.js";

const NBSP = "\u00a0";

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
}

export function startZelmpadLauncher(opts: LauncherOptions = {}) {
    const doc = opts.doc ?? document;
    const win = opts.win ?? window;
    const bridge = opts.bridge === undefined ? getBridge() : opts.bridge;
    const clock = opts.clock ?? { now: () => Date.now() };
    if (!bridge) return null;
    const el = (id: string) => doc.getElementById(id);
    const list = el("zelmpad-card-list");
    const search = el("zelmpad-search") as HTMLInputElement | null;
    const newButton = el("zelmpad-new");
    const statusEl = el("zelmpad-status");
    if (!list || !search || !newButton || !statusEl) {
        console.warn("[zelmpad-launcher] expected DOM nodes missing");
        return null;
    }
    const count = el("zelmpad-search-count");
    const selectButton = el("zelmpad-select") as HTMLButtonElement | null;
    const mount = el("zelmpad-select-mount");
    const canSelect = selectButton !== null && mount !== null;
    const call = <T>(cmd: Parameters<typeof invoke>[0], args?: Record<string, unknown>) => invoke<T>(cmd, args, bridge);
    const say = (text: string) => {
        statusEl.textContent = text;
    };

    const copying = noteCopyActions(bridge, say, "zelmpad-launcher", "Couldn't open your prompts");
    let notes: Note[] = [];
    let painted = false;
    let loading = false;
    let readFailed = false;
    let skippedCount = 0;
    let containmentChecked = true;
    const deleting = new Set<string>();
    const pinning = new Set<string>();
    const deleteLatch = new ConfirmLatch();
    let renderedOrder: string[] = [];
    let shownIds: string[] = [];
    let selecting = false;
    let selected = new Set<string>();
    let spot: Spot = null;
    let askedTitles = new Map<string, string>();
    let deletedElsewhere = new Set<string>();
    let focusAfter: { id: string; control: "pin" | "delete" } | { element: string } | { tickOf: string } | null = null;

    // ---- loading

    const reloadNotes = async (): Promise<void> => {
        let listing: unknown;
        try {
            listing = await call(CMD_GET_NOTES);
        } catch {
            loading = false;
            readFailed = true;
            renderList();
            return;
        }
        if (!listing || typeof listing !== "object" || !Array.isArray((listing as { notes?: unknown }).notes)) {
            loading = false;
            readFailed = true;
            renderList();
            return;
        }
        const l = listing as { notes: Note[]; status?: string; skipped?: number; containment_checked?: boolean };
        if (l.status === "not_yet_loaded") {
            loading = true;
            renderList();
            return;
        }
        loading = false;
        ({ readFailed, skippedCount, containmentChecked } = listingFacts(l));
        notes = l.notes.map((n) => ({ ...n }));
        const armedId = deleteLatch.armedKey();
        if (armedId !== null && !notes.some((n) => n.id === armedId)) deleteLatch.disarm();
        renderList();
    };

    // ---- painting

    const renderList = (): void => {
        painted = true;
        list.textContent = "";
        const known = new Set(notes.map((n) => n.id));
        for (const id of [...selected]) if (!known.has(id)) selected.delete(id);
        list.classList.toggle("is-selecting", selecting && spot?.kind !== "result");
        list.classList.toggle("is-dimmed", spot?.kind === "confirm");
        if (count) count.textContent = "";
        renderedOrder = [];
        shownIds = [];
        if (loading) {
            paintMount();
            list.append(row("zelmpad-list-empty", "Loading notes…"));
            applyFocus();
            return;
        }
        for (const notice of listNotices({ readFailed, containmentChecked, skippedCount })) {
            list.append(row("zelmpad-list-notice", notice));
        }
        const query = search.value;
        const searching = isSearching(query);
        const hits = searching ? noteHits(notes, query) : null;
        const shown = sortedNotes(notes).filter((n) => hits === null || hits.has(n.id));
        shownIds = shown.map((n) => n.id);
        if (searching && count) count.textContent = countLabel(shown.length, NOTES);
        paintMount();
        if (shown.length === 0) {
            if (searching) list.append(row("zelmpad-list-empty", noMatchesLabel(query, NOTES)));
            else if (!readFailed) list.append(row("zelmpad-list-empty", "No notes yet — start one and dictate into it."));
            applyFocus();
            return;
        }
        shown.forEach((note, i) => list.append(card(note, i, searching ? query : "", hits?.get(note.id) ?? null)));
        applyFocus();
    };

    const row = (cls: string, text: string) => {
        const li = doc.createElement("li");
        li.className = cls;
        li.textContent = text;
        return li;
    };

    const card = (note: Note, i: number, query: string, hit: NoteMatch | null) => {
        renderedOrder.push(note.id);
        const li = doc.createElement("li");
        li.className = "zelmpad-card";
        if (note.delete_failed) li.classList.add("zelmpad-item-delete-failed");
        const preview = previewOf(note);
        const title = doc.createElement("span");
        title.className = "zelmpad-card-title";
        paintMatched(title, preview.title, query);
        const snippet = doc.createElement("span");
        snippet.className = "zelmpad-card-snippet";
        const ex = query ? bodyExcerpt(note.body, hit) : null;
        if (ex) paintExcerpt(snippet, ex);
        else snippet.textContent = preview.snippet === "" ? NBSP : preview.snippet;
        const foot = doc.createElement("div");
        foot.className = "zelmpad-card-foot";
        const date = doc.createElement("span");
        const datePart = fmtDatePart(note.updated_ms, clock.now());
        date.textContent = note.delete_failed ? `Couldn't delete · ${datePart}` : datePart;
        const time = doc.createElement("span");
        time.textContent = fmtTimePart(note.updated_ms);
        foot.append(date, time);
        foot.title = fmtExact(note.updated_ms);
        const cluster = doc.createElement("div");
        cluster.className = "zelmpad-card-actions";
        const buttons = renderNoteActions(cluster, () => doc.createElement("button"), {
            surface: "main",
            idSuffix: `-${i}`,
            handlers: {
                primary: () => void openWindow({ note: "existing", id: note.id }),
                copy: () => void copying.copyBody(note),
                copyPrompt: () => void copying.copyWithPrompt(note, null),
                choosePrompt: (_n, b) => void copying.choosePrompt(note, b),
                pin: () => void pin(note.id),
                delete: (clicks) => deletePress(note.id, clicks),
            },
        });
        const del = buttons.delete!;
        const state = { busy: deleting.has(note.id), armed: deleteLatch.isArmed(note.id), failed: note.delete_failed === true };
        setActionName(del, "main", deleteLabel(state));
        del.title = deleteTitle(state);
        del.disabled = state.busy;
        del.classList.toggle("armed", state.armed);
        const pinBtn = buttons.pin!;
        const pinned = note.pinned === true;
        setActionName(pinBtn, "main", pinLabel(pinned));
        pinBtn.title = pinTitle(pinned);
        pinBtn.setAttribute("aria-pressed", pinned ? "true" : "false");
        pinBtn.disabled = pinning.has(note.id);
        if (selecting && spot?.kind !== "result") {
            const box = doc.createElement("input");
            box.type = "checkbox";
            box.className = "zelmpad-select-box";
            box.id = `zelmpad-select-box-${i}`;
            box.setAttribute("aria-label", `Select ${preview.title}`);
            box.checked = selected.has(note.id);
            box.disabled = spot?.kind === "confirm";
            box.addEventListener("click", (e) => e.stopPropagation());
            box.addEventListener("change", () => {
                if (box.checked) selected.add(note.id);
                else selected.delete(note.id);
                focusAfter = { tickOf: note.id };
                renderList();
            });
            li.append(box);
            if (selected.has(note.id)) li.classList.add("is-selected");
        }
        li.append(title, cluster, snippet, foot);
        li.addEventListener("click", (e) => {
            if (selecting) {
                if (spot !== null) return;
                if (selected.has(note.id)) selected.delete(note.id);
                else selected.add(note.id);
                focusAfter = { tickOf: note.id };
                renderList();
                return;
            }
            if (cluster.contains(e.target as Node)) return;
            void openWindow({ note: "existing", id: note.id });
        });
        return li;
    };

    const applyFocus = (): void => {
        const want = focusAfter;
        focusAfter = null;
        if (!want) return;
        if ("element" in want) {
            el(want.element)?.focus();
            return;
        }
        const at = renderedOrder.indexOf("tickOf" in want ? want.tickOf : want.id);
        if (at < 0) return;
        if ("tickOf" in want) el(`zelmpad-select-box-${at}`)?.focus();
        else el(`zelmpad-note-${want.control}-${at}`)?.focus();
    };

    // ---- select mode's mount

    const paintMount = (): void => {
        if (!canSelect) return;
        selectButton!.hidden = selecting;
        newButton.hidden = selecting;
        if (!selecting) {
            mount!.textContent = "";
            return;
        }
        if (loading) {
            mount!.textContent = "";
            return;
        }
        if (spot?.kind === "confirm") {
            const s = spot;
            renderConfirmBar(
                mount!,
                confirmNotesText(s.titles, s.hidden),
                s.busy,
                { bar: "zelmpad-select-confirm", keep: "zelmpad-select-keep", action: "zelmpad-select-confirm-delete" },
                "Keep",
                () => {
                    spot = null;
                    focusAfter = { element: "zelmpad-select-delete" };
                    renderList();
                },
                () => void deleteTicked(s.ids),
            );
            return;
        }
        if (spot?.kind === "result") {
            renderResultStrip(mount!, spot.text, spot.busy, "zelmpad-select", () => leaveSelect(), (ids) => void deleteTicked(ids), "Done");
            return;
        }
        const bar = doc.createElement("div");
        bar.id = "zelmpad-select-bar";
        bar.className = "history-select-bar";
        const label = doc.createElement("label");
        const all = doc.createElement("input");
        all.type = "checkbox";
        all.id = "zelmpad-select-all";
        const state = shownSelectionState(shownIds, selected);
        all.checked = state === "all";
        all.indeterminate = state === "some";
        all.disabled = shownIds.length === 0;
        all.addEventListener("change", () => {
            selected = toggleAllShown(shownIds, selected);
            focusAfter = { element: "zelmpad-select-all" };
            renderList();
        });
        label.append(all, " All");
        const summary = doc.createElement("span");
        summary.id = "zelmpad-select-summary";
        summary.setAttribute("aria-live", "polite");
        summary.textContent = notesBarSummary(selected.size);
        const del = bulkButton(doc, "zelmpad-select-delete", "btn btn-secondary", "Delete", () => askBulk());
        del.disabled = selected.size === 0;
        const done = bulkButton(doc, "zelmpad-select-done", "btn btn-ghost", "Done", () => leaveSelect());
        bar.append(label, summary, del, done);
        mount!.replaceChildren(bar);
    };

    const enterSelect = () => {
        selecting = true;
        selected = new Set();
        spot = null;
        deleteLatch.disarm();
        focusAfter = { element: "zelmpad-select-all" };
        renderList();
    };

    const leaveSelect = () => {
        selecting = false;
        selected = new Set();
        spot = null;
        focusAfter = { element: "zelmpad-select" };
        renderList();
    };

    const askBulk = () => {
        const ids = sortedNotes(notes)
            .map((n) => n.id)
            .filter((id) => selected.has(id));
        if (ids.length === 0) return;
        deletedElsewhere = new Set();
        askedTitles = new Map();
        const titles = ids.map((id) => {
            const n = notes.find((x) => x.id === id)!;
            const t = previewOf(n).title;
            askedTitles.set(id, t);
            return t;
        });
        const shown = new Set(shownIds);
        spot = { kind: "confirm", ids, titles, hidden: ids.filter((id) => !shown.has(id)).length, busy: false };
        focusAfter = { element: "zelmpad-select-keep" };
        renderList();
    };

    const deleteTicked = async (ids: string[]): Promise<void> => {
        if (spot?.busy) return;
        if (spot) spot.busy = true;
        const mine = ids.filter((id) => !deleting.has(id));
        if (mine.length === 0) {
            spot = { kind: "result", text: { lines: ["Those notes are already being deleted."], tone: "ok", failures: [], retryIds: [] }, busy: false };
            focusAfter = { element: "zelmpad-select-result-close" };
            renderList();
            return;
        }
        for (const id of mine) deleting.add(id);
        renderList();
        let deleted = 0;
        let leftOnDisk = false;
        const failed: NoteFailure[] = [];
        for (const id of mine) {
            const held = notes.find((n) => n.id === id);
            if (!held && deletedElsewhere.has(id)) {
                deleted += 1;
                selected.delete(id);
                deleting.delete(id);
                continue;
            }
            const title = held ? previewOf(held).title : (askedTitles.get(id) ?? "A note");
            try {
                const outcome = deleteOutcome(await call(CMD_DELETE_NOTE, { id }));
                if (outcome.gone) {
                    deleted += 1;
                    selected.delete(id);
                    notes = notes.filter((n) => n.id !== id);
                } else {
                    const n = notes.find((x) => x.id === id);
                    if (n) n.delete_failed = true;
                    leftOnDisk = true;
                    failed.push({ id, title, reason: outcome.reason });
                }
            } catch (e) {
                console.error("[zelmpad-launcher] delete_note was refused");
                failed.push({ id, title, reason: `couldn't delete — ${rejectionText(e)}` });
            }
            deleting.delete(id);
        }
        spot = { kind: "result", text: notesResultText(deleted, failed), busy: false };
        focusAfter = { element: "zelmpad-select-result-close" };
        renderList();
        if (leftOnDisk) void reloadNotes();
    };

    // ---- a card's own actions

    const openWindow = async (open: { note: "existing"; id: string } | { note: "new" } | null): Promise<void> => {
        try {
            await call(CMD_OPEN_NOTES_WINDOW, { open });
        } catch (e) {
            say(rejectionText(e));
        }
    };

    const disarm = () => {
        if (deleteLatch.armedKey() === null) return;
        deleteLatch.disarm();
        renderList();
    };

    const deletePress = (id: string, clicks: number): void => {
        // A question open about another note moves to this one; it is never answered for it.
        const press = deleteLatch.press(id, deleting.has(id), clicks);
        if (press.outcome === "armed") {
            focusAfter = { id, control: "delete" };
            renderList();
        } else if (press.outcome === "confirmed") {
            void deleteOne(id);
        }
    };

    const deleteOne = async (id: string): Promise<void> => {
        if (deleting.has(id)) return;
        deleting.add(id);
        deleteLatch.disarm();
        say("Deleting…");
        renderList();
        let answer: unknown;
        try {
            answer = await call(CMD_DELETE_NOTE, { id });
        } catch (e) {
            console.error("[zelmpad-launcher] delete_note was refused");
            deleting.delete(id);
            say(`Couldn't delete — ${rejectionText(e)}`);
            renderList();
            return;
        }
        deleting.delete(id);
        if (typeof answer === "string") {
            const n = notes.find((x) => x.id === id);
            if (n) n.delete_failed = true;
            say(answer === "" ? "Couldn't fully delete — its text is still in your notes folder." : answer);
            renderList();
            void reloadNotes();
            return;
        }
        drop(id);
        say("Deleted.");
    };

    const drop = (id: string): void => {
        if (!notes.some((n) => n.id === id)) return;
        notes = notes.filter((n) => n.id !== id);
        if (deleteLatch.isArmed(id)) deleteLatch.disarm();
        renderList();
    };

    const pin = async (id: string): Promise<void> => {
        const note = notes.find((n) => n.id === id);
        if (pinning.has(id) || !note) return;
        const wanted = note.pinned !== true;
        pinning.add(id);
        renderList();
        try {
            const answer = await call(CMD_SET_NOTE_PINNED, { id, pinned: wanted });
            const held = notes.find((n) => n.id === id);
            if (held) held.pinned = answer === true;
            say(answer === true ? "Pinned to the top." : "Unpinned.");
        } catch (e) {
            console.error("[zelmpad-launcher] set_note_pinned was refused");
            say(rejectionText(e));
        }
        pinning.delete(id);
        focusAfter = { id, control: "pin" };
        renderList();
    };

    // ---- wiring

    newButton.addEventListener("click", () => void openWindow({ note: "new" }));
    el("zelmpad-open-window")?.addEventListener("click", () => void openWindow(null));
    el("zelmpad-open-folder")?.addEventListener("click", () => {
        call(CMD_OPEN_NOTES_DIR).catch(() => {
            console.error("[zelmpad-launcher] open_notes_dir was refused");
            say("Couldn't open the notes folder.");
        });
    });
    if (canSelect) selectButton!.addEventListener("click", () => enterSelect());
    bindSearchBox(search, () => renderList(), undefined, opts.timers);
    disarmOnMovingOn(doc, win, disarm);
    void listen(EV_VAULT_LOADED, () => void reloadNotes(), bridge).catch(() => undefined);
    void listen(
        EV_NOTE_DELETED,
        (e) => {
            const id = (e.payload as { id?: unknown } | null)?.id;
            if (typeof id !== "string" || id === "") return;
            deletedElsewhere.add(id);
            drop(id);
        },
        bridge,
    ).catch(() => undefined);
    win.addEventListener("focus", () => void reloadNotes());
    win.addEventListener(ZELMPAD_RELOAD_EVENT, () => void reloadNotes());

    const ready = reloadNotes();
    return {
        ready,
        get notes() {
            return notes;
        },
        get painted() {
            return painted;
        },
        get armed() {
            return deleteLatch.armedKey();
        },
        get selected() {
            return selected;
        },
        reload: reloadNotes,
    };
}

/** The main window's notes tab, started when the pages not in view start. */
export function notesTabPage(): Page {
    return {
        start: () => {
            if (getBridge() !== null) startLater(() => void startZelmpadLauncher());
        },
    };
}
