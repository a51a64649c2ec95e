// Which element of the main window holds the keyboard focus, in the terms
// the core's injection gate needs: is it a place where typed text lands?
// Free of document globals, so that it works on plain objects.

/** Input types that accept typed text. Check boxes, radio buttons, ranges and
 *  buttons do not. */
const TEXT_INPUT_TYPES: ReadonlySet<string> = new Set(["text", "search", "url", "email", "password", "tel", "number"]);

/** The fields of a focus target that decide whether it takes text. */
export interface FocusTarget {
    tagName?: string;
    type?: string;
    isContentEditable?: boolean;
}

/** Anything that can say whether it contains a node: a page container. */
export interface Container {
    contains(other: unknown): boolean;
}

export function isTextElement(element: unknown): boolean {
    if (element === null || typeof element !== "object") return false;
    const e = element as FocusTarget;
    if (e.isContentEditable === true) return true;
    const tag = typeof e.tagName === "string" ? e.tagName.toUpperCase() : "";
    if (tag === "TEXTAREA") return true;
    if (tag !== "INPUT") return false;
    // An input without a type attribute is a text input.
    const type = typeof e.type === "string" && e.type !== "" ? e.type.toLowerCase() : "text";
    return TEXT_INPUT_TYPES.has(type);
}

/**
 * What a focus event says about the text-focus flag. Any element gaining the
 * focus restates the flag; a text element losing it clears the flag; anything
 * else losing it says nothing (null), because it does not tell what gains it.
 */
export function textFocusAfter(kind: string, target: unknown): boolean | null {
    if (kind === "focusin") return isTextElement(target);
    if (kind === "focusout") return isTextElement(target) ? false : null;
    return null;
}

/**
 * Whether the focused element disappears with the page being hidden: it lies
 * inside one of the pages and not inside the incoming one. An element outside
 * every page (the sidebar, the title bar) stays visible and keeps its focus.
 */
export function focusLeavesWithPage(
    focused: unknown,
    pages: Iterable<Container>,
    incoming: Container | null,
): boolean {
    if (focused === null || focused === undefined) return false;
    if (incoming !== null && incoming.contains(focused)) return false;
    for (const page of pages) {
        if (page.contains(focused)) return true;
    }
    return false;
}
