// Every web or mail link in the program's pages opens in the user's own
// browser or mail client: the page host never opens a new window, so a plain
// link would do nothing. One listener on the document serves every anchor,
// also those added or given their address later.

import { getBridge, openUrl } from "../../bridge/ipc.js";
import type { Page } from "../../base/page.js";

const OUTSIDE_LINK = /^(https?|mailto):/i;

interface ClosestCapable {
    closest(selector: string): Element | null;
}

function onLinkActivated(event: MouseEvent): void {
    if (event.defaultPrevented) return;
    const target = event.target as Partial<ClosestCapable> | null;
    const anchor = typeof target?.closest === "function" ? target.closest("a[href]") : null;
    if (anchor === null) return;
    // The attribute as written, not resolved: in-page anchors, fragments and
    // relative files keep their default behaviour.
    const href = anchor.getAttribute("href") ?? "";
    if (!OUTSIDE_LINK.test(href)) return;

    // The page itself never navigates.
    event.preventDefault();
    const bridge = getBridge();
    if (bridge === null) {
        console.warn("[links] not opened: this page runs without the program");
        return;
    }
    openUrl(href, bridge).catch(() => console.warn("[links] could not open " + href));
}

/** Every web or mail link of `doc`, opened outside. */
export function initLinks(doc: Document): void {
    doc.addEventListener("click", onLinkActivated);
    // A middle click opens a link like a left click; a right click belongs to
    // the context menu.
    doc.addEventListener("auxclick", (event) => {
        if (event.button === 1) onLinkActivated(event);
    });
}

export function linksPage(doc: Document): Page {
    return { start: () => initLinks(doc) };
}
