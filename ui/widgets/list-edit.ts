// What the Dictionary's rows and the Snippets' cards share: the rule for a
// refused send, "+ Add", and the lines that say a list could not be loaded.

import type { Stored } from "../bridge/transforms.js";

export type ListWhat = "dictionary rules" | "snippets";

export function notStartedLine(what: ListWhat): string {
    return `Couldn't load your saved ${what} — ZelmApp didn't finish starting up. They're still stored on disk. Restart ZelmApp, and don't edit this list until they appear.`;
}

export function loadFailedLine(what: ListWhat): string {
    return `Couldn't load your saved ${what}. They're still stored on disk — restart ZelmApp or retry. (Editing this list before it loads would overwrite them.)`;
}


/** A warning line put before `list`, with "Retry load" when `retry` is given. */
export function placeLoadError(list: HTMLElement | null, text: string, retry?: () => void): void {
    if (list === null) return;
    const doc = list.ownerDocument;
    const line = doc.createElement("div");
    line.className = "list-load-error callout-warning";
    line.setAttribute("role", "alert");
    if (retry === undefined) {
        line.textContent = text;
    } else {
        const sentence = doc.createElement("span");
        sentence.textContent = text;
        line.append(sentence);
        const actions = doc.createElement("div");
        actions.className = "notice-actions";
        const button = doc.createElement("button");
        button.type = "button";
        button.className = "notice-action";
        button.textContent = "Retry load";
        button.addEventListener("click", retry);
        actions.append(button);
        line.append(actions);
    }
    list.before(line);
}

/** Takes away every such line of the document. */
export function removeLoadErrors(doc: Document): void {
    for (const line of doc.querySelectorAll(".list-load-error")) line.remove();
}

// The rows and cards share one rule for a refused send: the banner always,
// the stored list painted again only when nothing was edited since.

export interface Edited {
    edits: number;
    locked: boolean;
}

export function sendEdited(
    owner: Edited,
    what: { label: string; notSaved(): void; reread(): Promise<Stored> },
    send: () => Promise<unknown>,
    repaint: (stored: Stored) => void,
): void {
    if (owner.locked) return;
    owner.edits += 1;
    const mine = owner.edits;
    send().catch(async () => {
        console.warn(`[transforms-ui] ${what.label} was refused`);
        what.notSaved();
        let stored: Stored;
        try {
            stored = await what.reread();
        } catch {
            return;
        }
        if (mine === owner.edits) repaint(stored);
    });
}

/** "+ Add": a new item at the top, counted as an edit, focused by `focus`. */
export function wireAdd<T extends { el: HTMLElement }>(
    add: HTMLButtonElement | null,
    owner: Edited & { list: HTMLElement; items: T[]; paintEmpty(): void },
    make: () => T,
    focus: (item: T) => void,
): void {
    add?.addEventListener("click", () => {
        if (owner.locked) return;
        owner.edits += 1;
        const item = make();
        owner.items.unshift(item);
        owner.list.prepend(item.el);
        owner.paintEmpty();
        focus(item);
    });
}
