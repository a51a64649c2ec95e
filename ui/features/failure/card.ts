// The failure window's page: one card saying that words were not typed, that
// they are safe in History, with Copy, Show me the row and a cross. Whether
// the window shows, where and how big, is the core's; the page only measures
// its card and reports the height. It never receives the words: Copy sends
// the row id and the core writes the clipboard.

import {
    CMD_COPY_NOTICE_TEXT,
    CMD_DISMISS_FAILURE_WINDOW,
    CMD_GET_FAILURE_CARD,
    CMD_RESIZE_FAILURE_WINDOW,
    CMD_SHOW_NOTICE_ROW,
    EV_FAILURE_CARD,
    getBridge,
    invoke,
    listen,
    type Bridge,
    type FailureCard,
} from "../../bridge/ipc.js";
import { windowHeightFor } from "./height.js";
import type { Page } from "../../base/page.js";

export const COPY_FAILED = "Couldn't copy those words.";
/** Said once the words are on the clipboard; the card takes itself down COPIED_LINGER_MS later. */
export const COPIED = "Copied";
export const COPIED_LINGER_MS = 1200;
export const SHOW_FAILED = "Couldn't open History.";

export interface FailurePageHost {
    document: Document;
    requestAnimationFrame: (run: () => void) => unknown;
    /** For the moment the card says what its button did before it goes. */
    setTimeout?: (run: () => void, ms: number) => unknown;
    /** Calls `changed` whenever one of `targets` changes size (a late font, a
     *  line that wraps anew); where it is missing the card is measured only
     *  after its own paints. */
    observeResize?: (targets: Element[], changed: () => void) => void;
}

export interface FailurePage {
    paint(card: FailureCard | null): void;
    /** The row of the card on screen, or null. */
    currentRow(): string | null;
}

function isCard(value: unknown): value is FailureCard {
    if (value === null || typeof value !== "object") return false;
    const c = value as Record<string, unknown>;
    return (
        typeof c.headline === "string" &&
        (c.detail === null || c.detail === undefined || typeof c.detail === "string") &&
        typeof c.fault === "boolean" &&
        typeof c.row === "string"
    );
}

type NoticeCommand = typeof CMD_COPY_NOTICE_TEXT | typeof CMD_SHOW_NOTICE_ROW;

/** The card and its buttons, painted from the core's card. */
class FailureCardView implements FailurePage {
    private readonly card: HTMLElement;
    private readonly headline: HTMLElement;
    private readonly detail: HTMLElement;
    private readonly say: HTMLElement;
    private readonly copy: HTMLButtonElement;
    private readonly show: HTMLButtonElement;
    private readonly dismiss: HTMLButtonElement;
    private row: string | null = null;
    private busy = false;
    private reported: number | null = null;

    constructor(
        private readonly host: FailurePageHost,
        private readonly bridge: Bridge,
    ) {
        const el = <T extends HTMLElement>(id: string) => host.document.getElementById(id) as T;
        this.card = el<HTMLElement>("card");
        this.headline = el<HTMLElement>("headline");
        this.detail = el<HTMLElement>("detail");
        this.say = el<HTMLElement>("say");
        this.copy = el<HTMLButtonElement>("copy");
        this.show = el<HTMLButtonElement>("show");
        this.dismiss = el<HTMLButtonElement>("dismiss");
    }

    currentRow(): string | null {
        return this.row;
    }

    private setBusy(on: boolean): void {
        this.busy = on;
        this.copy.disabled = on;
        this.show.disabled = on;
    }

    // Two frames: the first lets the new text land, the second lets fonts and
    // wrapping settle. The card is released from the window's height only for
    // the measurement, in the same turn, so no frame is painted at another size.
    // A size change of a piece of the card, seen after it was measured, asks
    // again only when the height it needs moved.
    private reportHeight(onlyWhenMoved = false): void {
        this.host.requestAnimationFrame(() =>
            this.host.requestAnimationFrame(() => {
                if (this.card.hidden) return;
                let height = 0;
                this.card.setAttribute("data-measure-natural", "");
                try {
                    height = windowHeightFor(this.card);
                } finally {
                    this.card.removeAttribute("data-measure-natural");
                }
                if (height <= 0 || (onlyWhenMoved && height === this.reported)) return;
                this.reported = height;
                invoke(CMD_RESIZE_FAILURE_WINDOW, { height }, this.bridge).catch(() => undefined);
            }),
        );
    }

    /** The card's pieces are watched: the window follows the card when it grows after its paint. */
    watchSize(): void {
        const content = this.card.querySelector(".content");
        if (this.host.observeResize === undefined || content === null) return;
        this.host.observeResize(Array.from(content.children), () => this.reportHeight(true));
    }

    private sayLine(message: string): void {
        this.say.textContent = message;
        this.say.hidden = false;
        this.reportHeight();
    }

    paint(next: FailureCard | null): void {
        const card = this.card;
        if (!next) {
            this.row = null;
            card.removeAttribute("data-fault");
            card.hidden = true;
            return;
        }
        this.row = next.row;
        this.headline.textContent = next.headline;
        this.detail.textContent = next.detail ?? "";
        card.setAttribute("data-fault", next.fault ? "true" : "false");
        card.hidden = false;
        this.say.hidden = true;
        this.say.textContent = "";
        this.setBusy(false);
        this.reportHeight();
        this.copy.focus();
    }

    private async act(command: NoticeCommand, failed: (e: unknown) => string, done: string | null = null): Promise<void> {
        const row = this.row;
        if (row === null || this.busy) return;
        this.setBusy(true);
        try {
            // On success the core clears the notice, which takes the window down;
            // a card that says what was done takes itself down a moment later.
            await invoke(command, { row }, this.bridge);
            if (done !== null && this.row === row) {
                this.sayLine(done);
                const later = this.host.setTimeout ?? ((run: () => void, ms: number) => setTimeout(run, ms));
                later(() => {
                    if (this.row === row) void invoke(CMD_DISMISS_FAILURE_WINDOW, undefined, this.bridge).catch(() => undefined);
                }, COPIED_LINGER_MS);
            }
        } catch (e) {
            this.setBusy(false);
            this.sayLine(failed(e));
        }
    }

    wire(): void {
        this.copy.addEventListener("click", () => void this.act(CMD_COPY_NOTICE_TEXT, (e) => (typeof e === "string" ? e : COPY_FAILED), COPIED));
        this.show.addEventListener("click", () => void this.act(CMD_SHOW_NOTICE_ROW, () => SHOW_FAILED));
        const hide = () => void invoke(CMD_DISMISS_FAILURE_WINDOW, undefined, this.bridge).catch(() => undefined);
        this.dismiss.addEventListener("click", hide);
        this.host.document.addEventListener("keydown", (e) => {
            if (e.key === "Escape") hide();
        });
    }

    /** Both halves: an event sent while the page was still loading is lost.
     *  An event is newer than the load's answer, which then paints nothing. */
    load(): void {
        let heard = false;
        invoke<unknown>(CMD_GET_FAILURE_CARD, undefined, this.bridge).then(
            (answer) => {
                if (!heard) this.paint(isCard(answer) ? answer : null);
            },
            () => undefined,
        );
        listen(
            EV_FAILURE_CARD,
            (event) => {
                heard = true;
                this.paint(isCard(event.payload) ? event.payload : null);
            },
            this.bridge,
        ).catch(() => undefined);
    }
}

/** Wires the page; null without the bridge (nothing is wired or painted). */
export function startFailurePage(host: FailurePageHost, bridge: Bridge | null = getBridge()): FailurePage | null {
    if (!bridge) return null;
    const view = new FailureCardView(host, bridge);
    view.wire();
    view.watchSize();
    view.load();
    return { paint: (card) => view.paint(card), currentRow: () => view.currentRow() };
}

/** The failure window's card, where the page has one. */
export function failurePage(doc: Document, win: Window): Page {
    return {
        start: () => {
            if (doc.getElementById("card")) startFailurePage({
                    document: doc,
                    requestAnimationFrame: (run) => win.requestAnimationFrame(run),
                    setTimeout: (run, ms) => win.setTimeout(run, ms),
                    observeResize: (targets, changed) => {
                        const Observer = (win as Window & { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
                        if (Observer === undefined) return;
                        const observer = new Observer(() => changed());
                        for (const target of targets) observer.observe(target);
                    },
                });
        },
    };
}
