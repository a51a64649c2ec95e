// A note's action cluster, built the same way on both notes surfaces: one set
// of ids, classes, words and icons, and the signals that withdraw an armed
// Delete. The notes window shows labelled buttons, the tab's cards icons.

import { copyText } from "../../bridge/clipboard.js";
import { CMD_OPEN_PROMPTS_PAGE, invoke, type Bridge } from "../../bridge/ipc.js";
import { deleteLabel, deleteTitle, type Surface } from "./rail.js";
import { copyNoteWithPrompt } from "../../widgets/prompt-export.js";
import { openPromptChooser } from "../../widgets/prompt-menu.js";
import { renderPrompt, type Invoke } from "../../bridge/prompts.js";

// The prompt modules take a command sender; the notes surfaces hold a bridge.
function sendVia(bridge: Bridge | null): Invoke {
    return (cmd, args) => invoke(cmd, args, bridge);
}

export type NoteAction = "primary" | "copy" | "copyPrompt" | "choosePrompt" | "pin" | "delete";

/** The reason the surface is open first, the list-changing pair together, Delete last. */
export const NOTE_ACTIONS: readonly NoteAction[] = ["primary", "copy", "copyPrompt", "choosePrompt", "pin", "delete"];

const MAIN_ONLY: ReadonlySet<NoteAction> = new Set(["primary", "pin"]);

export const ACTION_ID: Record<NoteAction, string> = {
    primary: "zelmpad-note-primary",
    copy: "zelmpad-note-copy",
    copyPrompt: "zelmpad-note-copy-prompt",
    choosePrompt: "zelmpad-note-choose-prompt",
    pin: "zelmpad-note-pin",
    delete: "zelmpad-note-delete",
};

export const ACTION_CLASS: Record<NoteAction, string> = {
    primary: "zelmpad-action-primary",
    copy: "zelmpad-action-copy",
    copyPrompt: "zelmpad-action-copy-prompt",
    choosePrompt: "zelmpad-action-choose-prompt",
    pin: "zelmpad-action-pin",
    delete: "zelmpad-action-delete zelmpad-action-danger",
};

export const ACTIONS_CLASS = "zelmpad-actions";
export const ACTION_BTN_CLASS = "zelmpad-action";
export const ACTION_ICON_CLASS = "zelmpad-action-icon";

const AT_REST = { busy: false, armed: false, failed: false };

const LABEL: Record<NoteAction, string> = {
    primary: "Open note",
    copy: "Copy",
    copyPrompt: "Copy with prompt",
    choosePrompt: "Choose prompt",
    pin: "Pin note",
    delete: deleteLabel(AT_REST),
};

const TITLE: Record<NoteAction, string> = {
    primary: "Open this note in the floating window, where you can edit and dictate into it",
    copy: "Copy this note's text to the clipboard",
    copyPrompt:
        "Copies this note plus a ready-made summarize prompt, so you can paste it into any AI tool you use. ZelmApp doesn't send anything.",
    choosePrompt: "Pick which prompt to copy this note with, or add your own. ZelmApp doesn't send anything.",
    pin: "Keep this note at the top of the list",
    delete: deleteTitle(AT_REST),
};

// 24-unit line drawings, drawn in the current colour.
const ICON: Record<NoteAction, string[]> = {
    primary: ["M6 3.5h8l4 4v13H6z", "M14 3.5v4h4", "M3 14h8", "M8.5 11.5 11 14l-2.5 2.5"],
    copy: ["M8.5 8.5h11v11h-11z", "M15.5 8.5v-4h-11v11h4"],
    copyPrompt: ["M8.5 8.5h11v11h-11z", "M15.5 8.5v-4h-11v11h4", "M14 11l.8 2.2 2.2.8-2.2.8L14 17l-.8-2.2-2.2-.8 2.2-.8z"],
    choosePrompt: ["M4 7h10", "M4 12h10", "M4 17h7", "M16.5 15l2.5 2.5 2.5-2.5"],
    pin: ["M9 3.5h6", "M10 3.5v6l-3 4h10l-3-4v-6", "M12 13.5v7"],
    delete: ["M4.5 7h15", "M9.5 7V4.5h5V7", "M6.5 7l1 13h9l1-13", "M10 11v5.5M14 11v5.5"],
};

export function actionsFor(surface: Surface): NoteAction[] {
    return NOTE_ACTIONS.filter((a) => surface === "main" || !MAIN_ONLY.has(a));
}

export function presentationFor(surface: Surface): "icons" | "labels" {
    return surface === "main" ? "icons" : "labels";
}

export function actionLabel(action: NoteAction): string {
    return LABEL[action];
}

export function actionTitle(action: NoteAction): string {
    return TITLE[action];
}

export function pinLabel(pinned: boolean): string {
    return pinned ? "Unpin note" : "Pin note";
}

export function pinTitle(pinned: boolean): string {
    return pinned ? "Stop keeping this note at the top of the list" : "Keep this note at the top of the list";
}

const SVG_NS = "http://www.w3.org/2000/svg";

export function actionIcon(doc: Document, action: NoteAction): SVGSVGElement {
    const svg = doc.createElementNS(SVG_NS, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("aria-hidden", "true");
    svg.setAttribute("class", "zelmpad-action-svg");
    for (const d of ICON[action]) {
        const path = doc.createElementNS(SVG_NS, "path");
        path.setAttribute("d", d);
        svg.append(path);
    }
    return svg;
}

/** The text on a labels surface; the accessible name on an icons surface. */
export function setActionName(button: HTMLElement, surface: Surface, name: string): void {
    if (presentationFor(surface) === "labels") {
        let span = button.querySelector<HTMLElement>(".zelmpad-action-label");
        if (!span) {
            span = button.ownerDocument.createElement("span");
            span.className = "zelmpad-action-label";
            button.append(span);
        }
        span.textContent = name;
        button.removeAttribute("aria-label");
    } else {
        button.setAttribute("aria-label", name);
    }
}

export type ActionHandler = (clickCount: number, button: HTMLButtonElement) => void;

export interface ActionOptions {
    surface: Surface;
    idSuffix?: string;
    handlers: Partial<Record<NoteAction, ActionHandler>>;
}

export function renderNoteActions(
    container: Element,
    makeButton: () => HTMLButtonElement,
    opts: ActionOptions,
): Partial<Record<NoteAction, HTMLButtonElement>> {
    const doc = container.ownerDocument;
    const out: Partial<Record<NoteAction, HTMLButtonElement>> = {};
    const icons = presentationFor(opts.surface) === "icons";
    for (const action of actionsFor(opts.surface)) {
        const b = makeButton();
        b.type = "button";
        b.id = ACTION_ID[action] + (opts.idSuffix ?? "");
        b.className = `${ACTION_BTN_CLASS}${icons ? " " + ACTION_ICON_CLASS : ""} ${ACTION_CLASS[action]}`;
        if (icons) b.append(actionIcon(doc, action));
        setActionName(b, opts.surface, LABEL[action]);
        b.title = TITLE[action];
        if (action === "choosePrompt") {
            b.setAttribute("aria-haspopup", "menu");
            b.setAttribute("aria-expanded", "false");
        }
        b.addEventListener("click", (e) => {
            if (action === "delete") e.stopPropagation();
            const detail = (e as MouseEvent).detail;
            opts.handlers[action]?.(typeof detail === "number" ? detail : 1, b);
        });
        container.append(b);
        out[action] = b;
    }
    return out;
}

/** A click anywhere, Escape, or the window losing focus withdraws an armed Delete. */
export function disarmOnMovingOn(doc: Document, win: Window, disarm: () => void): void {
    doc.addEventListener("click", () => disarm());
    doc.addEventListener("keydown", (e) => {
        if (e.key === "Escape") disarm();
    });
    win.addEventListener("blur", () => disarm());
}

/** A rejection's text as a status line shows it: the command's own sentence,
 *  an error's message, or "unknown error". */
export function rejectionText(e: unknown): string {
    if (typeof e === "string") return e === "" ? "unknown error" : e;
    if (e instanceof Error && e.message) return e.message;
    return "unknown error";
}

/** Copy, Copy with prompt and Choose prompt, the same on both surfaces; each
 *  says what happened through `say`, and a refused clipboard write is logged
 *  under the surface's own name, without the text. */
export function noteCopyActions(
    bridge: Bridge,
    say: (text: string) => void,
    logName: string,
    manageRefused: string,
) {
    const refused = () => console.error(`[${logName}] clipboard write was refused`);
    const copyWithPrompt = async (note: { body: string; title: string }, promptId: string | null): Promise<void> => {
        const result = await copyNoteWithPrompt({ body: note.body, title: note.title }, promptId, {
            render: (id, b, t) => renderPrompt(id, b, t, sendVia(bridge)),
            copy: (text) => copyText(text, bridge),
        });
        if (result.refused) refused();
        say(result.status);
    };
    return {
        async copyBody(note: { body: string }): Promise<void> {
            try {
                await copyText(note.body, bridge);
                say("Copied to clipboard");
            } catch {
                refused();
                say("Couldn't copy");
            }
        },
        copyWithPrompt,
        choosePrompt(note: { body: string; title: string }, button: HTMLButtonElement): Promise<void> {
            return openPromptChooser(
                button,
                {
                    onPick: (id) => void copyWithPrompt(note, id),
                    onManage: () => {
                        invoke(CMD_OPEN_PROMPTS_PAGE, undefined, bridge).catch(() => say(manageRefused));
                    },
                    onUnavailable: () => say("Couldn't read your prompts"),
                },
                sendVia(bridge),
            );
        },
    };
}
