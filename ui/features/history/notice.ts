// The one renderer of an actionable notice: a sentence with one or two
// buttons beside it and a polite status line where the actions report. It
// decides nothing about which notices exist or when they show.

export const NOTICE_ACTIONS_CLASS = "notice-actions";
export const NOTICE_ACTION_CLASS = "notice-action";
export const NOTICE_STATUS_CLASS = "notice-status";

/** Writes one line of status text beside the actions. */
export type Say = (message: string) => void;

export interface NoticeAction {
    /** The visible label and accessible name: always a fixed literal of the page. */
    label: string;
    /** Reports its own failure through `say`; may return a promise. */
    run: (say: Say) => void | Promise<void>;
}

/** One or two actions, never none and never three. */
export type NoticeActions = readonly [NoticeAction] | readonly [NoticeAction, NoticeAction];

/** All the renderer needs of a document. */
export interface NoticeDocument {
    createElement: Document["createElement"];
}

/** The actions row: a span (its hosts are often paragraphs) of buttons, then
 *  the status line. Nothing is focused, shown or sorted. */
export function renderNoticeActions(doc: NoticeDocument, actions: NoticeActions): HTMLSpanElement {
    const row = doc.createElement("span");
    row.className = NOTICE_ACTIONS_CLASS;
    const status = doc.createElement("span");
    status.className = NOTICE_STATUS_CLASS;
    status.setAttribute("aria-live", "polite");
    const say: Say = (message) => {
        status.textContent = message;
    };
    for (const action of actions) {
        const button = doc.createElement("button");
        button.type = "button";
        button.className = NOTICE_ACTION_CLASS;
        button.textContent = action.label;
        button.addEventListener("click", () => {
            // Not awaited; an action reports through `say`, and a rejection it
            // did not catch must not reach the console with its text.
            try {
                void Promise.resolve(action.run(say)).catch(() => undefined);
            } catch {
                // as above
            }
        });
        row.appendChild(button);
    }
    row.appendChild(status);
    return row;
}

/** Replaces the target's content with the sentence, as text, and its actions. */
export function renderNotice(
    target: Element,
    doc: NoticeDocument & Pick<Document, "createTextNode">,
    notice: { text: string; actions: NoticeActions },
): void {
    target.replaceChildren(doc.createTextNode(notice.text), renderNoticeActions(doc, notice.actions));
}
