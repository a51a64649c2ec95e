import type { Page } from "../../base/page.js";
// The collapse button of the main window's sidebar. The marker lives on the
// root element (set before the first paint by shell-init.js from the stored
// choice); this module keeps the button in line with it and flips it.

export const SIDEBAR_KEY = "zelm-sidebar";

export interface StorageLike {
    getItem(key: string): string | null;
    setItem(key: string, value: string): void;
}

/** Reading `localStorage` itself can throw where storage is refused. */
export type StorageSource = () => StorageLike | null;

const EXPAND_LABEL = "Expand the sidebar";
const COLLAPSE_LABEL = "Collapse the sidebar";

export function isCollapsed(doc: Document): boolean {
    return doc.documentElement.getAttribute("data-sidebar") === "collapsed";
}

/** The tooltip is the only visible name while the labels are hidden. */
export function syncCollapseButton(button: Element, collapsed: boolean): void {
    const label = collapsed ? EXPAND_LABEL : COLLAPSE_LABEL;
    button.setAttribute("aria-expanded", collapsed ? "false" : "true");
    button.setAttribute("aria-label", label);
    button.setAttribute("title", label);
}

/** Below this width the rail folds to its icons whatever was chosen: at a
 *  larger text size (in em, the user's own text size) the labels would leave
 *  the page too little room. shell-init.js reads the same query before the
 *  first paint. */
export const NARROW_QUERY = "(max-width: 50em)";

/** What a media query list offers that the fold uses. */
export interface NarrowWatch {
    readonly matches: boolean;
    addEventListener(type: "change", listener: () => void): void;
}

// The things of the rail whose label is hidden when it folds; each shows its
// label as its tooltip then (a title of its own, as the search button has, stays).
const FOLDING = ".sidebar-link, .help-trigger";

function syncTooltips(doc: Document, collapsed: boolean): void {
    for (const el of doc.querySelectorAll<HTMLElement>(FOLDING)) {
        const label = el.querySelector(".sidebar-label")?.textContent?.trim() ?? "";
        if (collapsed && label !== "") el.title = label;
        else el.removeAttribute("title");
    }
}

export function initSidebarCollapse(doc: Document, storage: StorageSource, narrow: NarrowWatch | null = null): void {
    const button = doc.getElementById("sidebar-collapse");
    if (button === null) return;
    // The user's stored choice, which holds wherever the window is wide enough.
    // shell-init.js has marked it already, but in a narrow window the mark says nothing of the choice.
    let chosen = narrow?.matches === true ? readChoice(storage) : isCollapsed(doc);
    // In a narrow window the rail is folded until the user opens it, for as long as it stays narrow.
    let openedWhileNarrow = false;
    const apply = () => {
        const collapsed = narrow?.matches === true ? !openedWhileNarrow : chosen;
        if (collapsed) doc.documentElement.setAttribute("data-sidebar", "collapsed");
        else doc.documentElement.removeAttribute("data-sidebar");
        syncCollapseButton(button, collapsed);
        syncTooltips(doc, collapsed);
    };
    apply();
    narrow?.addEventListener("change", () => {
        openedWhileNarrow = false;
        apply();
    });
    button.addEventListener("click", () => {
        if (narrow?.matches === true) {
            openedWhileNarrow = isCollapsed(doc);
            apply();
            return;
        }
        chosen = !isCollapsed(doc);
        apply();
        try {
            storage()?.setItem(SIDEBAR_KEY, chosen ? "collapsed" : "expanded");
        } catch {
            // Storage refused: the new state holds until the page reloads.
        }
    });
}

function readChoice(storage: StorageSource): boolean {
    try {
        return storage()?.getItem(SIDEBAR_KEY) === "collapsed";
    } catch {
        return false;
    }
}

/** The sidebar's collapse button, and its fold in a narrow window. */
export function sidebarPage(doc: Document, win: Window): Page {
    return {
        start: () =>
            initSidebarCollapse(doc, () => win.localStorage, typeof win.matchMedia === "function" ? win.matchMedia(NARROW_QUERY) : null),
    };
}
