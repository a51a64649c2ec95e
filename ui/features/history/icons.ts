// The row and chip icons: drawings on a 24-unit grid, stroked in the text
// colour. Each is one empty element whose shape is a mask the style sheet
// gives its class (history.css), painted in the current colour: an inline
// drawing is an element tree of its own that the browser lays out on every
// row a scroll brings in, and the window over History brings in a dozen rows
// a frame.

export const ICON_NAMES = [
    "copy",
    "note",
    "book-plus",
    "bin",
    "play",
    "pause",
    "download",
    "speaker-off",
    "close",
    "check",
    "pencil",
    "prompt",
] as const;

export type IconName = (typeof ICON_NAMES)[number];

export function icon(doc: Document, name: IconName | string): HTMLElement {
    const el = doc.createElement("span");
    el.className = `history-icon icon-${name}`;
    el.setAttribute("aria-hidden", "true");
    return el;
}
