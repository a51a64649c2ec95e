// The small tag on a row whose words may not have reached the window, and the
// reason line it opens. Tag values this page has no words for draw nothing.

export const OUTCOME_WORDS: Readonly<Record<string, string>> = {
    "not-typed": "Not typed",
    "typing-failed": "Typing failed",
    "maybe-not-typed": "Maybe not typed",
};

export function outcomeWords(tag: string): string | null {
    return Object.prototype.hasOwnProperty.call(OUTCOME_WORDS, tag) ? OUTCOME_WORDS[tag] : null;
}

/** The tag button and its reason line, or null for a tag with no words.
 *  `open` says whether the line shows; `toggle` is called on a press and the
 *  tag repaints itself and its line only. */
export function renderOutcomeTag(
    doc: Document,
    outcome: { tag: string; reason: string },
    open: boolean,
    toggle: () => boolean,
): { tag: HTMLButtonElement; line: HTMLElement } | null {
    const words = outcomeWords(outcome.tag);
    if (words === null) return null;
    const tag = doc.createElement("button");
    tag.type = "button";
    tag.className = "history-outcome-tag";
    tag.dataset.tag = outcome.tag;
    tag.textContent = words;
    tag.title = outcome.reason;
    const line = doc.createElement("p");
    line.className = "history-outcome-reason";
    line.textContent = outcome.reason;
    const paint = (shown: boolean): void => {
        line.hidden = !shown;
        tag.setAttribute("aria-expanded", shown ? "true" : "false");
        tag.setAttribute("aria-label", `${words}. ${shown ? "Hide" : "Show"} the reason`);
    };
    paint(open);
    tag.addEventListener("click", (event) => {
        event.stopPropagation();
        paint(toggle());
    });
    return { tag, line };
}
