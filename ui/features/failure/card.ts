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

export const COPY_FAILED = "Couldn't copy those words.";
export const SHOW_FAILED = "Couldn't open History.";

export interface FailurePageHost {
    document: Document;
    requestAnimationFrame: (run: () => void) => unknown;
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

/** Wires the page; null without the bridge (nothing is wired or painted). */
export function startFailurePage(host: FailurePageHost, bridge: Bridge | null = getBridge()): FailurePage | null {
    if (!bridge) return null;
    const doc = host.document;
    const el = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T;
    const card = el<HTMLElement>("card");
    const headline = el<HTMLElement>("headline");
    const detail = el<HTMLElement>("detail");
    const say = el<HTMLElement>("say");
    const copy = el<HTMLButtonElement>("copy");
    const show = el<HTMLButtonElement>("show");
    const dismiss = el<HTMLButtonElement>("dismiss");
    let row: string | null = null;
    let busy = false;

    const setBusy = (on: boolean) => {
        busy = on;
        copy.disabled = on;
        show.disabled = on;
    };

    // Two frames: the first lets the new text land, the second lets fonts and
    // wrapping settle. The card is released from the window's height only for
    // the measurement, in the same turn, so no frame is painted at another size.
    const reportHeight = () => {
        host.requestAnimationFrame(() =>
            host.requestAnimationFrame(() => {
                let height = 0;
                card.setAttribute("data-measure-natural", "");
                try {
                    height = windowHeightFor(card);
                } finally {
                    card.removeAttribute("data-measure-natural");
                }
                if (height > 0) invoke(CMD_RESIZE_FAILURE_WINDOW, { height }, bridge).catch(() => undefined);
            }),
        );
    };

    const sayLine = (message: string) => {
        say.textContent = message;
        say.hidden = false;
        reportHeight();
    };

    const paint = (next: FailureCard | null) => {
        if (!next) {
            row = null;
            card.removeAttribute("data-fault");
            card.hidden = true;
            return;
        }
        row = next.row;
        headline.textContent = next.headline;
        detail.textContent = next.detail ?? "";
        card.setAttribute("data-fault", next.fault ? "true" : "false");
        card.hidden = false;
        say.hidden = true;
        say.textContent = "";
        setBusy(false);
        reportHeight();
        copy.focus();
    };

    const act = async (command: typeof CMD_COPY_NOTICE_TEXT | typeof CMD_SHOW_NOTICE_ROW, failed: (e: unknown) => string) => {
        if (row === null || busy) return;
        setBusy(true);
        try {
            // On success the core clears the notice, which takes the window down.
            await invoke(command, { row }, bridge);
        } catch (e) {
            setBusy(false);
            sayLine(failed(e));
        }
    };

    copy.addEventListener("click", () => void act(CMD_COPY_NOTICE_TEXT, (e) => (typeof e === "string" ? e : COPY_FAILED)));
    show.addEventListener("click", () => void act(CMD_SHOW_NOTICE_ROW, () => SHOW_FAILED));
    const hide = () => void invoke(CMD_DISMISS_FAILURE_WINDOW, undefined, bridge).catch(() => undefined);
    dismiss.addEventListener("click", hide);
    doc.addEventListener("keydown", (e) => {
        if (e.key === "Escape") hide();
    });

    // Both halves: an event sent while the page was still loading is lost.
    // An event is newer than the load's answer, which then paints nothing.
    let heard = false;
    invoke<unknown>(CMD_GET_FAILURE_CARD, undefined, bridge).then(
        (answer) => {
            if (!heard) paint(isCard(answer) ? answer : null);
        },
        () => undefined,
    );
    listen(
        EV_FAILURE_CARD,
        (event) => {
            heard = true;
            paint(isCard(event.payload) ? event.payload : null);
        },
        bridge,
    ).catch(() => undefined);

    return { paint, currentRow: () => row };
}

if (typeof window !== "undefined" && typeof document !== "undefined" && document.getElementById("card")) {
    startFailurePage({ document, requestAnimationFrame: (run) => window.requestAnimationFrame(run) });
}
