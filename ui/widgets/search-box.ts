// The search box and the painting of its hits: a box that waits for the
// typing to pause and clears on Escape, and text drawn with its matches
// marked. The matching itself is base/search.

import { type Excerpt, findMatches, highlightSegments, type Range, SEARCH_DEBOUNCE_MS, type Segment, debounce } from "../base/search.js";
import { realTimers, type Timers } from "../base/timers.js";

export function paintSegments(element: Element, segments: readonly Segment[]): void {
    if (!segments.some((s) => s.match)) {
        element.textContent = segments.map((s) => s.text).join("");
        return;
    }
    const doc = element.ownerDocument;
    element.replaceChildren();
    for (const seg of segments) {
        if (seg.match) {
            const mark = doc.createElement("mark");
            mark.className = "search-hit";
            mark.textContent = seg.text;
            element.appendChild(mark);
        } else element.appendChild(doc.createTextNode(seg.text));
    }
}

export function paintExcerpt(element: Element, excerpt: Excerpt): void {
    paintSegments(element, highlightSegments(excerpt.text, excerpt.ranges));
    if (excerpt.cutBefore) element.insertBefore(element.ownerDocument.createTextNode("… "), element.firstChild);
    if (excerpt.cutAfter) element.appendChild(element.ownerDocument.createTextNode(" …"));
}

export function paintMatched(element: Element, text: string, query: string): void {
    paintSegments(element, highlightSegments(text, findMatches(text, query)));
}

/** `text` as nodes with the ranges wrapped in plain <mark> elements. */
export function markRanges(doc: Document, text: string, ranges: readonly Range[]): DocumentFragment {
    const out = doc.createDocumentFragment();
    for (const seg of highlightSegments(text, ranges)) {
        if (seg.match) {
            const mark = doc.createElement("mark");
            mark.textContent = seg.text;
            out.append(mark);
        } else if (seg.text !== "") {
            out.append(seg.text);
        }
    }
    return out;
}

export function bindSearchBox(
    input: HTMLInputElement,
    render: () => void,
    wait: number = SEARCH_DEBOUNCE_MS,
    timers: Timers = realTimers,
): { cancel(): void } {
    const later = debounce(render, wait, timers);
    input.addEventListener("input", () => later.schedule());
    input.addEventListener("keydown", (event) => {
        if (event.key !== "Escape" || input.value === "") return;
        event.stopPropagation();
        event.preventDefault();
        input.value = "";
        later.cancel();
        render();
    });
    return later;
}
