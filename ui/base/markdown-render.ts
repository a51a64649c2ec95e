// The notes window's read-only Preview: a small Markdown dialect turned into
// an HTML string. Safe by its structure: every character of the note reaches
// the output escaped, the only tags written are fixed ones, and no link target
// or image source is ever written, so a preview cannot navigate, fetch or run
// anything. Every look-ahead inside a line gives up after a bounded distance,
// so one long dictated line, or a hostile one, costs linear time.

/** A line longer than this is never parsed. */
export const MAX_LINE = 20_000;
/** A note longer than this is shown as plain text. */
export const MAX_NOTE = 200_000;
/** Quotes and lists nested deeper than this are shown as plain text. */
export const MAX_DEPTH = 8;
/** The in-line caps. */
export const MAX_LABEL = 500;
export const MAX_ADDRESS_PIECES = 2_000;
export const MAX_PAREN_PIECE = 200;
export const MAX_TITLE = 500;
export const MAX_LINK_SPACE = 20;
export const MAX_EMPHASIS = 1_001;

export const TOO_LONG_TEXT = "This note is too long to preview with formatting, so it is shown as plain text.";
export const IMAGE_TITLE = "Images are not loaded in preview";

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function esc(text: string): string {
    return text.replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

/** An address that may be shown beside its label: http, https or mailto. */
export function isSafeUrl(address: string): boolean {
    return /^(https?:\/\/|mailto:)/i.test(address.trim());
}

export function renderMarkdown(note: string): string {
    if (note.length > MAX_NOTE) {
        return `<p class="md-too-long">${TOO_LONG_TEXT}</p><pre><code>${esc(note)}</code></pre>`;
    }
    return renderBlocks(note.replace(/\r\n?/g, "\n").split("\n"), 0);
}

// ---------------------------------------------------------------------------
// Blocks

const BLANK_RE = /^\s*$/;
const FENCE_RE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING_RE = /^ {0,3}(#{1,6})[ \t]+(.*)$/;
const RULE_RE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const QUOTE_RE = /^ {0,3}>/;
const QUOTE_STRIP_RE = /^ {0,3}> ?/;
const ITEM_RE = /^([ \t]*)([-*+]|\d{1,9}[.)])[ \t]+(.*)$/;
const TASK_RE = /^\[([ xX])\]\s+([\s\S]*)$/;

const isBlank = (line: string) => BLANK_RE.test(line);

function startsBlock(line: string): boolean {
    return FENCE_RE.test(line) || HEADING_RE.test(line) || RULE_RE.test(line) || QUOTE_RE.test(line) || ITEM_RE.test(line);
}

function plainParagraph(lines: string[]): string {
    return `<p>${lines.map(esc).join("<br>")}</p>`;
}

function renderBlocks(lines: string[], depth: number): string {
    if (depth > MAX_DEPTH) return plainParagraph(lines);
    let out = "";
    let i = 0;
    while (i < lines.length) {
        const line = lines[i];
        if (isBlank(line)) {
            i += 1;
            continue;
        }
        if (line.length > MAX_LINE) {
            out += `<p>${esc(line)}</p>`;
            i += 1;
            continue;
        }
        const fence = FENCE_RE.exec(line);
        if (fence) {
            const run = fence[1];
            const body: string[] = [];
            i += 1;
            while (i < lines.length && !lines[i].trimStart().startsWith(run)) body.push(lines[i++]);
            i += 1; // the closing line, when there is one
            out += `<pre><code>${esc(body.join("\n"))}</code></pre>`;
            continue;
        }
        const heading = HEADING_RE.exec(line);
        if (heading) {
            const level = heading[1].length;
            let text = heading[2].trimEnd();
            if (/^#+$/.test(text)) text = "";
            else text = text.replace(/\s#+$/, "").trimEnd();
            out += `<h${level}>${renderInline(text)}</h${level}>`;
            i += 1;
            continue;
        }
        if (RULE_RE.test(line)) {
            out += "<hr>";
            i += 1;
            continue;
        }
        if (QUOTE_RE.test(line)) {
            const inner: string[] = [];
            while (i < lines.length && QUOTE_RE.test(lines[i])) inner.push(lines[i++].replace(QUOTE_STRIP_RE, ""));
            out += `<blockquote>${renderBlocks(inner, depth + 1)}</blockquote>`;
            continue;
        }
        if (ITEM_RE.test(line)) {
            const list = renderList(lines, i, depth);
            out += list.html;
            i = list.next;
            continue;
        }
        const para: string[] = [];
        while (i < lines.length) {
            const l = lines[i];
            if (isBlank(l) || l.length > MAX_LINE || (para.length > 0 && startsBlock(l))) break;
            para.push(renderInline(l.trim()));
            i += 1;
        }
        out += `<p>${para.join("<br>")}</p>`;
    }
    return out;
}

/** The width of a line's leading white space, a tab counting four. */
function indentWidth(line: string): number {
    let w = 0;
    for (const ch of line) {
        if (ch === " ") w += 1;
        else if (ch === "\t") w += 4;
        else break;
    }
    return w;
}

/** The line with up to `cols` columns of leading white space taken off. */
function dropIndent(line: string, cols: number): string {
    let w = 0;
    let k = 0;
    while (k < line.length && w < cols) {
        const ch = line[k];
        if (ch === " ") w += 1;
        else if (ch === "\t") w += 4;
        else break;
        k += 1;
    }
    return line.slice(k);
}

interface Item {
    width: number;
    ordered: boolean;
    marker: string;
    text: string;
}

function itemOf(line: string): Item | null {
    if (line.length > MAX_LINE) return null;
    const m = ITEM_RE.exec(line);
    if (!m) return null;
    return { width: indentWidth(m[1]), ordered: /\d/.test(m[2]), marker: m[2], text: m[3] };
}

function renderList(lines: string[], at: number, depth: number): { html: string; next: number } {
    const first = itemOf(lines[at])!;
    const sameList = (it: Item | null) => it !== null && it.width === first.width && it.ordered === first.ordered;
    let items = "";
    let i = at;
    while (i < lines.length) {
        const item = itemOf(lines[i]);
        if (!sameList(item)) break;
        i += 1;
        const body: string[] = [];
        while (i < lines.length) {
            const l = lines[i];
            if (isBlank(l)) {
                const nextLine = lines[i + 1];
                if (nextLine !== undefined && !isBlank(nextLine) && indentWidth(nextLine) > first.width) {
                    body.push("");
                    i += 1;
                    continue;
                }
                break;
            }
            if (indentWidth(l) <= first.width) break;
            body.push(dropIndent(dropIndent(l, first.width + 2), 2));
            i += 1;
        }
        const task = TASK_RE.exec(item!.text);
        let li: string;
        if (task) {
            const checked = task[1] !== " " ? " checked" : "";
            li = `<li class="md-task"><input type="checkbox" disabled${checked}> ${renderInline(task[2])}`;
        } else {
            li = `<li>${renderInline(item!.text)}`;
        }
        if (!body.every(isBlank)) li += renderBlocks(body, depth + 1);
        items += li + "</li>";
        // Blank lines between two items of this list are skipped.
        let k = i;
        while (k < lines.length && isBlank(lines[k])) k += 1;
        if (k > i && k < lines.length && sameList(itemOf(lines[k]))) i = k;
    }
    if (!first.ordered) return { html: `<ul>${items}</ul>`, next: i };
    const start = parseInt(first.marker, 10);
    const attr = start !== 1 ? ` start="${start}"` : "";
    return { html: `<ol${attr}>${items}</ol>`, next: i };
}

// ---------------------------------------------------------------------------
// Inline text

export function renderInline(text: string): string {
    if (text.length > MAX_LINE) return esc(text);
    let out = "";
    let pos = 0;
    for (;;) {
        const open = text.indexOf("`", pos);
        if (open < 0) break;
        let runEnd = open;
        while (text[runEnd] === "`") runEnd += 1;
        const run = runEnd - open;
        // The next run of exactly the same length closes the span.
        let close = -1;
        let k = runEnd;
        while (k < text.length) {
            const at = text.indexOf("`", k);
            if (at < 0) break;
            let e = at;
            while (text[e] === "`") e += 1;
            if (e - at === run) {
                close = at;
                break;
            }
            k = e;
        }
        if (close < 0) break;
        out += renderLinks(text.slice(pos, open));
        out += `<code>${esc(text.slice(runEnd, close).trim())}</code>`;
        pos = close + run;
    }
    return out + renderLinks(text.slice(pos));
}

const isSpace = (ch: string | undefined) => ch !== undefined && /\s/.test(ch);

interface Link {
    image: boolean;
    label: string;
    address: string;
    end: number;
}

/** Reads a link or image whose "[" is at `open` and whose label would end at
 *  the "]" at `labelEnd`, or null. */
function readLink(text: string, open: number, labelEnd: number): Link | null {
    const label = text.slice(open + 1, labelEnd);
    if (label.includes("\n")) return null;
    let k = labelEnd + 1;
    if (text[k] !== "(") return null;
    k += 1;
    const skipSpace = () => {
        let n = 0;
        while (n < MAX_LINK_SPACE && isSpace(text[k])) {
            k += 1;
            n += 1;
        }
        return n;
    };
    skipSpace();
    const addrStart = k;
    let pieces = 0;
    while (pieces < MAX_ADDRESS_PIECES && k < text.length) {
        const ch = text[k];
        if (ch === "(") {
            let j = k + 1;
            let n = 0;
            while (n < MAX_PAREN_PIECE && j < text.length && !isSpace(text[j]) && text[j] !== "(" && text[j] !== ")") {
                j += 1;
                n += 1;
            }
            if (text[j] !== ")") break;
            k = j + 1;
        } else if (ch === ")" || isSpace(ch)) {
            break;
        } else {
            k += 1;
        }
        pieces += 1;
    }
    const address = text.slice(addrStart, k);
    const spaced = skipSpace();
    if (spaced > 0 && text[k] === '"') {
        const titleEnd = text.indexOf('"', k + 1);
        if (titleEnd < 0 || titleEnd - (k + 1) > MAX_TITLE) return null;
        k = titleEnd + 1;
        skipSpace();
    }
    if (text[k] !== ")") return null;
    const image = open > 0 && text[open - 1] === "!";
    return { image, label, address, end: k + 1 };
}

function renderLinks(text: string): string {
    let out = "";
    let plainFrom = 0;
    let close = -1; // the first "]" after the "[" being tried
    let i = text.indexOf("[");
    while (i >= 0) {
        if (close <= i) close = text.indexOf("]", i + 1);
        // No "]" further on: no "[" from here can open a link.
        if (close < 0) break;
        if (close - (i + 1) > MAX_LABEL) {
            // Every "[" before this point shares that "]" and is as far from it.
            i = text.indexOf("[", close - MAX_LABEL - 1);
            continue;
        }
        const link = readLink(text, i, close);
        if (!link) {
            i = text.indexOf("[", i + 1);
            continue;
        }
        const textEnd = link.image ? i - 1 : i;
        out += renderEmphasis(esc(text.slice(plainFrom, textEnd)));
        out += link.image ? imageHtml(link.label) : linkHtml(link.label, link.address);
        plainFrom = link.end;
        i = text.indexOf("[", link.end);
    }
    return out + renderEmphasis(esc(text.slice(plainFrom)));
}

function imageHtml(label: string): string {
    const shown = label === "" ? "[image]" : `[image: ${esc(label)}]`;
    return `<span class="md-image" title="${IMAGE_TITLE}">${shown}</span>`;
}

function linkHtml(label: string, address: string): string {
    if (label === "") return `<span class="md-link">${esc(address)}</span>`;
    let html = `<span class="md-link">${renderEmphasis(esc(label))}</span>`;
    if (isSafeUrl(address)) html += ` <span class="md-link-url">(${esc(address)})</span>`;
    return html;
}

// Emphasis works on escaped text, in which "<" only ever opens a tag written
// here: no match may hold one, so emphasis never spans an emitted tag. Each
// match is bounded, so a line without closers costs at most a fixed distance
// per opener.
const SPAN = MAX_EMPHASIS - 2;
const EMPHASIS: [marker: string, pattern: RegExp, tag: string][] = [
    ["**", new RegExp(`\\*\\*([^\\s<](?:[^<]{0,${SPAN}}?[^\\s<])?)\\*\\*`, "g"), "strong"],
    ["__", new RegExp(`__([^\\s<](?:[^<]{0,${SPAN}}?[^\\s<])?)__`, "g"), "strong"],
    ["*", new RegExp(`(?<!\\*)\\*([^\\s*<](?:[^<]{0,${SPAN}}?[^\\s*<])?)\\*(?!\\*)`, "g"), "em"],
    ["_", new RegExp(`(?<![\\p{L}\\p{N}_])_([^\\s_<](?:[^<]{0,${SPAN}}?[^\\s_<])?)_(?![\\p{L}\\p{N}_])`, "gu"), "em"],
    ["~~", new RegExp(`~~([^\\s<](?:[^<]{0,${SPAN}}?[^\\s<])?)~~`, "g"), "del"],
];

function renderEmphasis(escaped: string): string {
    let out = escaped;
    for (const [marker, pattern, tag] of EMPHASIS) {
        if (!out.includes(marker)) continue;
        out = out.replace(pattern, `<${tag}>$1</${tag}>`);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Plain text of a line, for the one-line excerpts of the note lists

const ENTITIES: Record<string, string> = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'" };
/** A line no block or inline rule reads otherwise: a letter first (no heading, quote, list,
 *  rule, fence or indent), and none of the inline marks or the characters escaping changes. */
const PLAIN_LINE_RE = /^\p{L}[^`[\]*_~<>&]*$/u;
/** A list's excerpt shows no more than this of a line. */
const EXCERPT_CHARS = 400;

/** A line of a note as its preview reads it: no heading marks, list markers,
 *  quote marks, emphasis or link syntax; "" for a line that shows no text
 *  (a rule, a fence). The preview escapes every character and writes only
 *  fixed tags, so dropping the tags and undoing the escapes leaves the text. */
export function plainLine(line: string): string {
    let cut = line.length > EXCERPT_CHARS ? line.slice(0, EXCERPT_CHARS) : line;
    const last = cut.charCodeAt(cut.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
    // A line that starts with a letter and holds no mark of the syntax reads as it is written:
    // the lists' cards show thousands of such lines, and rendering each costs a dozen strings.
    if (PLAIN_LINE_RE.test(cut)) return cut.replace(/\s+/g, " ").trim();
    if (FENCE_RE.test(cut)) return "";
    return renderBlocks([cut], 0)
        .replace(/<[^>]*>/g, " ")
        .replace(/&(?:amp|lt|gt|quot|#39);/g, (e) => ENTITIES[e])
        .replace(/\s+/g, " ")
        .trim();
}
