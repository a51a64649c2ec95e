// The main window's pages are containers in one document; this module swaps
// the visible one, keeps the sidebar's active link marked, lets other modules
// switch pages and hear when one is shown, and follows the routes that the
// core queues for the window (a tray row, a shortcut, a notice action).

import { type Bridge, CMD_TAKE_PENDING_ROUTE, EV_NAVIGATE, getBridge, invoke, pokeAndQuery } from "../../bridge/ipc.js";
import { focusLeavesWithPage } from "../../base/text-focus.js";
import { awaitRouteAtLoad, routeAtLoadKnown, startWaitingPages } from "./deferred-start.js";
import type { Page } from "../../base/page.js";

/** How long a card reached by a route stays highlighted; the same 2.4 s as the
 *  `cardFlash` animation of the `card-flash` class. */
export const CARD_FLASH_MS = 2400;

/** The Cleanup page's tab value: the sidebar says "Cleanup", the code says transforms. */
export const TAB_CLEANUP = "transforms";

export type Schedule = (run: () => void, ms: number) => unknown;
export type Cancel = (handle: unknown) => void;

export interface Route {
    tab: string;
    card: string | null;
}

// Published by initNavigation once the sidebar markup was found.
let activatePage: ((tab: string) => void) | null = null;
let knownPages: ReadonlySet<string> = new Set();
let routedDocument: Document | null = null;

const pageShownListeners: Array<(tab: string) => void> = [];
// One pending highlight timer per card, so that a second reveal restarts it.
const flashTimers = new WeakMap<Element, unknown>();

/** Switches the main window to a page. False, and nothing done, when the
 *  sidebar was never found or the page does not exist; the caller must say so. */
export function navigateTo(tab: string): boolean {
    if (activatePage === null || !knownPages.has(pageId(tab))) return false;
    activatePage(tab);
    return true;
}

/** Calls `listener` with the tab value each time a page becomes the visible one. */
export function onPageShown(listener: (tab: string) => void): void {
    pageShownListeners.push(listener);
}

/** Tells every listener, in registration order; one that throws does not stop the rest. */
export function pageShown(tab: string): void {
    for (const listener of [...pageShownListeners]) {
        try {
            listener(tab);
        } catch {
            console.error("[navigation] a page-shown listener failed");
        }
    }
}

/** Splits a route text at its first "#": "ai#prompts-section" is the page "ai"
 *  and the card "prompts-section"; nothing after the "#" means no card. */
export function parseRoute(text: string): Route {
    const hash = text.indexOf("#");
    if (hash < 0) return { tab: text, card: null };
    const card = text.slice(hash + 1);
    return { tab: text.slice(0, hash), card: card === "" ? null : card };
}

/** Which edges of the scrolling sidebar list have items hidden behind them.
 *  The 1-pixel slack absorbs fractional offsets on scaled displays. */
export function fadeEdges(scrollTop: number, clientHeight: number, scrollHeight: number): { top: boolean; bottom: boolean } {
    return { top: scrollTop > 1, bottom: scrollTop + clientHeight < scrollHeight - 1 };
}

/**
 * Brings a card on `page` into view and highlights it. False when there is no
 * element with that id, or it is not on that page. The timer functions are
 * arguments so that the highlight can be tested without a real clock.
 */
export function revealCard(
    page: Element,
    cardId: string,
    schedule: Schedule = (run, ms) => setTimeout(run, ms),
    cancel: Cancel = (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
): boolean {
    const card = page.ownerDocument.getElementById(cardId);
    if (card === null || !page.contains(card)) return false;

    // Remove, read layout, add: a second reveal restarts the highlight.
    card.classList.remove("card-flash");
    void (card as HTMLElement).offsetWidth;
    card.classList.add("card-flash");

    // The heading is what tells the user they arrived, so the card's top.
    scrollIntoView(card, "start");

    // A keyboard user lands where the eye does; the card does not become a tab stop.
    if (!card.hasAttribute("tabindex")) card.setAttribute("tabindex", "-1");
    (card as HTMLElement).focus({ preventScroll: true });

    const earlier = flashTimers.get(card);
    if (earlier !== undefined) cancel(earlier);
    flashTimers.set(
        card,
        schedule(() => {
            card.classList.remove("card-flash");
            flashTimers.delete(card);
        }, CARD_FLASH_MS),
    );
    return true;
}

/** Makes every element carrying `data-goto-tab` under `root` switch to the
 *  page it names; answers how many it wired. */
export function wireGotoLinks(root: ParentNode, navigate: (tab: string) => boolean, scrollToTop: () => void): number {
    const links = root.querySelectorAll("[data-goto-tab]");
    for (const link of Array.from(links)) {
        link.addEventListener("click", (event) => {
            event.preventDefault();
            const tab = link.getAttribute("data-goto-tab") ?? "";
            if (tab === "") return;
            if (navigate(tab)) scrollToTop();
            else console.warn("[navigation] a link named a page that does not exist");
        });
    }
    return links.length;
}

/**
 * Collects the route the core queued for this window, if any, and shows it.
 * Nothing queued leaves the window where it is: null never means "go Home",
 * or every ordinary page load would jump.
 */
export async function followPendingRoute(bridge: Bridge | null = getBridge()): Promise<void> {
    if (bridge === null) return;
    let route: unknown;
    try {
        route = await invoke(CMD_TAKE_PENDING_ROUTE, undefined, bridge);
    } catch {
        // The rejection's text may carry a path; the window is open, which is
        // most of what the user asked for.
        console.warn("[navigation] take_pending_route failed");
        return;
    }
    if (typeof route !== "string" || route === "") return;

    const { tab, card } = parseRoute(route);
    if (activatePage === null || routedDocument === null || !knownPages.has(pageId(tab))) {
        // Switching to a tab with no page would hide every page.
        console.warn("[navigation] route named an unknown page: " + tab);
        return;
    }
    activatePage(tab);
    if (card === null) return;
    const page = routedDocument.getElementById(pageId(tab));
    if (page === null || !revealCard(page, card)) {
        console.warn("[navigation] route named a card not on its page: " + card);
    }
}

let routeAtLoad: Promise<void> = Promise.resolve();

/** Settles once the window has collected the route queued for it at load and
 *  shown its page, or found none: a page that would ask for much only while
 *  it is in view waits for it, since the window may be on its way elsewhere. */
export function routeAtLoadTaken(): Promise<void> {
    return routeAtLoad;
}

/** The start-up wiring of the sidebar, the goto links and the routes. */
export function initNavigation(doc: Document, win: Window, bridge: Bridge | null = getBridge()): void {
    const links = Array.from(doc.querySelectorAll<HTMLElement>(".sidebar-link"));
    const pages = Array.from(doc.querySelectorAll<HTMLElement>(".tab-page"));
    // A window without the sidebar: nothing is published, so a route or a
    // navigateTo there does nothing.
    if (links.length === 0 || pages.length === 0) return;

    // Not while the module is evaluated: scrolling lays the whole window out
    // there and then, and the first frame does it once more. A link another
    // page took the mark from by then was scrolled to by that page's showing.
    const marked = links.find((link) => link.classList.contains("active"));
    if (marked !== undefined) {
        beforeNextFrame(win, () => {
            if (marked.classList.contains("active")) scrollIntoView(marked, "nearest");
        });
    }

    const list = doc.querySelector<HTMLElement>(".sidebar-nav");
    if (list !== null) wireSidebarFade(doc, win, list);

    const activate = (tab: string): void => {
        for (const link of links) {
            if (link.getAttribute("data-target-tab") === tab) {
                link.setAttribute("aria-current", "page");
                link.classList.add("active");
                // The list scrolls in a short window; a link already in view stays put.
                scrollIntoView(link, "nearest");
            } else {
                link.removeAttribute("aria-current");
                link.classList.remove("active");
            }
        }
        const incoming = doc.getElementById(pageId(tab));
        // Blur a field on the page about to be hidden, so that its own
        // focus-out tells the core no text field has the focus any more.
        const focused = doc.activeElement;
        if (focusLeavesWithPage(focused, pages, incoming)) (focused as HTMLElement).blur();
        for (const page of pages) page.classList.toggle("active", page === incoming);
        // A page that waits to start starts before it hears it is shown, and already in view: the
        // page coming up asks for its data as it starts, ahead of the others that start with or after it.
        startWaitingPages(tab);
        // The Your Voice heat map was drawn into a hidden container at start.
        if (tab === "stats") {
            const WindowEvent = (win as Window & typeof globalThis).Event;
            win.dispatchEvent(new WindowEvent("zelmapp-redraw-heatmap"));
        }
        pageShown(tab);
    };

    for (const link of links) {
        link.addEventListener("click", (event) => {
            event.preventDefault();
            const tab = link.getAttribute("data-target-tab");
            if (tab) activate(tab);
        });
    }

    activatePage = activate;
    knownPages = new Set(pages.map((page) => page.id));
    routedDocument = doc;

    // A goto link lands at the top of its page; the pane otherwise keeps the
    // scroll position of the last page.
    wireGotoLinks(doc, navigateTo, () => {
        const pane = doc.querySelector(".content-pane");
        if (pane !== null) pane.scrollTop = 0;
    });

    // The listener is registered before the first collection, so a route
    // queued in between is still announced to it; the slot hands its route to
    // exactly one of the two collectors.
    // The pages waiting to start wait for this route too: a window opened onto one of them starts it first.
    if (bridge !== null) awaitRouteAtLoad();
    routeAtLoad = pokeAndQuery(
        EV_NAVIGATE,
        () => followPendingRoute(bridge),
        () => console.warn("[navigation] could not listen for routes"),
        bridge,
    )
        .catch(() => undefined)
        .finally(routeAtLoadKnown);
}

function pageId(tab: string): string {
    return `${tab}-page`;
}

function scrollIntoView(element: Element, block: ScrollLogicalPosition): void {
    if (typeof element.scrollIntoView === "function") element.scrollIntoView({ block });
}

function wireSidebarFade(doc: Document, win: Window, list: HTMLElement): void {
    const refresh = (): void => {
        const edges = fadeEdges(list.scrollTop, list.clientHeight, list.scrollHeight);
        list.classList.toggle("fade-top", edges.top);
        list.classList.toggle("fade-bottom", edges.bottom);
    };
    list.addEventListener("scroll", refresh, { passive: true });
    const Observer = (win as Window & { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    // The observer's first report comes with the first frame's layout, so the
    // edges are read then rather than by laying the window out at start.
    if (typeof Observer === "function") new Observer(refresh).observe(list);
    else refresh();
    // Late fonts change the list's height without resizing its box. Their
    // event rather than the fonts' ready promise: reading that one brings the
    // whole window's styles up to date there and then.
    doc.fonts?.addEventListener("loadingdone", () => beforeNextFrame(win, refresh));
}

/** Runs `run` as the next frame starts, or now in a window that draws no frames. */
function beforeNextFrame(win: Window, run: () => void): void {
    if (typeof win.requestAnimationFrame === "function") win.requestAnimationFrame(() => run());
    else run();
}

/** The main window's page switching. */
export function navigationPage(doc: Document, win: Window): Page {
    return { start: () => initNavigation(doc, win) };
}
