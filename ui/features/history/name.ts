// A History row's name: the cut at 80 code points that never splits a
// combining sequence, and the field that edits it in place. The name is the
// user's: nothing here logs it.

import { isSearching } from "../../base/search.js";
import { paintMatched } from "../../widgets/search-box.js";

export const NAME_MAX = 80;

const ATTACHING: ReadonlyArray<readonly [number, number]> = [
    [0x0300, 0x036f], [0x0483, 0x0489], [0x0591, 0x05bd], [0x0610, 0x061a], [0x064b, 0x065f], [0x0670, 0x0670],
    [0x06d6, 0x06dc], [0x06df, 0x06e4], [0x0e31, 0x0e31], [0x0e34, 0x0e3a], [0x0e47, 0x0e4e], [0x1ab0, 0x1aff],
    [0x1dc0, 0x1dff], [0x200c, 0x200d], [0x20d0, 0x20ff], [0x302a, 0x302f], [0x3099, 0x309a], [0xfe00, 0xfe0f],
    [0xfe20, 0xfe2f], [0x1f3fb, 0x1f3ff], [0xe0020, 0xe007f], [0xe0100, 0xe01ef],
];

const inIndic = (cp: number): boolean => cp >= 0x0900 && cp <= 0x0dff;

/** Whether `cp` attaches to the code point before it. */
export function attaches(cp: number): boolean {
    if (inIndic(cp)) {
        const low = cp & 0x7f;
        if (low <= 0x03 || (low >= 0x3a && low <= 0x4f) || (low >= 0x51 && low <= 0x57) || low === 0x62 || low === 0x63) return true;
    }
    return ATTACHING.some(([a, b]) => cp >= a && cp <= b);
}

const isVirama = (cp: number): boolean => inIndic(cp) && (cp & 0x7f) === 0x4d;

/** The name cut to at most 80 code points, stepping back so that a cut never splits a sequence. */
export function capName(text: string): string {
    const cps = Array.from(text);
    if (cps.length <= NAME_MAX) return text;
    const at = (i: number): number => cps[i]?.codePointAt(0) ?? 0;
    let n = NAME_MAX;
    while (n > 0 && (attaches(at(n)) || at(n - 1) === 0x200d || isVirama(at(n - 1)))) n -= 1;
    return cps.slice(0, n).join("");
}

export type SaveHow = "enter" | "blur";

export interface NameInputHandlers {
    typed(text: string): void;
    save(text: string, how: SaveHow): void;
    cancel(): void;
    repainting(): boolean;
}

/** The name field. It settles once: the first of Enter, Escape or a counted blur wins. */
export function buildNameInput(doc: Document, initial: string, handlers: NameInputHandlers): HTMLInputElement {
    const input = doc.createElement("input");
    input.type = "text";
    input.className = "history-name-input";
    input.placeholder = "Name this transcript";
    input.setAttribute("aria-label", "Name for this transcript");
    input.autocomplete = "off";
    input.value = capName(initial);
    let composing = false;
    let settled = false;
    const capAndReport = (): void => {
        const capped = capName(input.value);
        if (capped !== input.value) input.value = capped;
        handlers.typed(input.value);
    };
    input.addEventListener("compositionstart", () => {
        composing = true;
    });
    input.addEventListener("compositionend", () => {
        composing = false;
        capAndReport();
    });
    input.addEventListener("input", (event) => {
        if (composing || (event as InputEvent).isComposing === true) handlers.typed(input.value);
        else capAndReport();
    });
    input.addEventListener("keydown", (event) => {
        if (composing || event.isComposing) return;
        if (event.key === "Enter") {
            event.preventDefault();
            if (settled) return;
            settled = true;
            handlers.save(input.value, "enter");
        } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            if (settled) return;
            settled = true;
            handlers.cancel();
        }
    });
    input.addEventListener("blur", (event) => {
        if (settled || handlers.repainting() || !input.isConnected) return;
        // Another application came to the front: the edit resumes on return.
        if (event.relatedTarget === null && !doc.hasFocus()) return;
        settled = true;
        handlers.save(input.value, "blur");
    });
    return input;
}

/** The reply of `set_history_entry_name` turned into the problem to say, if any. */
export function nameSaveProblem(reply: unknown): string | null {
    if (typeof reply !== "object" || reply === null || (reply as { found?: unknown }).found !== true)
        return "That dictation is no longer in History, so its name wasn't saved.";
    const notSaved = (reply as { not_saved?: unknown }).not_saved;
    return typeof notSaved === "string" && notSaved !== "" ? notSaved : null;
}

export const NAME_NOT_REACHED = "That name was not saved — ZelmApp could not be reached. Try again.";

/** The name as a title button that starts a rename, with what the search matched marked. */
export function buildNameTitle(doc: Document, name: string, onEdit: () => void, query = ""): HTMLButtonElement {
    const b = doc.createElement("button");
    b.type = "button";
    b.className = "history-name";
    if (isSearching(query)) paintMatched(b, name, query);
    else b.textContent = name;
    b.title = "Click to rename";
    b.setAttribute("aria-label", `Rename: ${name}`);
    b.addEventListener("click", onEdit);
    return b;
}

/** The muted "Add a name" with its pencil. */
export function buildAddName(doc: Document, pencil: Element, onEdit: () => void): HTMLButtonElement {
    const b = doc.createElement("button");
    b.type = "button";
    b.className = "history-add-name";
    pencil.classList.add("history-add-name-icon");
    pencil.setAttribute("aria-hidden", "true");
    const words = doc.createElement("span");
    words.className = "history-add-name-words";
    words.textContent = "Add a name";
    b.append(pencil, words);
    b.addEventListener("click", onEdit);
    return b;
}
