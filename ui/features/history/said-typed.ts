// What the speech model heard beside what was typed after Cleanup: a token
// comparison, the reasons a row recorded for its changes, and the chip and
// panel that show them. The heard text is more private than the typed text;
// it lives only in the page's own map and is never logged.

import type { FixSummary, HeardView, HistoryEntry } from "../../bridge/history-entry.js";
import { icon } from "./icons.js";

export const CHANGE_LINES_SHOWN = 6;
export const MAX_EDITS = 2000;
export const HEARD_BODY_CLASS = "said-typed-heard";

export interface Heard {
    heard: string;
    fillers: string[];
    backtracks: string[];
}

export interface Mark {
    kind: "dictionary" | "snippet";
    start: number;
    end: number;
    pair: number;
    /** The rule's words: a dictionary rule's `from`, a snippet's trigger. */
    from: string;
    /** Index among the row's marks of its kind. */
    index: number;
}

export type Why = { kind: "mark"; mark: Mark } | { kind: "tidied" } | { kind: "none" };
const NONE: Why = { kind: "none" };
const TIDIED: Why = { kind: "tidied" };

export type Segment =
    | { kind: "same"; text: string }
    | { kind: "gone"; heard: string; why: Why }
    | { kind: "added"; typed: string; why: Why }
    | { kind: "changed"; heard: string; typed: string; why: Why };

export interface ChangeLine {
    heard: string;
    typed: string;
    why: Why;
    count: number;
}

export function heardById(list: unknown): Map<string, Heard> {
    const out = new Map<string, Heard>();
    if (!Array.isArray(list)) return out;
    for (const item of list as Array<Partial<HeardView>>) {
        if (item === null || typeof item !== "object") continue;
        if (typeof item.id !== "string" || typeof item.heard !== "string") continue;
        const words = (v: unknown): string[] => (Array.isArray(v) ? v.filter((w): w is string => typeof w === "string") : []);
        out.set(item.id, { heard: item.heard, fillers: words(item.fillers), backtracks: words(item.backtracks) });
    }
    return out;
}

/** The row's dictionary and snippet marks with the rule words behind them. */
export function marksOf(fixes: FixSummary | undefined): Mark[] {
    const out: Mark[] = [];
    if (fixes === undefined || fixes === null) return out;
    (fixes.marks ?? []).forEach((m, index) => {
        const rule = fixes.corrections?.[m.pair];
        if (rule !== undefined) out.push({ kind: "dictionary", start: m.start, end: m.end, pair: m.pair, from: rule.from, index });
    });
    (fixes.snippet_marks ?? []).forEach((m, index) => {
        const fired = fixes.snippets_fired?.[m.pair];
        if (fired !== undefined) out.push({ kind: "snippet", start: m.start, end: m.end, pair: m.pair, from: fired.trigger, index });
    });
    return out;
}

// ---- tokens and the edit script ---------------------------------------------

const TOKEN = /\s+|[\p{L}\p{N}\p{M}]+(?:['’-][\p{L}\p{N}\p{M}]+)*|[\s\S]/uy;

/** Where the text's tokens start, and its length last: token i is text[at[i], at[i + 1]). The tokens
 *  cover the text end to end, so each is found right where the last one ended. */
function tokenBounds(text: string): number[] {
    const at = [0];
    TOKEN.lastIndex = 0;
    while (TOKEN.lastIndex < text.length && TOKEN.test(text)) at.push(TOKEN.lastIndex);
    return at;
}

/** Whether a[as, ae) and b[bs, be) are the same characters. */
function sameText(a: string, as: number, ae: number, b: string, bs: number, be: number): boolean {
    if (ae - as !== be - bs) return false;
    for (let i = 0; i < ae - as; i += 1) if (a.charCodeAt(as + i) !== b.charCodeAt(bs + i)) return false;
    return true;
}

const isSpace = (t: string): boolean => /^\s+$/.test(t);

/** What `\s` matches, for one UTF-16 unit: white space and line ends. */
function isSpaceUnit(c: number): boolean {
    if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
    if (c < 160) return false;
    return (
        c === 160 || c === 5760 || (c >= 8192 && c <= 8202) || c === 8232 || c === 8233 || c === 8239 || c === 8287 ||
        c === 12288 || c === 65279
    );
}

// The comparison runs for every row drawn that kept what was heard, so on a scroll it works on places
// in the two texts and cuts the words out only for what it hands back: each token, edit and run made
// as a string or an object of its own was garbage the collector had to clear between frames.

const EQ = 0;
const DEL = 1;
const INS = 2;

// The edit script's working rows, kept from one row's comparison to the next; a trace past a few
// thousand places (a long dictation far from what was heard) is not kept.
const TRACE_KEPT = 4096;
let frontierRoom = new Int32Array(0);
let traceRoom = new Int32Array(256);

/** Myers' shortest edit script over both lists reversed, mapped back, so that
 *  matches fall as late as possible; null past the edit bound. The edits come in
 *  reading order as fours: EQ, DEL or INS, the first token on each side (for the side an edit
 *  takes nothing from, the token it comes before), and how many tokens: a run of matches is one. */
function editScript(heardText: string, typed: string, ta: readonly number[], tb: readonly number[]): number[] | null {
    const N = ta.length - 1;
    const M = tb.length - 1;
    // One key per token: white space compared exactly, words blind to case. Most tokens that match
    // are the same string, so the keys are made only once two tokens are not.
    const key = (t: string): string => (isSpace(t) ? " " + t : t.toLowerCase());
    let ka: string[] | null = null;
    let kb: string[] | null = null;
    const same = (x: number, y: number): boolean => {
        const a = N - 1 - x;
        const b = M - 1 - y;
        if (sameText(heardText, ta[a], ta[a + 1], typed, tb[b], tb[b + 1])) return true;
        if (ka === null || kb === null) {
            const keys = (text: string, at: readonly number[]): string[] => {
                const out: string[] = [];
                for (let i = 0; i + 1 < at.length; i += 1) out.push(key(text.slice(at[i], at[i + 1])));
                return out;
            };
            ka = keys(heardText, ta);
            kb = keys(typed, tb);
        }
        return ka[a] === kb[b];
    };
    const maxD = Math.min(N + M, MAX_EDITS);
    const offset = maxD + 1;
    if (frontierRoom.length < 2 * offset + 1) frontierRoom = new Int32Array(2 * offset + 1);
    const v = frontierRoom;
    v.fill(0, 0, 2 * offset + 1);
    // Every frontier kept end to end: frontier d holds diagonals -d-1..d+1 and starts at d(d+2).
    let trace = traceRoom;
    let found = -1;
    for (let d = 0; d <= maxD && found < 0; d += 1) {
        const at = d * (d + 2);
        const need = at + 2 * d + 3;
        if (need > trace.length) {
            const grown = new Int32Array(Math.max(need, 2 * trace.length));
            grown.set(trace);
            trace = grown;
        }
        for (let i = 0; i < 2 * d + 3; i += 1) trace[at + i] = v[offset - d - 1 + i];
        for (let k = -d; k <= d; k += 2) {
            let x: number;
            if (k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1])) x = v[offset + k + 1];
            else x = v[offset + k - 1] + 1;
            let y = x - k;
            while (x < N && y < M && same(x, y)) {
                x += 1;
                y += 1;
            }
            v[offset + k] = x;
            if (x >= N && y >= M) {
                found = d;
                break;
            }
        }
    }
    if (trace.length <= TRACE_KEPT) traceRoom = trace;
    if (found < 0) return null;
    // Walk back through the frontiers.
    const ops: number[] = [];
    let x = N;
    let y = M;
    for (let d = found; d >= 0; d -= 1) {
        const base = d * (d + 2) + d + 1;
        const k = x - y;
        const prevK = k === -d || (k !== d && trace[base + k - 1] < trace[base + k + 1]) ? k + 1 : k - 1;
        const prevX = trace[base + prevK];
        const prevY = prevX - prevK;
        const snake = Math.min(x - prevX, y - prevY);
        if (snake > 0) {
            x -= snake;
            y -= snake;
            ops.push(EQ, N - x - snake, M - y - snake, snake);
        }
        if (d === 0) break;
        if (prevK === k + 1) ops.push(INS, N - prevX, M - 1 - prevY, 1);
        else ops.push(DEL, N - 1 - prevX, M - prevY, 1);
        x = prevX;
        y = prevY;
    }
    return ops;
}

// ---- runs -------------------------------------------------------------------

/** A stretch of the comparison as places in the two texts: heard [hs, he), typed [ts, te). The
 *  runs follow each other without a gap on both sides. */
interface Run {
    kind: "eq" | "case" | "chg";
    hs: number;
    he: number;
    ts: number;
    te: number;
    /** The mark a change sits under, once known. */
    mark: Mark | null;
}

function runsOf(heardText: string, typed: string, ta: readonly number[], tb: readonly number[], ops: readonly number[]): Run[] {
    const runs: Run[] = [];
    for (let i = 0; i < ops.length; i += 4) {
        const op = ops[i];
        for (let j = 0; j < ops[i + 3]; j += 1) {
            const a = ops[i + 1] + j;
            const b = ops[i + 2] + j;
            // The token's place on each side; an edit that takes nothing from a side sits where that
            // side has got to.
            const hs = ta[a];
            const he = op === INS ? hs : ta[a + 1];
            const ts = tb[b];
            const te = op === DEL ? ts : tb[b + 1];
            const kind = op !== EQ ? "chg" : sameText(heardText, hs, he, typed, ts, te) ? "eq" : "case";
            const last = runs[runs.length - 1];
            if (last !== undefined && last.kind === kind && kind !== "case") {
                last.he = he;
                last.te = te;
            } else runs.push({ kind, hs, he, ts, te, mark: null });
        }
    }
    return runs;
}

const isRewrite = (r: Run): boolean => r.he > r.hs && r.te > r.ts;

/** Whether text[s, e) is white space and not empty, as `isSpace` of it. */
function spaceOnly(text: string, s: number, e: number): boolean {
    if (e <= s) return false;
    for (let i = s; i < e; i += 1) if (!isSpaceUnit(text.charCodeAt(i))) return false;
    return true;
}

function foldSpaces(heardText: string, typed: string, runs: Run[]): Run[] {
    const out: Run[] = [];
    for (let i = 0; i < runs.length; i += 1) {
        const r = runs[i];
        const prev = out[out.length - 1];
        const next = runs[i + 1];
        if (
            r.kind === "eq" && spaceOnly(heardText, r.hs, r.he) && prev?.kind === "chg" && next?.kind === "chg" &&
            !(isRewrite(prev) && isRewrite(next))
        ) {
            prev.he = next.he;
            prev.te = next.te;
            i += 1;
            continue;
        }
        if (r.kind === "chg" && prev?.kind === "chg") {
            prev.he = r.he;
            prev.te = r.te;
            continue;
        }
        out.push(r);
    }
    // A rewrite hands its shared leading and trailing white space back to the text around it.
    const given: Run[] = [];
    for (const r of out) {
        if (r.kind !== "chg" || !isRewrite(r)) {
            given.push(r);
            continue;
        }
        const hl = r.he - r.hs;
        const tl = r.te - r.ts;
        let lead = 0;
        while (lead < hl && lead < tl && heardText.charCodeAt(r.hs + lead) === typed.charCodeAt(r.ts + lead) && isSpaceUnit(heardText.charCodeAt(r.hs + lead))) lead += 1;
        let trail = 0;
        while (
            trail < hl - lead && trail < tl - lead &&
            heardText.charCodeAt(r.he - 1 - trail) === typed.charCodeAt(r.te - 1 - trail) && isSpaceUnit(heardText.charCodeAt(r.he - 1 - trail))
        ) trail += 1;
        if (lead === 0 && trail === 0) {
            given.push(r);
            continue;
        }
        if (lead > 0) given.push({ kind: "eq", hs: r.hs, he: r.hs + lead, ts: r.ts, te: r.ts + lead, mark: null });
        given.push({ kind: "chg", hs: r.hs + lead, he: r.he - trail, ts: r.ts + lead, te: r.te - trail, mark: null });
        if (trail > 0) given.push({ kind: "eq", hs: r.he - trail, he: r.he, ts: r.te - trail, te: r.te, mark: null });
    }
    return given;
}

// ---- reasons ----------------------------------------------------------------

export function normalise(text: string): string {
    return text.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, " ").trim();
}

const WORDISH = /[\p{L}\p{N}\p{M}]/u;

/** Case-blind whole-word search; -1 when lower-casing changes a length. */
export function wholeWordAt(text: string, words: string): number {
    if (words === "") return -1;
    const lt = text.toLowerCase();
    const lw = words.toLowerCase();
    if (lt.length !== text.length || lw.length !== words.length) return -1;
    let at = lt.indexOf(lw);
    while (at >= 0) {
        const before = at > 0 ? text[at - 1] : "";
        const after = at + lw.length < text.length ? text[at + lw.length] : "";
        if (!WORDISH.test(before) && !WORDISH.test(after)) return at;
        at = lt.indexOf(lw, at + 1);
    }
    return -1;
}

function removeWholeWords(text: string, words: string): string {
    if (words === "") return text;
    return (" " + text + " ").split(" " + words + " ").join(" ").replace(/\s+/g, " ").trim();
}

export function tidiedWhy(words: string, heard: Pick<Heard, "fillers" | "backtracks">): Why {
    const n = normalise(words);
    if (n === "") return NONE;
    if (heard.fillers.length > 0) {
        let rest = n;
        const entries = heard.fillers.map(normalise).filter((e) => e !== "").sort((a, b) => b.length - a.length);
        for (const entry of entries) {
            let before: string;
            do {
                before = rest;
                rest = removeWholeWords(rest, entry);
            } while (rest !== before);
        }
        if (rest === "") return TIDIED;
    }
    for (const phrase of heard.backtracks.map(normalise)) {
        if (phrase !== "" && (n === phrase || n.endsWith(" " + phrase))) return TIDIED;
    }
    return NONE;
}

function markUnder(marks: readonly Mark[], start: number, end: number): Mark | null {
    let touching: Mark | null = null;
    for (const m of marks) {
        if (!(m.start < end && m.end > start)) continue;
        if (touching !== null) return null;
        touching = m;
    }
    return touching !== null && touching.start <= start && touching.end >= end ? touching : null;
}

function sameMark(a: Mark | null, b: Mark | null): boolean {
    return a !== null && b !== null && a.kind === b.kind && a.index === b.index;
}

/** The comparison of one row's heard and typed words, in reading order. */
export function compare(heardText: string, typed: string, fixes: FixSummary | undefined, heard: Pick<Heard, "fillers" | "backtracks">): Segment[] {
    const ta = tokenBounds(heardText);
    const tb = tokenBounds(typed);
    const ops = editScript(heardText, typed, ta, tb);
    if (ops === null) return [{ kind: "changed", heard: heardText, typed, why: NONE }];
    const runs = foldSpaces(heardText, typed, runsOf(heardText, typed, ta, tb, ops));
    const marks = marksOf(fixes);

    // The mark each change sits under, by its place in the typed text.
    if (marks.length > 0) for (const r of runs) if (r.kind !== "eq" && r.te > r.ts) r.mark = markUnder(marks, r.ts, r.te);
    // A snippet that wrote all of it: two rewrites apart by white space under one mark are one change.
    const joined: Run[] = [];
    for (let i = 0; i < runs.length; i += 1) {
        const r = runs[i];
        const prev = joined[joined.length - 1];
        const next = runs[i + 1];
        if (
            r.kind === "eq" && spaceOnly(heardText, r.hs, r.he) && prev !== undefined && next !== undefined && prev.kind !== "eq" && next.kind !== "eq" &&
            isRewrite(prev) && isRewrite(next) && sameMark(prev.mark, next.mark)
        ) {
            prev.kind = "chg";
            prev.he = next.he;
            prev.te = next.te;
            i += 1;
            continue;
        }
        joined.push(r);
    }

    const out: Segment[] = [];
    const same = (text: string): void => {
        const last = out[out.length - 1];
        if (last?.kind === "same") last.text += text;
        else out.push({ kind: "same", text });
    };
    for (const run of joined) {
        if (run.kind === "eq") {
            same(typed.slice(run.ts, run.te));
            continue;
        }
        const said = heardText.slice(run.hs, run.he);
        const wrote = typed.slice(run.ts, run.te);
        const mark = run.mark;
        if (wrote === "") {
            out.push({ kind: "gone", heard: said, why: tidiedWhy(said, heard) });
            continue;
        }
        if (said === "") {
            out.push({ kind: "added", typed: wrote, why: NONE });
            continue;
        }
        if (mark === null) {
            out.push({ kind: "changed", heard: said, typed: wrote, why: NONE });
            continue;
        }
        const why: Why = { kind: "mark", mark };
        if (normalise(said) === normalise(mark.from)) {
            out.push({ kind: "changed", heard: said, typed: wrote, why });
            continue;
        }
        const at = wholeWordAt(said, mark.from);
        if (at < 0) {
            out.push({ kind: "changed", heard: said, typed: wrote, why: NONE });
            continue;
        }
        const before = said.slice(0, at);
        const beforeWords = before.replace(/\s+$/, "");
        let match = said.slice(at, at + mark.from.length);
        let tail = said.slice(at + mark.from.length);
        if (normalise(tail) === "") {
            match += tail;
            tail = "";
        }
        if (beforeWords !== "") out.push({ kind: "gone", heard: beforeWords, why: tidiedWhy(beforeWords, heard) });
        if (before.length > beforeWords.length) same(before.slice(beforeWords.length));
        out.push({ kind: "changed", heard: match, typed: wrote, why });
        if (tail !== "") out.push({ kind: "gone", heard: tail, why: tidiedWhy(tail, heard) });
    }
    return out;
}

export function changesIn(segments: readonly Segment[]): number {
    let n = 0;
    for (const s of segments) if (s.kind !== "same") n += 1;
    return n;
}

function whyKey(why: Why): string {
    return why.kind === "mark" ? `mark:${why.mark.kind}:${why.mark.pair}` : why.kind;
}

function sides(s: Segment): { heard: string; typed: string } {
    if (s.kind === "same") return { heard: s.text, typed: s.text };
    if (s.kind === "gone") return { heard: s.heard, typed: "" };
    if (s.kind === "added") return { heard: "", typed: s.typed };
    return { heard: s.heard, typed: s.typed };
}

export function changeLines(segments: readonly Segment[]): ChangeLine[] {
    const lines: ChangeLine[] = [];
    const byKey = new Map<string, ChangeLine>();
    for (const s of segments) {
        if (s.kind === "same") continue;
        const { heard, typed } = sides(s);
        const key = JSON.stringify([heard, typed, whyKey(s.why)]);
        const known = byKey.get(key);
        if (known !== undefined) known.count += 1;
        else {
            const line = { heard, typed, why: s.why, count: 1 };
            byKey.set(key, line);
            lines.push(line);
        }
    }
    return lines;
}

/** The heard side and the typed side rebuilt from the segments. */
export function rebuild(segments: readonly Segment[]): { heard: string; typed: string } {
    let heard = "";
    let typed = "";
    for (const s of segments) {
        const side = sides(s);
        heard += side.heard;
        typed += side.typed;
    }
    return { heard, typed };
}

export function shownSide(text: string): string {
    if (text === "") return "";
    const shown = text.replace(/\n[ \t]*\n/g, " ¶ ").replace(/\n/g, " ↵ ").trim();
    return shown === "" ? "(space)" : shown;
}

export function changesLabel(n: number): string {
    return n === 1 ? "1 change" : `${n} changes`;
}

export function typedHeading(heldBack: boolean): string {
    return heldBack ? "After Cleanup" : "What was typed";
}

export function panelHeading(inGroup: boolean): string {
    return inGroup ? "This part: what you said, and what was typed" : "What you said, and what was typed";
}

export function whyLabel(why: Why): string | null {
    if (why.kind === "tidied") return "Tidied away";
    if (why.kind === "mark") return why.mark.kind === "dictionary" ? "Your dictionary" : `Your snippet "${why.mark.from}"`;
    return null;
}

export function whyAction(why: Why): string | null {
    if (why.kind !== "mark") return null;
    return why.mark.kind === "dictionary" ? "Open rule" : "Open snippet";
}

// ---- the memo -----------------------------------------------------------------

/** What a row's comparison was made from: the two texts themselves (the row and the heard words
 *  hold them anyway) and the rest as a short key, so telling whether a row changed takes no copy
 *  of its texts. */
interface Compared {
    text: string;
    heard: string;
    rest: string;
    result: Segment[] | null;
}

const memo = new Map<string, Compared>();

type ComparedRow = Pick<HistoryEntry, "id" | "type" | "text" | "fixes" | "unheard">;

export function rowComparison(row: ComparedRow, heard: Heard | null | undefined): Segment[] | null {
    if (row.type !== "transcription" || row.unheard === true) return null;
    if (heard === null || heard === undefined || heard.heard.trim() === "") return null;
    const rest = JSON.stringify([heard.fillers, heard.backtracks, row.fixes ?? null]);
    const known = memo.get(row.id);
    if (known !== undefined && known.text === row.text && known.heard === heard.heard && known.rest === rest) return known.result;
    const segments = compare(heard.heard, row.text, row.fixes, heard);
    const result = changesIn(segments) === 0 ? null : segments;
    memo.set(row.id, { text: row.text, heard: heard.heard, rest, result });
    return result;
}

export function pruneComparisons(liveIds: ReadonlySet<string>): void {
    for (const id of [...memo.keys()]) if (!liveIds.has(id)) memo.delete(id);
}

/** Lets go of a row's comparison once the row leaves History's window: what is kept follows what is drawn. */
export function forgetComparison(id: string): void {
    memo.delete(id);
}

export function comparisonsHeld(): number {
    return memo.size;
}

// ---- painting -----------------------------------------------------------------

export function renderChangesChip(
    doc: Document,
    changes: number,
    open: boolean,
    selecting: boolean,
    toggle: () => void,
): HTMLButtonElement {
    const chip = doc.createElement("button");
    chip.type = "button";
    chip.title = "See what you said next to what was typed";
    paintChangesChip(chip, changes, open, selecting);
    chip.addEventListener("click", (event) => {
        event.stopPropagation();
        toggle();
    });
    return chip;
}

/** The chip's words and state, painted again when a row's element shows another row. */
export function paintChangesChip(chip: HTMLButtonElement, changes: number, open: boolean, selecting: boolean): void {
    const shownOpen = open && !selecting;
    chip.className = selecting ? "changes-chip is-off" : "changes-chip";
    chip.disabled = selecting;
    const words = `${changesLabel(changes)} ${shownOpen ? "▸" : "▹"}`;
    if (chip.textContent !== words) chip.textContent = words;
    chip.setAttribute("aria-expanded", shownOpen ? "true" : "false");
}

export interface PanelHooks {
    time: string;
    inGroup: boolean;
    heldBack: boolean;
    showAll: boolean;
    close(): void;
    copyHeard(button: HTMLButtonElement): void;
    copyTyped(button: HTMLButtonElement): void;
    /** Opens the rule or snippet behind a change; without it the line offers no link. */
    openWhy?: (why: Why) => void;
    showMore(): void;
}

export function renderSaidTypedPanel(
    doc: Document,
    row: Pick<HistoryEntry, "id" | "text">,
    segments: readonly Segment[],
    hooks: PanelHooks,
): HTMLElement {
    const el = (tag: string, cls?: string, text?: string): HTMLElement => {
        const node = doc.createElement(tag);
        if (cls !== undefined) node.className = cls;
        if (text !== undefined) node.textContent = text;
        return node;
    };
    const button = (cls: string, text: string, run: (b: HTMLButtonElement) => void): HTMLButtonElement => {
        const b = doc.createElement("button");
        b.type = "button";
        b.className = cls;
        b.textContent = text;
        b.addEventListener("click", () => run(b));
        return b;
    };
    const panel = el("div", "said-typed-detail");
    const head = el("div", "said-typed-head");
    const titles = el("div", "said-typed-titles");
    titles.append(el("h3", "said-typed-heading", panelHeading(hooks.inGroup)), el("p", "said-typed-sub", `${hooks.time} · ${changesLabel(changesIn(segments))}`));
    const close = button("btn btn-ghost said-typed-close", "Close", () => hooks.close());
    close.prepend(icon(doc, "close"));
    head.append(titles, close);
    panel.appendChild(head);

    const typedTitle = typedHeading(hooks.heldBack);
    const columns = el("div", "said-typed-columns");
    const heardCol = el("div", "said-typed-col");
    const heardHead = el("div", "said-typed-col-head");
    heardHead.append(el("h4", undefined, "What you said"), button("btn btn-quiet said-typed-copy", "Copy what you said", hooks.copyHeard));
    const heardBody = el("p", `said-typed-body ${HEARD_BODY_CLASS}`);
    heardBody.dataset.entryId = row.id;
    const typedCol = el("div", "said-typed-col");
    const typedHead = el("div", "said-typed-col-head");
    typedHead.append(
        el("h4", undefined, typedTitle),
        button("btn btn-quiet said-typed-copy", typedTitle === "After Cleanup" ? "Copy the text after Cleanup" : "Copy what was typed", hooks.copyTyped),
    );
    const typedBody = el("p", "said-typed-body said-typed-typed");
    typedBody.dataset.entryId = row.id;
    for (const s of segments) {
        if (s.kind === "same") {
            heardBody.append(s.text);
            typedBody.append(s.text);
        } else if (s.kind === "gone") heardBody.append(el("s", "said-gone", s.heard));
        else if (s.kind === "added") typedBody.append(el("mark", "typed-new", s.typed));
        else {
            heardBody.append(el("span", "said-changed", s.heard));
            typedBody.append(el("mark", "typed-new", s.typed));
        }
    }
    heardCol.append(heardHead, heardBody);
    typedCol.append(typedHead, typedBody);
    columns.append(heardCol, typedCol);
    panel.appendChild(columns);

    const lines = changeLines(segments);
    const list = el("ul", "changes");
    const shown = hooks.showAll ? lines : lines.slice(0, CHANGE_LINES_SHOWN);
    for (const line of shown) {
        const li = el("li");
        const from = shownSide(line.heard);
        const to = shownSide(line.typed);
        if (from !== "") li.append(el("span", "from", from));
        if (from !== "" && to !== "") li.append(" → ");
        if (to !== "") li.append(el("span", "to", to));
        if (line.count > 1) li.append(` ×${line.count}`);
        const label = whyLabel(line.why);
        if (label !== null) li.append(` · ${label}`);
        const action = whyAction(line.why);
        const open = hooks.openWhy;
        if (action !== null && open !== undefined) li.append(" ", button("linklike", action, () => open(line.why)));
        list.appendChild(li);
    }
    if (shown.length < lines.length) {
        const li = el("li", "changes-more");
        li.append(button("linklike", `Show ${lines.length - shown.length} more`, () => hooks.showMore()));
        list.appendChild(li);
    }
    panel.appendChild(list);
    return panel;
}
