// The custom title bar shared by the main, help and notes windows: minimise,
// maximise or restore, close, and in the notes window the mark that goes back
// to the main window. Dragging needs no code: the bar is marked as the
// window's drag region.

import { type Bridge, type BridgeWindow, CMD_OPEN_MAIN_WINDOW, currentWindow, getBridge, invoke } from "../../bridge/ipc.js";
import type { Page } from "../../base/page.js";

/** Runs a window operation and ignores its failure: the button keeps working
 *  for the next press. */
function quietly(operation: () => Promise<unknown>): Promise<void> {
    return Promise.resolve()
        .then(operation)
        .then(
            () => undefined,
            () => undefined,
        );
}

export function syncMaximized(doc: Document, win: BridgeWindow): Promise<void> {
    return Promise.resolve()
        .then(() => win.isMaximized())
        .then(
            (maximized) => {
                doc.body.classList.toggle("is-maximized", maximized === true);
            },
            () => undefined, // a failed answer changes nothing
        );
}

export function initWindowChrome(doc: Document, bridge: Bridge | null = getBridge()): void {
    const win = currentWindow(bridge);
    // Without the bridge the controls stay inert.
    if (bridge === null || win === null) return;

    const on = (id: string, action: () => void): void => {
        doc.getElementById(id)?.addEventListener("click", action);
    };
    on("titlebar-minimize", () => void quietly(() => win.minimize()));
    on("titlebar-maximize", () => void quietly(() => win.toggleMaximize()).then(() => syncMaximized(doc, win)));
    // The core turns a close of this window into hiding it.
    on("titlebar-close", () => void quietly(() => win.close()));
    on("titlebar-home", () => {
        invoke(CMD_OPEN_MAIN_WINDOW, undefined, bridge).catch(() => {
            // A 38-pixel title bar has nowhere to show a sentence.
            console.warn("[window-chrome] open_main_window was refused");
        });
    });

    void syncMaximized(doc, win);
    void quietly(() => win.onResized(() => void syncMaximized(doc, win)));
}

/** The title bar of a window. */
export function titleBarPage(doc: Document): Page {
    return { start: () => initWindowChrome(doc) };
}

/** Escape does what the bar's close button does, in a window that holds
 *  nothing to lose (the guide): a key nothing else in the page took. */
export function escapeClosesWindow(doc: Document, bridge: Bridge | null = getBridge()): void {
    const win = currentWindow(bridge);
    if (bridge === null || win === null) return;
    doc.addEventListener("keydown", (event) => {
        if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
        if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
        event.preventDefault();
        void quietly(() => win.close());
    });
}

/** The title bar of a window that Escape closes. */
export function closingTitleBarPage(doc: Document): Page {
    return {
        start: () => {
            initWindowChrome(doc);
            escapeClosesWindow(doc);
        },
    };
}
