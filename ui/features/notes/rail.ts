import type { Page } from "../../base/page.js";
// What both notes surfaces share around the list: the rail's collapse state
// (stored per surface) and the words of the two-step delete (the presses are
// weighed by base/confirm-latch).

export type Surface = "note" | "main";

export function railKey(surface: string): string {
    return `zelm-note-rail-${surface}`;
}

export function surfaceName(root: Element | null | undefined): string {
    const s = root?.getAttribute("data-surface");
    return s ? s : "main";
}

export function railLabel(collapsed: boolean): string {
    return collapsed ? "Show the notes list" : "Hide the notes list";
}

interface StorageLike {
    setItem(key: string, value: string): void;
}

function syncToggle(toggle: Element, collapsed: boolean): void {
    const label = railLabel(collapsed);
    toggle.setAttribute("aria-expanded", collapsed ? "false" : "true");
    toggle.setAttribute("aria-label", label);
    toggle.setAttribute("title", label);
}

const isCollapsed = (root: Element) => root.getAttribute("data-note-rail") === "collapsed";

/** Unfolds a collapsed rail for this visit only: the stored choice stays. */
export function revealRailForNow(doc: Document = document): void {
    const root = doc.documentElement;
    if (!root || !isCollapsed(root)) return;
    root.removeAttribute("data-note-rail");
    const toggle = doc.getElementById("zelmpad-rail-toggle");
    if (toggle) syncToggle(toggle, false);
}

export function initNoteRail(doc: Document = document, storage: () => StorageLike | null = () => window.localStorage): void {
    const root = doc.documentElement;
    const toggle = doc.getElementById("zelmpad-rail-toggle");
    if (!root || !toggle) return;
    syncToggle(toggle, isCollapsed(root));
    toggle.addEventListener("click", () => {
        const collapsed = !isCollapsed(root);
        if (collapsed) root.setAttribute("data-note-rail", "collapsed");
        else root.removeAttribute("data-note-rail");
        syncToggle(toggle, collapsed);
        try {
            storage()?.setItem(railKey(surfaceName(root)), collapsed ? "collapsed" : "expanded");
        } catch {
            // Storage refused: the choice holds for this session only.
        }
    });
}

export interface DeleteState {
    busy: boolean;
    armed: boolean;
    failed: boolean;
}

export function deleteLabel(s: DeleteState): string {
    if (s.busy) return "Deleting…";
    if (s.armed) return "Delete? Click again";
    if (s.failed) return "Retry delete";
    return "Delete note";
}

export function deleteTitle(s: DeleteState): string {
    if (s.busy) return "Deleting this note…";
    if (s.armed) return "Click again to delete this note";
    if (s.failed) return "This note's text is still in your notes folder — try deleting it again";
    return "Delete this note";
}

/** The notes list's fold on either notes surface. */
export function noteRailPage(doc: Document): Page {
    return { start: () => initNoteRail(doc) };
}
