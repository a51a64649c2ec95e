// The notes window's formatting commands: pure functions that rewrite the
// text around the selection and say where the selection goes. Everything they
// write is ordinary Markdown any other editor reads: **bold**, _italic_ (an
// underscore, so that italic never takes half of a bold marker for its own),
// backtick code, # headings, "- ", "1. " and "- [ ] " items, "> " quotes and
// fences of three backticks. Offsets are UTF-16 units, as a text area counts.

export interface EditState {
    text: string;
    start: number;
    end: number;
}

export type InlineKind = "bold" | "italic" | "code";
export type PrefixKind = "bullet" | "numbered" | "task" | "quote";

const MARKER: Record<InlineKind, string> = { bold: "**", italic: "_", code: "`" };
const FENCE = "```";

/** Both ends clamped into the text and put in order. */
function clamp(state: EditState): EditState {
    const len = state.text.length;
    const fix = (n: number) => (Number.isFinite(n) ? Math.min(Math.max(0, Math.trunc(n)), len) : len);
    const a = fix(state.start);
    const b = fix(state.end);
    return { text: state.text, start: Math.min(a, b), end: Math.max(a, b) };
}

/** From the start of the line holding `start` to the end of the line holding
 *  the effective end: a selection that ends just after a line break does not
 *  take the following line in. */
export function lineSpan(text: string, start: number, end: number): { from: number; to: number } {
    const effEnd = end > start && text[end - 1] === "\n" ? end - 1 : end;
    const from = text.lastIndexOf("\n", start - 1) + 1;
    const nl = text.indexOf("\n", effEnd);
    return { from, to: nl < 0 ? text.length : nl };
}

export interface LinePrefix {
    /** The list or quote kind, or none. */
    kind: PrefixKind | null;
    /** The leading white space. */
    indent: string;
    /** The list or quote prefix including the indentation; else the indentation. */
    listLength: number;
    /** The heading prefix when there is one, else `listLength`: where a caret stops. */
    length: number;
    /** The heading level (0 without a heading prefix) and its prefix length. */
    level: number;
    headingLength: number;
    bullet?: string;
    number?: number;
    delim?: string;
    checked?: boolean;
}

const TASK_RE = /^([ \t]*)([-*+]) \[([ xX])\] /;
const NUMBERED_RE = /^([ \t]*)(\d{1,9})([.)]) /;
const BULLET_RE = /^([ \t]*)([-*+]) /;
const QUOTE_RE = /^([ \t]*)> ?/;
const HEADING_RE = /^([ \t]{0,3})(#{1,6}) /;
const INDENT_RE = /^[ \t]*/;

/** What a line opens with: task, numbered, bullet and quote are recognised in
 *  that order; a heading prefix is reported beside them. */
export function linePrefix(line: string): LinePrefix {
    const indent = INDENT_RE.exec(line)![0];
    const heading = HEADING_RE.exec(line);
    const level = heading ? heading[2].length : 0;
    const headingLength = heading ? heading[0].length : 0;
    const base = { indent, level, headingLength };
    const withLength = (p: Omit<LinePrefix, "length">): LinePrefix => ({
        ...p,
        length: heading ? headingLength : p.listLength,
    });
    let m = TASK_RE.exec(line);
    if (m) return withLength({ ...base, kind: "task", listLength: m[0].length, bullet: m[2], checked: m[3] !== " " });
    m = NUMBERED_RE.exec(line);
    if (m) return withLength({ ...base, kind: "numbered", listLength: m[0].length, number: Number(m[2]), delim: m[3] });
    m = BULLET_RE.exec(line);
    if (m) return withLength({ ...base, kind: "bullet", listLength: m[0].length, bullet: m[2] });
    m = QUOTE_RE.exec(line);
    if (m) return withLength({ ...base, kind: "quote", listLength: m[0].length });
    return withLength({ ...base, kind: null, listLength: indent.length });
}

const isBlank = (line: string) => /^\s*$/.test(line);

function replaceRange(text: string, from: number, to: number, insert: string): string {
    return text.slice(0, from) + insert + text.slice(to);
}

// ---------------------------------------------------------------------------
// Inline markers and the fence

export function toggleInline(input: EditState, kind: InlineKind): EditState {
    const state = clamp(input);
    const { text, start, end } = state;
    const m = MARKER[kind];
    const sel = text.slice(start, end);

    if (kind === "code" && sel.includes("\n")) return toggleFence(state);

    if (start === end) return toggleAtCaret(text, start, m);

    const onlyMarker = [...sel].every((ch) => m.includes(ch));
    if (sel.length >= 2 * m.length && sel.startsWith(m) && sel.endsWith(m) && !onlyMarker) {
        const inner = sel.slice(m.length, sel.length - m.length);
        return { text: replaceRange(text, start, end, inner), start, end: start + inner.length };
    }

    const before = text.slice(start - m.length, start);
    const after = text.slice(end, end + m.length);
    if (start >= m.length && before === m && after === m) {
        const runs = m.length === 1 && (text[start - 2] === m || text[end + 1] === m);
        if (!runs) {
            const out = text.slice(0, start - m.length) + sel + text.slice(end + m.length);
            return { text: out, start: start - m.length, end: end - m.length };
        }
    }

    const lead = /^\s*/.exec(sel)![0].length;
    if (lead === sel.length) return toggleAtCaret(text, end, m);
    const trail = /\s*$/.exec(sel)![0].length;
    const a = start + lead;
    const b = end - trail;
    const core = text.slice(a, b);
    return { text: replaceRange(text, a, b, m + core + m), start: a + m.length, end: a + m.length + core.length };
}

function toggleAtCaret(text: string, at: number, m: string): EditState {
    if (at >= m.length && text.slice(at - m.length, at) === m && text.slice(at, at + m.length) === m) {
        return { text: replaceRange(text, at - m.length, at + m.length, ""), start: at - m.length, end: at - m.length };
    }
    return { text: replaceRange(text, at, at, m + m), start: at + m.length, end: at + m.length };
}

function toggleFence(state: EditState): EditState {
    const { text } = state;
    const { from, to } = lineSpan(text, state.start, state.end);
    const span = text.slice(from, to);
    const lines = span.split("\n");
    const last = lines[lines.length - 1];
    if (lines.length >= 2 && lines[0].startsWith(FENCE) && /^```\s*$/.test(last)) {
        const inner = lines.slice(1, -1).join("\n");
        // Two fence lines with nothing between: the line break between them goes too.
        return { text: replaceRange(text, from, to, inner), start: from, end: from + inner.length };
    }
    const wrapped = FENCE + "\n" + span + "\n" + FENCE;
    const at = from + FENCE.length + 1;
    return { text: replaceRange(text, from, to, wrapped), start: at, end: at + span.length };
}

// ---------------------------------------------------------------------------
// Line commands

/** The caret and selection rule shared by the line commands. */
function afterLineCommand(
    state: EditState,
    from: number,
    oldFirst: string,
    newFirst: string,
    newSpanLength: number,
    text: string,
): EditState {
    if (state.start !== state.end) return { text, start: from, end: from + newSpanLength };
    const col = state.start - from;
    const oldPrefix = linePrefix(oldFirst).length;
    const newPrefix = linePrefix(newFirst).length;
    let caret: number;
    if (col < oldPrefix) caret = from + newPrefix;
    else caret = Math.max(state.start + (newFirst.length - oldFirst.length), from + newPrefix);
    return { text, start: caret, end: caret };
}

function rewriteLines(input: EditState, rewrite: (lines: string[]) => string[]): EditState {
    const state = clamp(input);
    const { from, to } = lineSpan(state.text, state.start, state.end);
    const lines = state.text.slice(from, to).split("\n");
    const out = rewrite(lines);
    const span = out.join("\n");
    const text = replaceRange(state.text, from, to, span);
    return afterLineCommand(state, from, lines[0], out[0], span.length, text);
}

const LIST_MARKER: Record<Exclude<PrefixKind, "quote">, (n: number) => string> = {
    bullet: () => "- ",
    numbered: (n) => `${n}. `,
    task: () => "- [ ] ",
};

export function toggleLinePrefix(input: EditState, kind: PrefixKind): EditState {
    return rewriteLines(input, (lines) => {
        const allBlank = lines.every(isBlank);
        const isTarget = (line: string) => allBlank || !isBlank(line);
        const has = (line: string) => (kind === "quote" ? QUOTE_RE.test(line) : linePrefix(line).kind === kind);
        const remove = lines.filter(isTarget).every(has);
        let n = 0;
        return lines.map((line) => {
            if (!isTarget(line)) return line;
            const p = linePrefix(line);
            if (kind === "quote") {
                if (remove) return line.replace(QUOTE_RE, "$1");
                return p.indent + "> " + line.slice(p.indent.length);
            }
            const isList = p.kind === "bullet" || p.kind === "numbered" || p.kind === "task";
            const content = line.slice(isList ? p.listLength : p.indent.length);
            if (remove) return p.indent + content;
            n += 1;
            return p.indent + LIST_MARKER[kind](n) + content;
        });
    });
}

export function cycleHeading(input: EditState): EditState {
    return rewriteLines(input, (lines) => {
        const level = linePrefix(lines[0]).level;
        const next = level === 0 ? 1 : level === 1 ? 2 : level === 2 ? 3 : 0;
        const head = next > 0 ? "#".repeat(next) + " " : "";
        return lines.map((line) => {
            if (lines.length > 1 && isBlank(line)) return line;
            const p = linePrefix(line);
            const rest = line.slice(p.level > 0 ? p.headingLength : p.indent.length);
            return head + rest;
        });
    });
}

// ---------------------------------------------------------------------------
// Enter in a list

/** The new state for Enter, or null when the text area should insert an
 *  ordinary line break. */
export function continueList(input: EditState): EditState | null {
    const state = clamp(input);
    const { text, start, end } = state;
    if (start !== end) return null;
    const lineStart = text.lastIndexOf("\n", start - 1) + 1;
    const nl = text.indexOf("\n", start);
    const lineEnd = nl < 0 ? text.length : nl;
    const line = text.slice(lineStart, lineEnd);
    const p = linePrefix(line);
    if (p.kind === null) return null;
    if (start - lineStart < p.listLength) return null;
    if (isBlank(line.slice(p.listLength))) {
        return { text: replaceRange(text, lineStart, lineEnd, ""), start: lineStart, end: lineStart };
    }
    let marker: string;
    switch (p.kind) {
        case "numbered":
            marker = `${p.number! + 1}${p.delim} `;
            break;
        case "task":
            marker = `${p.bullet} [ ] `;
            break;
        case "bullet":
            marker = `${p.bullet} `;
            break;
        case "quote":
            marker = "> ";
            break;
    }
    const insert = "\n" + p.indent + marker;
    let out = replaceRange(text, start, start, insert);
    const caret = start + insert.length;
    if (p.kind === "numbered") out = renumberFrom(out, caret, p.indent, p.number! + 2);
    return { text: out, start: caret, end: caret };
}

/** Renumbers the numbered items that follow the line holding `from` at the
 *  same indentation, stepping over deeper lines; only digits change. */
export function renumberFrom(text: string, from: number, indent: string, next: number): string {
    const nl = text.indexOf("\n", from);
    if (nl < 0) return text;
    const head = text.slice(0, nl + 1);
    const lines = text.slice(nl + 1).split("\n");
    let n = next;
    for (let i = 0; i < lines.length; i += 1) {
        const line = lines[i];
        const m = NUMBERED_RE.exec(line);
        if (m && m[1] === indent) {
            lines[i] = m[1] + String(n) + line.slice(m[1].length + m[2].length);
            n += 1;
            continue;
        }
        if (!isBlank(line) && INDENT_RE.exec(line)![0].length > indent.length) continue;
        break;
    }
    return head + lines.join("\n");
}

/** The one replacement that turns `before` into `after`: the common prefix,
 *  then the common suffix of what remains. */
export function diffEdit(before: string, after: string): { from: number; to: number; insert: string } {
    const max = Math.min(before.length, after.length);
    let p = 0;
    while (p < max && before.charCodeAt(p) === after.charCodeAt(p)) p += 1;
    let s = 0;
    while (
        s < max - p &&
        before.charCodeAt(before.length - 1 - s) === after.charCodeAt(after.length - 1 - s)
    ) {
        s += 1;
    }
    return { from: p, to: before.length - s, insert: after.slice(p, after.length - s) };
}
