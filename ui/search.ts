// The search the note lists share: whether a query is a search, which notes
// match and where, the count and no-match words, and the painters that mark
// matches without ever writing markup. Matching is the pages' shared folding
// search; a query never leaves the page and is never logged.

import { excerptAround, findMatches, type Range } from "./text-search.js";

export type { Range } from "./text-search.js";

export interface Noun {
    one: string;
    many: string;
}

export const NOTES: Noun = { one: "note", many: "notes" };

export const EXCERPT_LEAD = 40;
export const EXCERPT_LENGTH = 160;
export const QUOTE_MAX = 60;
export const SEARCH_DEBOUNCE_MS = 100;

export interface NoteMatch {
    title: Range[];
    body: Range[];
}

export interface SearchableNote {
    id: string;
    title: string;
    body: string;
}

export interface Excerpt {
    text: string;
    ranges: Range[];
    cutBefore: boolean;
    cutAfter: boolean;
}

export function isSearching(query: string): boolean {
    return query.trim() !== "";
}

export function matchesText(text: string, query: string): boolean {
    return !isSearching(query) || findMatches(text, query).length > 0;
}

export function noteMatches(note: SearchableNote, query: string): NoteMatch | null {
    if (!isSearching(query)) return null;
    const title = findMatches(note.title, query);
    const body = findMatches(note.body, query);
    return title.length > 0 || body.length > 0 ? { title, body } : null;
}

export function noteHits(notes: readonly SearchableNote[], query: string): Map<string, NoteMatch> {
    const hits = new Map<string, NoteMatch>();
    for (const note of notes) {
        const m = noteMatches(note, query);
        if (m) hits.set(note.id, m);
    }
    return hits;
}

export function countLabel(n: number, noun: Noun): string {
    return n === 1 ? `1 ${noun.one} matches` : `${n} ${noun.many} match`;
}

export function noMatchesLabel(query: string, noun: Noun): string {
    const q = query.trim();
    const shown = q.length > QUOTE_MAX ? q.slice(0, QUOTE_MAX).trimEnd() + "…" : q;
    return `No ${noun.many} match “${shown}”.`;
}

export function isFindChord(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): boolean {
    return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && (e.key === "f" || e.key === "F");
}

function paintRanges(el: Element, text: string, ranges: readonly Range[], before = "", after = ""): void {
    const doc = el.ownerDocument;
    el.textContent = "";
    if (before) el.append(before);
    let at = 0;
    for (const [s, e] of ranges) {
        const start = Math.max(at, Math.min(s, text.length));
        const end = Math.min(e, text.length);
        if (end <= start) continue;
        if (start > at) el.append(text.slice(at, start));
        const mark = doc.createElement("mark");
        mark.className = "search-hit";
        mark.textContent = text.slice(start, end);
        el.append(mark);
        at = end;
    }
    if (at < text.length) el.append(text.slice(at));
    if (after) el.append(after);
}

export function paintMatched(el: Element, text: string, query: string): void {
    const ranges = isSearching(query) ? findMatches(text, query) : [];
    if (ranges.length === 0) el.textContent = text;
    else paintRanges(el, text, ranges);
}

export function bodyExcerpt(body: string, match: NoteMatch | null | undefined): Excerpt | null {
    if (!match || match.body.length === 0) return null;
    const ex = excerptAround(body, match.body, EXCERPT_LEAD, EXCERPT_LENGTH);
    return { ...ex, text: ex.text.replace(/\s/g, " ") };
}

export function paintExcerpt(el: Element, ex: Excerpt): void {
    paintRanges(el, ex.text, ex.ranges, ex.cutBefore ? "… " : "", ex.cutAfter ? " …" : "");
}

/** Repaints 100 ms after the last input; Escape in a box holding text clears it at once. */
export function bindSearchBox(
    input: HTMLInputElement,
    render: () => void,
    wait = SEARCH_DEBOUNCE_MS,
    timers: Pick<typeof globalThis, "setTimeout" | "clearTimeout"> = globalThis,
): void {
    let timer: ReturnType<typeof setTimeout> | null = null;
    input.addEventListener("input", () => {
        if (timer !== null) timers.clearTimeout(timer);
        timer = timers.setTimeout(() => {
            timer = null;
            render();
        }, wait);
    });
    input.addEventListener("keydown", (e) => {
        if (e.key !== "Escape" || input.value === "") return;
        e.preventDefault();
        e.stopPropagation();
        input.value = "";
        if (timer !== null) timers.clearTimeout(timer);
        timer = null;
        render();
    });
}
