// Which desktop the pages run on, from the platform the window reports, and
// the texts of a page that read differently there: the pages carry the
// Windows texts, and a Linux desktop puts its own in their place.

import type { Page } from "../../base/page.js";

/** Whether the window runs on a Linux desktop. */
export function onLinux(win: { navigator?: { platform?: string } } | null | undefined): boolean {
    return /linux/i.test(win?.navigator?.platform ?? "");
}

/** Each element's Linux text in place of its Windows one, by id; null hides an element that has no Linux form. */
export function useDeskTexts(doc: Document, texts: ReadonlyMap<string, string | null>): void {
    for (const [id, text] of texts) {
        const element = doc.getElementById(id);
        if (element === null) continue;
        if (text === null) element.hidden = true;
        else element.textContent = text;
    }
}

/**
 * The help window's items that name what only Windows has: a program's
 * microphone permission and the administrator barrier to typing. An X11
 * desktop has neither, so on Linux they go.
 */
export const LINUX_HELP_TEXTS: ReadonlyMap<string, string | null> = new Map([
    ["help-mic-privacy", null],
    ["help-admin-title", null],
    ["help-admin-text", null],
]);

/** The help window on the desktop it runs on. */
export function initHelpDesk(doc: Document, win: { navigator?: { platform?: string } }): void {
    if (onLinux(win)) useDeskTexts(doc, LINUX_HELP_TEXTS);
}

/** The help window's part that puts its texts in the desktop's form. */
export function helpDeskPage(doc: Document, win: { navigator?: { platform?: string } }): Page {
    return { start: () => initHelpDesk(doc, win) };
}
