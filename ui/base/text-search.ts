// The pages' shared text search: case- and accent-blind substring matching
// that reports ranges of the text as shown, the marking of those ranges, the
// excerpt around a match and the no-match sentence.

export type Range = [start: number, end: number];

/** Folds one code point: canonical decomposition, lower case, the combining
 *  marks U+0300..U+036F removed, final sigma made sigma. Indic vowel signs
 *  lie outside that block and so still count. */
function foldCodePoint(ch: string): string {
    return ch
        .normalize("NFD")
        .toLowerCase()
        .replace(/[\u0300-\u036f]/g, "")
        .replace(/ς/g, "σ");
}

interface Folded {
    text: string;
    /** For each UTF-16 unit of `text`, the index in the original of the code point it came from. */
    from: number[];
    /** For each UTF-16 unit of `text`, the end in the original of that code point. */
    to: number[];
}

// Labels, synonyms and hints are folded again on every keystroke; they seldom change.
const folded = new Map<string, Folded>();
const FOLD_CACHE_LIMIT = 4000;

function fold(text: string): Folded {
    const known = folded.get(text);
    if (known !== undefined) return known;
    const made = foldAnew(text);
    if (folded.size >= FOLD_CACHE_LIMIT) folded.clear();
    folded.set(text, made);
    return made;
}

function foldAnew(text: string): Folded {
    let out = "";
    const from: number[] = [];
    const to: number[] = [];
    let i = 0;
    for (const ch of text) {
        const piece = foldCodePoint(ch);
        for (let k = 0; k < piece.length; k += 1) {
            from.push(i);
            to.push(i + ch.length);
        }
        out += piece;
        i += ch.length;
    }
    return { text: out, from, to };
}

/** Every non-overlapping match of the trimmed query, as ranges of `text`. */
export function findMatches(text: string, query: string): Range[] {
    const q = fold(query.trim()).text;
    if (q === "") return [];
    const f = fold(text);
    const ranges: Range[] = [];
    let at = f.text.indexOf(q);
    while (at >= 0) {
        ranges.push([f.from[at], f.to[at + q.length - 1]]);
        at = f.text.indexOf(q, at + q.length);
    }
    return ranges;
}

const WORD_STARTERS = new Set([" ", "\t", "\n", "-", "/", "(", "&", ".", ",", ":", "'", '"', "“", "”"]);

/** True when a match at `start` begins a word of `text`. */
export function beginsWord(text: string, start: number): boolean {
    if (start === 0) return true;
    const before = text[start - 1];
    return WORD_STARTERS.has(before) || /\s/.test(before);
}

/** `text` as nodes with the ranges wrapped in <mark>. */
export function markRanges(doc: Document, text: string, ranges: readonly Range[]): DocumentFragment {
    const out = doc.createDocumentFragment();
    let at = 0;
    for (const [start, end] of ranges) {
        if (start > at) out.append(text.slice(at, start));
        const mark = doc.createElement("mark");
        mark.textContent = text.slice(start, end);
        out.append(mark);
        at = end;
    }
    if (at < text.length) out.append(text.slice(at));
    return out;
}

export interface Excerpt {
    text: string;
    cutBefore: boolean;
    cutAfter: boolean;
    /** The matches, as ranges of the excerpt. */
    ranges: Range[];
}

/** About `lead` characters before the first match, `length` characters long. */
export function excerptAround(text: string, ranges: readonly Range[], lead = 24, length = 90): Excerpt {
    const first = ranges.length > 0 ? ranges[0][0] : 0;
    const start = Math.max(0, first - lead);
    const end = Math.min(text.length, start + length);
    return {
        text: text.slice(start, end),
        cutBefore: start > 0,
        cutAfter: end < text.length,
        ranges: ranges
            .filter(([s, e]) => s < end && e > start)
            .map(([s, e]) => [Math.max(s, start) - start, Math.min(e, end) - start] as Range),
    };
}

/** "No settings match “…”." with at most 60 characters of the trimmed query. */
export function noMatchSentence(query: string, what = "settings"): string {
    const q = query.trim();
    const shown = q.length > 60 ? q.slice(0, 60) + "…" : q;
    return "No " + what + " match “" + shown + "”.";
}

/** White space runs made one space, ends trimmed. */
export function squash(text: string | null | undefined): string {
    return (text ?? "").replace(/\s+/g, " ").trim();
}
