// The row and chip icons: inline drawings on a 24-unit grid, stroked in the
// text colour, built as elements (never markup from outside).

const SVG_NS = "http://www.w3.org/2000/svg";

const PATHS: Readonly<Record<string, readonly string[]>> = {
    copy: ["M9 9h10v11H9z", "M5 15V4h10"],
    // A page with a folded corner and a plus: Save as a ZelmPad note.
    note: ["M6 3h8.5L19 7.5V21H6z", "M14.5 3v4.5H19", "M12.5 11v6M9.5 14h6"],
    // A book with a plus: Make a rule.
    "book-plus": ["M5 4.5A1.5 1.5 0 0 1 6.5 3H19v15H6.5A1.5 1.5 0 0 0 5 19.5z", "M5 19.5A1.5 1.5 0 0 0 6.5 21H19v-3", "M12 7v6M9 10h6"],
    bin: ["M4 7h16", "M9.5 7V4.5h5V7", "M6.5 7l1 13h9l1-13", "M10 11v5M14 11v5"],
    play: ["M8 5.5v13l10.5-6.5z"],
    pause: ["M8.5 5.5v13", "M15.5 5.5v13"],
    download: ["M12 4v11", "M7.5 10.5 12 15l4.5-4.5", "M5 19.5h14"],
    "speaker-off": ["M4 9.5h3.5L12 5.5v13l-4.5-4H4z", "M16 9.5l5 5M21 9.5l-5 5"],
    close: ["M6 6l12 12M18 6 6 18"],
    check: ["M5 12.5l4.5 4.5L19 7"],
    pencil: ["M4 20l1-4L16 5l3 3L8 19z", "M14 7l3 3"],
};

export type IconName = keyof typeof PATHS;

// Each drawing is built once per document and copied after that: a window of
// History draws several icons on each of hundreds of rows.
const drawn = new WeakMap<Document, Map<string, SVGSVGElement>>();

export function icon(doc: Document, name: string): SVGSVGElement {
    let icons = drawn.get(doc);
    if (icons === undefined) {
        icons = new Map();
        drawn.set(doc, icons);
    }
    let first = icons.get(name);
    if (first === undefined) {
        first = doc.createElementNS(SVG_NS, "svg") as SVGSVGElement;
        first.setAttribute("viewBox", "0 0 24 24");
        first.setAttribute("aria-hidden", "true");
        first.setAttribute("class", `history-icon icon-${name}`);
        for (const d of PATHS[name] ?? []) {
            const path = doc.createElementNS(SVG_NS, "path");
            path.setAttribute("d", d);
            first.appendChild(path);
        }
        icons.set(name, first);
    }
    return first.cloneNode(true) as SVGSVGElement;
}
