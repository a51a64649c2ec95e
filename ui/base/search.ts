// The one search of the pages: case- and accent-blind matching that reports
// ranges of the text as shown, the excerpts around a hit, the words of counts
// and empty results, and the wait for the typing to pause. Painting the hits
// and binding a search box are in widgets/search-box. The query never leaves
// the page and nothing here logs a query or a match.

import { realTimers, type Timers } from "./timers.js";
import { groupLabel, type RenderUnit } from "./row-groups.js";

/** Half-open [start, end) in UTF-16 code units of the text as shown. */
export type Range = [start: number, end: number];

export interface Noun {
    one: string;
    many: string;
}
export const TRANSCRIPTS: Noun = { one: "transcript", many: "transcripts" };
export const NOTES: Noun = { one: "note", many: "notes" };
export const DICTATIONS: Noun = { one: "dictation", many: "dictations" };
export const SETTINGS: Noun = { one: "setting", many: "settings" };

export const EXCERPT_LEAD = 40;
export const EXCERPT_LENGTH = 160;
export const QUOTE_MAX = 60;
export const SEARCH_DEBOUNCE_MS = 100;
const FOLD_CACHE_LIMIT = 4096;

// ---- folding ---------------------------------------------------------------

const foldCache = new Map<string, string>();

/** One code point folded: canonical decomposition, lower case, the marks
 *  U+0300..U+036F removed (Indic vowel signs lie outside and stay), final
 *  sigma made sigma. "ß" stays "ß". */
export function foldCodePoint(ch: string): string {
    const known = foldCache.get(ch);
    if (known !== undefined) return known;
    const made = ch.normalize("NFD").toLowerCase().replace(/[\u0300-\u036f]/g, "").replace(/ς/g, "σ");
    if (foldCache.size < FOLD_CACHE_LIMIT) foldCache.set(ch, made);
    return made;
}

const ASCII = /^[\x00-\x7f]*$/;

// Texts beyond ASCII folded, kept across keystrokes: folding them goes a code
// point at a time. Plain ASCII folds to its lower case, one unit for one, faster
// than a lookup, so only the few others are held: a copy of every row's text
// would grow the page's memory with its History.
const foldedTexts = new Map<string, string>();
const FOLDED_TEXTS_LIMIT = 50_000;

export function foldPlain(text: string): string {
    if (ASCII.test(text)) return text.toLowerCase();
    const known = foldedTexts.get(text);
    if (known !== undefined) return known;
    let out = "";
    for (const ch of text) out += foldCodePoint(ch);
    if (foldedTexts.size >= FOLDED_TEXTS_LIMIT) foldedTexts.clear();
    foldedTexts.set(text, out);
    return out;
}

interface Folded {
    text: string;
    /** Per folded unit: start of the source code point behind it. */
    from: number[];
    /** Per folded unit: end (exclusive) of that code point, stretched over accents that fold to nothing. */
    to: number[];
}

function foldWithPositions(text: string): Folded {
    let out = "";
    const from: number[] = [];
    const to: number[] = [];
    let i = 0;
    let lastStart = -1;
    for (const ch of text) {
        const piece = foldCodePoint(ch);
        const end = i + ch.length;
        if (piece === "") {
            // A separately written accent belongs to the letter before it.
            for (let k = to.length - 1; k >= 0 && from[k] === lastStart; k -= 1) to[k] = end;
        } else {
            for (let k = 0; k < piece.length; k += 1) {
                from.push(i);
                to.push(end);
            }
            lastStart = i;
        }
        out += piece;
        i = end;
    }
    return { text: out, from, to };
}

function foldQuery(query: string): string {
    return foldPlain(query.trim());
}

/** The folded query as a pattern blind to case, for texts of plain ASCII, whose folding is their lower case. */
export function caseBlind(folded: string): RegExp {
    return new RegExp(folded.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "i");
}

/** Whether `text` holds the folded query. A plain text is matched as it is, blind to case: a search
 *  over every row or note makes no folded copy of each text (a burst of copies at every keystroke,
 *  whose pages the engine's allocator keeps long after they are collected), nor keeps one between
 *  searches, which would grow the page with its rows; the few others are folded through the
 *  bounded cache above. */
export function holds(text: string, folded: string, plain: RegExp): boolean {
    return ASCII.test(text) ? plain.test(text) : foldPlain(text).includes(folded);
}

// ---- matching --------------------------------------------------------------

export function isSearching(query: string): boolean {
    return query.trim() !== "";
}

export function findMatches(text: string, query: string): Range[] {
    const q = foldQuery(query);
    if (q === "" || !foldPlain(text).includes(q)) return [];
    if (ASCII.test(text)) {
        // One folded unit per source unit: the positions are the folded ones.
        const lower = foldPlain(text);
        const found: Range[] = [];
        for (let at = lower.indexOf(q); at >= 0; at = lower.indexOf(q, at + q.length)) found.push([at, at + q.length]);
        return found;
    }
    const f = foldWithPositions(text);
    const ranges: Range[] = [];
    let at = f.text.indexOf(q);
    while (at >= 0) {
        const start = f.from[at];
        const end = f.to[at + q.length - 1];
        const last = ranges[ranges.length - 1];
        if (last !== undefined && start < last[1]) last[1] = Math.max(last[1], end);
        else ranges.push([start, end]);
        at = f.text.indexOf(q, at + q.length);
    }
    return ranges;
}

export function matchesText(text: string, query: string): boolean {
    const q = foldQuery(query);
    return q === "" || foldPlain(text).includes(q);
}

interface SearchRow {
    type: string;
    text: string;
    name?: string;
}

export function nameMatches(row: SearchRow, query: string): Range[] {
    if (row.type !== "transcription" || typeof row.name !== "string" || row.name === "") return [];
    return findMatches(row.name, query);
}

/** Chronological indices of the transcripts a query keeps, by their text or
 *  their name. Only whether a row is kept: the ranges of the few rows drawn
 *  are found by `rowHits`, so a search over thousands of rows looks for the
 *  query in each text, nothing more. */
export function historyHits(rows: readonly SearchRow[], query: string): Set<number> {
    const out = new Set<number>();
    if (!isSearching(query)) return out;
    const q = foldQuery(query);
    const plain = caseBlind(q);
    for (let i = 0; i < rows.length; i += 1) {
        const row = rows[i];
        if (row.type !== "transcription") continue;
        if (holds(row.text, q, plain) || (typeof row.name === "string" && row.name !== "" && holds(row.name, q, plain))) out.add(i);
    }
    return out;
}

/** The ranges of a kept row's text; none for a row kept by its name alone. */
export function rowHits(row: SearchRow, query: string): Range[] {
    return row.type === "transcription" ? findMatches(row.text, query) : [];
}

/** A group named by its oldest row keeps all its transcripts when the name matches. */
export function withGroupNameMatches(
    units: readonly RenderUnit[],
    rows: readonly SearchRow[],
    query: string,
    hits: ReadonlySet<number>,
): Set<number> {
    const out = new Set(hits);
    if (!isSearching(query)) return out;
    for (const unit of units) {
        if (!unit.grouped || nameMatches(rows[unit.start], query).length === 0) continue;
        for (let i = unit.start; i <= unit.end; i += 1) {
            if (rows[i].type === "transcription") out.add(i);
        }
    }
    return out;
}

export interface SearchUnit extends RenderUnit {
    members: number[];
    total: number;
}

export function filterUnits(units: readonly RenderUnit[], keep: (row: number) => boolean): SearchUnit[] {
    const out: SearchUnit[] = [];
    for (const unit of units) {
        const members: number[] = [];
        for (let i = unit.start; i <= unit.end; i += 1) if (keep(i)) members.push(i);
        if (members.length > 0) out.push({ ...unit, members, total: unit.end - unit.start + 1 });
    }
    return out;
}

export interface NoteMatch {
    title: Range[];
    body: Range[];
}

export function noteMatches(note: { title: string; body: string }, query: string): NoteMatch | null {
    if (!isSearching(query)) return null;
    const title = findMatches(note.title, query);
    const body = findMatches(note.body, query);
    return title.length === 0 && body.length === 0 ? null : { title, body };
}

export function noteHits(notes: ReadonlyArray<{ id: string; title: string; body: string }>, query: string): Map<string, NoteMatch> {
    const out = new Map<string, NoteMatch>();
    for (const note of notes) {
        const hit = noteMatches(note, query);
        if (hit !== null) out.set(note.id, hit);
    }
    return out;
}

export function isFindChord(event: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "key">): boolean {
    return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "f";
}

// ---- words -----------------------------------------------------------------

export function countLabel(n: number, noun: Noun): string {
    return n === 1 ? `1 ${noun.one} matches` : `${n} ${noun.many} match`;
}

/** Cuts `text` to at most `max` code units without splitting a surrogate pair. */
export function cutToCodePoints(text: string, max: number): string {
    if (text.length <= max) return text;
    let end = max;
    const unit = text.charCodeAt(end - 1);
    if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
    return text.slice(0, end);
}

export function noMatchesLabel(query: string, noun: Noun): string {
    const q = query.trim();
    const shown = q.length > QUOTE_MAX ? cutToCodePoints(q, QUOTE_MAX).trimEnd() + "…" : q;
    return `No ${noun.many} match “${shown}”.`;
}

export function searchGroupLabel(shown: number, total: number): string {
    return shown === total ? groupLabel(total) : `One dictation · ${shown} of ${total} segments match`;
}

// ---- excerpts and painting -------------------------------------------------

export interface Excerpt {
    text: string;
    ranges: Range[];
    cutBefore: boolean;
    cutAfter: boolean;
    start: number;
}

const WORD_CHAR = /[\p{L}\p{N}\p{M}]/u;

function wordAt(text: string, i: number): boolean {
    return i >= 0 && i < text.length && WORD_CHAR.test(text[i]);
}

function isLowSurrogate(text: string, i: number): boolean {
    const u = text.charCodeAt(i);
    return u >= 0xdc00 && u <= 0xdfff;
}

export function excerptAround(
    text: string,
    ranges: readonly Range[],
    lead: number = EXCERPT_LEAD,
    length: number = EXCERPT_LENGTH,
): Excerpt {
    const first = ranges[0];
    let start = 0;
    if (first !== undefined && first[1] > length) {
        start = Math.max(0, first[0] - lead);
        if (wordAt(text, start - 1) && wordAt(text, start)) {
            while (start < first[0] && wordAt(text, start)) start += 1;
            while (start < first[0] && !wordAt(text, start)) start += 1;
        }
    }
    let end = Math.min(text.length, Math.max(start + length, first !== undefined ? first[1] : 0));
    if (wordAt(text, end - 1) && wordAt(text, end)) {
        const floor = first !== undefined ? first[1] : start;
        let back = end;
        while (back > floor && wordAt(text, back - 1)) back -= 1;
        while (back > floor && !wordAt(text, back - 1)) back -= 1;
        if (back > start) end = back;
    }
    if (start > 0 && isLowSurrogate(text, start)) start += 1;
    if (end < text.length && isLowSurrogate(text, end)) end += 1;
    const shown = text.slice(start, end).replace(/\s/g, " ");
    return {
        text: shown,
        ranges: ranges
            .filter(([s, e]) => s < end && e > start)
            .map(([s, e]) => [Math.max(s, start) - start, Math.min(e, end) - start] as Range),
        cutBefore: start > 0,
        cutAfter: end < text.length,
        start,
    };
}

export interface Segment {
    text: string;
    match: boolean;
}

export function highlightSegments(text: string, ranges: readonly Range[]): Segment[] {
    const out: Segment[] = [];
    let at = 0;
    for (const [s0, e0] of ranges) {
        const s = Math.max(at, Math.min(text.length, s0));
        const e = Math.max(s, Math.min(text.length, e0));
        if (e <= s) continue;
        if (s > at) out.push({ text: text.slice(at, s), match: false });
        out.push({ text: text.slice(s, e), match: true });
        at = e;
    }
    if (at < text.length || out.length === 0) out.push({ text: text.slice(at), match: false });
    return out;
}




export function bodyExcerpt(body: string, match: NoteMatch | null): Excerpt | null {
    if (match === null || match.body.length === 0) return null;
    return excerptAround(body, match.body);
}

// ---- waiting for the typing to pause ---------------------------------------

export function debounce(run: () => void, wait: number, timers: Timers = realTimers): { schedule(): void; cancel(): void } {
    let pending: unknown = null;
    return {
        schedule() {
            if (pending !== null) timers.clearTimeout(pending);
            pending = timers.setTimeout(() => {
                pending = null;
                run();
            }, wait);
        },
        cancel() {
            if (pending !== null) timers.clearTimeout(pending);
            pending = null;
        },
    };
}

// ---- the settings' short texts ---------------------------------------------

const WORD_STARTERS = new Set([" ", "\t", "\n", "-", "/", "(", "&", ".", ",", ":", "'", '"', "“", "”"]);

/** True when a match at `start` begins a word of `text`. */
export function beginsWord(text: string, start: number): boolean {
    if (start === 0) return true;
    const before = text[start - 1];
    return WORD_STARTERS.has(before) || /\s/.test(before);
}

/** A short hint's excerpt: about `lead` characters before the first match,
 *  `length` characters long, cut where those counts fall. */
export function hintExcerpt(text: string, ranges: readonly Range[], lead = 24, length = 90): Excerpt {
    const first = ranges.length > 0 ? ranges[0][0] : 0;
    const start = Math.max(0, first - lead);
    const end = Math.min(text.length, start + length);
    return {
        start,
        text: text.slice(start, end),
        cutBefore: start > 0,
        cutAfter: end < text.length,
        ranges: ranges
            .filter(([s, e]) => s < end && e > start)
            .map(([s, e]) => [Math.max(s, start) - start, Math.min(e, end) - start] as Range),
    };
}

/** "No settings match “…”." */
export function noMatchSentence(query: string): string {
    return noMatchesLabel(query, SETTINGS);
}

/** White space runs made one space, ends trimmed. */
export function squash(text: string | null | undefined): string {
    return (text ?? "").replace(/\s+/g, " ").trim();
}
