// The rows of the notes window's rail. A rail of thousands stays quick:
// rows are drawn a step at a time (and always the note in the pane), a row
// is repainted only when something it shows changed, and only rows that
// moved are moved in the list.

import { fmtExact, fmtUpdated, listNotices, previewOf, sortedNotes, type Note } from "./list.js";
import { NOTES, bodyExcerpt, countLabel, isSearching, noMatchesLabel, noteHits, type NoteMatch } from "../../base/search.js";
import { paintExcerpt, paintMatched } from "../../widgets/search-box.js";
import { nearEnd } from "../../base/list-window.js";

/** The rail draws its rows this many at a time: the browser lays out every
 *  drawn row whenever the window changes, so a rail of thousands draws the
 *  rows near the view, and scrolling near the end draws the next step. */
export const RAIL_STEP = 200;
const RAIL_MARGIN_PX = 600;

/** What the rail shows, as the editor holds it. */
export interface RailView {
    notes: readonly Note[];
    activeId: string | null;
    loading: boolean;
    readFailed: boolean;
    containmentChecked: boolean;
    skippedCount: number;
}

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

export class RailRows {
    // The rows as they stand in the list, in order.
    private shownRows: HTMLElement[] = [];
    // How many notes the rail draws, and whether more are waiting.
    private budget = RAIL_STEP;
    private more = false;
    private rowCache = new Map<string, RowShown>();

    constructor(
        private readonly doc: Document,
        private readonly list: HTMLElement,
        private readonly search: HTMLInputElement,
        private readonly count: HTMLElement | null,
        private readonly clock: { now(): number },
        /** A row was clicked or pressed with Enter or Space. */
        private readonly open: (id: string) => void,
    ) {}

    /** Draws the next step of rows once the list is scrolled near its end; whether it did. */
    growNearEnd(): boolean {
        const list = this.list;
        if (!this.more || !nearEnd(list.scrollTop, list.clientHeight, list.scrollHeight, RAIL_MARGIN_PX)) return false;
        this.budget += RAIL_STEP;
        return true;
    }

    render(view: RailView): void {
        const want: HTMLElement[] = [];
        this.paintList(want, view);
        const shown = this.shownRows;
        if (want.length === shown.length && want.every((node, k) => node === shown[k])) return;
        // Only what moved is moved: a list of thousands keeps its other rows in place.
        const wanted = new Set(want);
        for (const node of shown) if (!wanted.has(node)) node.remove();
        let at = this.list.firstElementChild;
        for (const node of want) {
            if (node === at) at = at.nextElementSibling;
            else this.list.insertBefore(node, at);
        }
        this.shownRows = want;
    }

    private paintList(want: HTMLElement[], view: RailView): void {
        const count = this.count;
        if (count) {
            count.textContent = "";
            count.hidden = true;
        }
        if (view.loading) {
            want.push(this.item("zelmpad-list-empty", "Loading notes…"));
            return;
        }
        for (const notice of listNotices(view)) want.push(this.item("zelmpad-list-notice", notice));
        const query = this.search.value;
        const searching = isSearching(query);
        const hits = searching ? noteHits(view.notes, query) : null;
        let visible = sortedNotes(view.notes);
        if (hits !== null) {
            visible = visible.filter((n) => hits.has(n.id));
            if (count) {
                count.textContent = countLabel(visible.length, NOTES);
                count.hidden = false;
            }
        }
        if (visible.length === 0) {
            if (searching) want.push(this.item("zelmpad-list-empty", noMatchesLabel(query, NOTES)));
            else if (!view.readFailed) want.push(this.item("zelmpad-list-empty", "No notes yet."));
            return;
        }
        // The note in the pane always has its row.
        const inPane = visible.findIndex((n) => n.id === view.activeId);
        if (inPane >= this.budget) this.budget = inPane + 1;
        this.more = visible.length > this.budget;
        const now = this.clock.now();
        const kept = new Map<string, RowShown>();
        const shownQuery = searching ? query : "";
        for (const note of visible.slice(0, this.budget)) {
            const shown = this.rowFor(note, note.id === view.activeId, fmtUpdated(note.updated_ms, now), shownQuery, hits?.get(note.id));
            kept.set(note.id, shown);
            want.push(shown.li!);
        }
        this.rowCache = kept;
    }

    // A row is rebuilt only when something it shows changed, so an edit
    // costs one row however long the list is.
    private rowFor(note: Note, active: boolean, ageText: string, query: string, hit: NoteMatch | undefined): RowShown {
        const shown: RowShown = {
            title: note.title,
            body: note.body,
            age: ageText,
            updated: note.updated_ms,
            active,
            failed: note.delete_failed === true,
            query,
            li: null,
        };
        const known = this.rowCache.get(note.id);
        if (known && sameRow(known, shown)) {
            shown.li = known.li;
        } else {
            // A row that changed is repainted where it stands, so the list around it is left alone.
            shown.li = known?.li ?? this.buildRow(note.id);
            this.paintRow(shown.li, note, active, ageText, query, hit);
        }
        return shown;
    }

    // A row and what it does; paintRow fills it. The row stays a list item
    // and holds a real button, so the list reads as a list of notes and the
    // button takes focus, Enter and Space itself; its click reaches the row.
    private buildRow(id: string): HTMLElement {
        const li = this.doc.createElement("li");
        li.className = "zelmpad-item";
        const open = this.doc.createElement("button");
        open.type = "button";
        open.className = "zelmpad-item-open";
        li.append(open);
        li.addEventListener("click", () => this.open(id));
        return li;
    }

    private paintRow(li: HTMLElement, note: Note, isActive: boolean, ageText: string, query: string, hit: NoteMatch | undefined): void {
        const doc = this.doc;
        const open = li.firstElementChild as HTMLElement;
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
        open.replaceChildren(...parts);
    }

    private item(cls: string, text: string): HTMLElement {
        const li = this.doc.createElement("li");
        li.className = cls;
        li.textContent = text;
        return li;
    }
}
