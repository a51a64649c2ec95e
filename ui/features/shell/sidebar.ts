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

export function initSidebarCollapse(doc: Document, storage: StorageSource): void {
    const button = doc.getElementById("sidebar-collapse");
    if (button === null) return;
    syncCollapseButton(button, isCollapsed(doc));
    button.addEventListener("click", () => {
        const collapsed = !isCollapsed(doc);
        if (collapsed) doc.documentElement.setAttribute("data-sidebar", "collapsed");
        else doc.documentElement.removeAttribute("data-sidebar");
        syncCollapseButton(button, collapsed);
        try {
            storage()?.setItem(SIDEBAR_KEY, collapsed ? "collapsed" : "expanded");
        } catch {
            // Storage refused: the new state holds until the page reloads.
        }
    });
}

/** The sidebar's collapse button. */
export function sidebarPage(doc: Document, win: Window): Page {
    return { start: () => initSidebarCollapse(doc, () => win.localStorage) };
}
