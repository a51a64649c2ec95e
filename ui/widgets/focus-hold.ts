// The keyboard inside an open dialog or menu: the focus goes in, Tab and
// Shift+Tab go round its own controls and never behind it, Escape closes it,
// and the focus comes back to what opened it. The one piece of code every
// dialog and menu of the windows holds the keyboard with.

const CANDIDATES = "a[href], button, input, select, textarea, summary, [contenteditable='true'], [contenteditable=''], [tabindex]";

export interface FocusHoldOptions {
    /** What takes the focus at once; the first stop, or the root itself, when absent. */
    initial?: HTMLElement | null;
    /** Escape while this hold is the newest one; the key goes no further. */
    onEscape?: () => void;
    /** Where the focus goes back to when what opened the hold has gone or cannot take it. */
    fallback?: () => HTMLElement | null;
    /** The control that opened it, when that is not the focused element (a press by pointer). */
    opener?: HTMLElement | null;
    /** False leaves the focus where it is (a menu opened by pointer); Tab then goes in. */
    moveFocus?: boolean;
}

export interface FocusHold {
    /** Ends the hold; with `giveBack` the focus returns to the opener (or the fallback), unless
     *  the user has already put it somewhere else outside. */
    release(giveBack: boolean): void;
}

/** Whether `el` could take the focus now: connected, shown, enabled, not inert. */
export function canTakeFocus(el: Element | null): el is HTMLElement {
    if (el === null || !el.isConnected || typeof (el as HTMLElement).focus !== "function") return false;
    const html = el as HTMLElement & { disabled?: boolean; checkVisibility?: () => boolean };
    if (html.disabled === true) return false;
    if (el.closest("[hidden], [inert]") !== null) return false;
    if (typeof html.checkVisibility === "function" && !html.checkVisibility()) return false;
    return true;
}

/** The controls of `root` Tab stops at, in document order; of a group of radio
 *  buttons only the checked one (or the first), as the browser does. */
export function tabStops(root: HTMLElement): HTMLElement[] {
    const out: HTMLElement[] = [];
    const radios = new Map<string, HTMLInputElement>();
    for (const el of Array.from(root.querySelectorAll<HTMLElement>(CANDIDATES))) {
        if (el.tabIndex < 0 || !canTakeFocus(el)) continue;
        if (el.tagName === "INPUT") {
            const input = el as HTMLInputElement;
            if (input.type === "hidden") continue;
            if (input.type === "radio" && input.name !== "") {
                const seen = radios.get(input.name);
                if (seen === undefined) {
                    radios.set(input.name, input);
                    out.push(input);
                } else if (input.checked && !seen.checked) {
                    out[out.indexOf(seen)] = input;
                    radios.set(input.name, input);
                }
                continue;
            }
        }
        out.push(el);
    }
    return out;
}

interface Held {
    root: HTMLElement;
    options: FocusHoldOptions;
}

// The holds of each document, newest last: only the newest answers the keys,
// so a menu inside a dialog closes before the dialog does.
const stacks = new WeakMap<Document, { held: Held[]; onKey: (event: KeyboardEvent) => void }>();

function keyHandler(doc: Document): (event: KeyboardEvent) => void {
    return (event) => {
        const held = stacks.get(doc)?.held ?? [];
        const top = held[held.length - 1];
        if (top === undefined || event.isComposing) return;
        if (event.key === "Escape" && top.options.onEscape !== undefined) {
            event.preventDefault();
            event.stopPropagation();
            top.options.onEscape();
            return;
        }
        // WebKitGTK reads Shift+Tab as the keysym ISO_Left_Tab; the key's code is Tab either way.
        const tab = event.key === "Tab" || event.code === "Tab";
        if (!tab || event.ctrlKey || event.altKey || event.metaKey) return;
        const stops = tabStops(top.root);
        const at = stops.indexOf(doc.activeElement as HTMLElement);
        // Between two of its own stops the browser moves the focus itself, which
        // is what keeps its ring showing in every engine; only a step that would
        // leave (or come in from outside) is taken here.
        const leaving = at < 0 || (event.shiftKey ? at === 0 : at === stops.length - 1);
        if (!leaving) return;
        event.preventDefault();
        const next = stops.length === 0 ? top.root : stops[event.shiftKey ? stops.length - 1 : 0];
        // A step by the keyboard: the ring shows where the engine takes the hint.
        next?.focus({ focusVisible: true } as FocusOptions);
    };
}

/** Holds the keyboard in `root` from now until `release`. */
export function holdFocus(root: HTMLElement, options: FocusHoldOptions = {}): FocusHold {
    const doc = root.ownerDocument;
    const active = doc.activeElement as HTMLElement | null;
    const opener = options.opener ?? (active !== null && active !== doc.body && !root.contains(active) ? active : null);
    let stack = stacks.get(doc);
    if (stack === undefined) {
        stack = { held: [], onKey: keyHandler(doc) };
        stacks.set(doc, stack);
        doc.addEventListener("keydown", stack.onKey, true);
    }
    const held: Held = { root, options };
    stack.held.push(held);

    const first = options.initial ?? tabStops(root)[0] ?? null;
    if (options.moveFocus === false) {
        // nothing moves until the first key
    } else if (first !== null && canTakeFocus(first)) first.focus();
    else {
        if (!root.hasAttribute("tabindex")) root.tabIndex = -1;
        root.focus();
    }

    let released = false;
    return {
        release(giveBack: boolean): void {
            if (released) return;
            released = true;
            const s = stacks.get(doc);
            if (s !== undefined) {
                s.held = s.held.filter((h) => h !== held);
                if (s.held.length === 0) {
                    doc.removeEventListener("keydown", s.onKey, true);
                    stacks.delete(doc);
                }
            }
            if (!giveBack) return;
            // A focus the user moved elsewhere stays where they put it.
            const now = doc.activeElement;
            if (now !== null && now !== doc.body && !root.contains(now) && now.isConnected) return;
            const target = canTakeFocus(opener) ? opener : (options.fallback?.() ?? null);
            if (canTakeFocus(target)) target.focus();
        },
    };
}
