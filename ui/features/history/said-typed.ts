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

const TOKEN = /\s+|[\p{L}\p{N}\p{M}]+(?:['’-][\p{L}\p{N}\p{M}]+)*|[\s\S]/gu;

export function tokens(text: string): string[] {
    return text.match(TOKEN) ?? [];
}

const isSpace = (t: string): boolean => /^\s+$/.test(t);

type Op = { kind: "eq"; a: number; b: number } | { kind: "del"; a: number } | { kind: "ins"; b: number };

/** Myers' shortest edit script over both lists reversed, mapped back, so that
 *  matches fall as late as possible; null past the edit bound. */
function editScript(A: readonly string[], B: readonly string[]): Op[] | null {
    const N = A.length;
    const M = B.length;
    // One key per token: white space compared exactly, words blind to case.
    const key = (t: string): string => (isSpace(t) ? " " + t : t.toLowerCase());
    const ka = A.map(key).reverse();
    const kb = B.map(key).reverse();
    const maxD = Math.min(N + M, MAX_EDITS);
    const offset = maxD + 1;
    const v = new Int32Array(2 * offset + 1);
    const trace: Int32Array[] = [];
    let found = -1;
    for (let d = 0; d <= maxD && found < 0; d += 1) {
        trace.push(v.slice(offset - d - 1, offset + d + 2));
        for (let k = -d; k <= d; k += 2) {
            let x: number;
            if (k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1])) x = v[offset + k + 1];
            else x = v[offset + k - 1] + 1;
            let y = x - k;
            while (x < N && y < M && ka[x] === kb[y]) {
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
    if (found < 0) return null;
    // Walk back through the frontiers; each kept frontier d holds diagonals -d-1..d+1.
    const ops: Op[] = [];
    let x = N;
    let y = M;
    for (let d = found; d >= 0; d -= 1) {
        const frontier = trace[d];
        const at = (k: number): number => frontier[k + d + 1];
        const k = x - y;
        const prevK = k === -d || (k !== d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
        const prevX = at(prevK);
        const prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            x -= 1;
            y -= 1;
            ops.push({ kind: "eq", a: N - 1 - x, b: M - 1 - y });
        }
        if (d === 0) break;
        if (prevK === k + 1) ops.push({ kind: "ins", b: M - 1 - prevY });
        else ops.push({ kind: "del", a: N - 1 - prevX });
        x = prevX;
        y = prevY;
    }
    return ops;
}

// ---- runs -------------------------------------------------------------------

interface Run {
    kind: "eq" | "case" | "chg";
    heard: string;
    typed: string;
}

function runsOf(A: readonly string[], B: readonly string[], ops: readonly Op[]): Run[] {
    const runs: Run[] = [];
    for (const op of ops) {
        let run: Run;
        if (op.kind === "eq") run = A[op.a] === B[op.b] ? { kind: "eq", heard: A[op.a], typed: B[op.b] } : { kind: "case", heard: A[op.a], typed: B[op.b] };
        else if (op.kind === "del") run = { kind: "chg", heard: A[op.a], typed: "" };
        else run = { kind: "chg", heard: "", typed: B[op.b] };
        const last = runs[runs.length - 1];
        if (last !== undefined && last.kind === run.kind && run.kind !== "case") {
            last.heard += run.heard;
            last.typed += run.typed;
        } else runs.push(run);
    }
    return runs;
}

const isRewrite = (r: Run): boolean => r.heard !== "" && r.typed !== "";

function foldSpaces(runs: Run[]): Run[] {
    const out: Run[] = [];
    for (let i = 0; i < runs.length; i += 1) {
        const r = runs[i];
        const prev = out[out.length - 1];
        const next = runs[i + 1];
        if (
            r.kind === "eq" && isSpace(r.heard) && prev?.kind === "chg" && next?.kind === "chg" &&
            !(isRewrite(prev) && isRewrite(next))
        ) {
            prev.heard += r.heard + next.heard;
            prev.typed += r.typed + next.typed;
            i += 1;
            continue;
        }
        if (r.kind === "chg" && prev?.kind === "chg") {
            prev.heard += r.heard;
            prev.typed += r.typed;
            continue;
        }
        out.push({ ...r });
    }
    // A rewrite hands its shared leading and trailing white space back to the text around it.
    const given: Run[] = [];
    for (const r of out) {
        if (r.kind !== "chg" || !isRewrite(r)) {
            given.push(r);
            continue;
        }
        let lead = 0;
        while (lead < r.heard.length && lead < r.typed.length && r.heard[lead] === r.typed[lead] && /\s/.test(r.heard[lead])) lead += 1;
        let trail = 0;
        while (
            trail < r.heard.length - lead && trail < r.typed.length - lead &&
            r.heard[r.heard.length - 1 - trail] === r.typed[r.typed.length - 1 - trail] && /\s/.test(r.heard[r.heard.length - 1 - trail])
        ) trail += 1;
        if (lead > 0) given.push({ kind: "eq", heard: r.heard.slice(0, lead), typed: r.typed.slice(0, lead) });
        given.push({ kind: "chg", heard: r.heard.slice(lead, r.heard.length - trail), typed: r.typed.slice(lead, r.typed.length - trail) });
        if (trail > 0) given.push({ kind: "eq", heard: r.heard.slice(r.heard.length - trail), typed: r.typed.slice(r.typed.length - trail) });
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
    const touching = marks.filter((m) => m.start < end && m.end > start);
    if (touching.length !== 1) return null;
    const m = touching[0];
    return m.start <= start && m.end >= end ? m : null;
}

function sameMark(a: Mark | null, b: Mark | null): boolean {
    return a !== null && b !== null && a.kind === b.kind && a.index === b.index;
}

/** The comparison of one row's heard and typed words, in reading order. */
export function compare(heardText: string, typed: string, fixes: FixSummary | undefined, heard: Pick<Heard, "fillers" | "backtracks">): Segment[] {
    const A = tokens(heardText);
    const B = tokens(typed);
    const ops = editScript(A, B);
    if (ops === null) return [{ kind: "changed", heard: heardText, typed, why: NONE }];
    const runs = foldSpaces(runsOf(A, B, ops));
    const marks = marksOf(fixes);

    // Positions in the typed text, and the mark each change sits under.
    interface Placed extends Run {
        mark: Mark | null;
    }
    const placed: Placed[] = [];
    let pos = 0;
    for (const r of runs) {
        const mark = r.kind !== "eq" && r.typed !== "" ? markUnder(marks, pos, pos + r.typed.length) : null;
        placed.push({ ...r, mark });
        pos += r.typed.length;
    }
    // A snippet that wrote all of it: two rewrites apart by white space under one mark are one change.
    const joined: Placed[] = [];
    for (let i = 0; i < placed.length; i += 1) {
        const r = placed[i];
        const prev = joined[joined.length - 1];
        const next = placed[i + 1];
        if (
            r.kind === "eq" && isSpace(r.heard) && prev !== undefined && next !== undefined && prev.kind !== "eq" && next.kind !== "eq" &&
            isRewrite(prev) && isRewrite(next) && sameMark(prev.mark, next.mark)
        ) {
            joined[joined.length - 1] = { kind: "chg", heard: prev.heard + r.heard + next.heard, typed: prev.typed + r.typed + next.typed, mark: prev.mark };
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
    for (const r of joined) {
        if (r.kind === "eq") {
            same(r.typed);
            continue;
        }
        if (r.typed === "") {
            out.push({ kind: "gone", heard: r.heard, why: tidiedWhy(r.heard, heard) });
            continue;
        }
        if (r.heard === "") {
            out.push({ kind: "added", typed: r.typed, why: NONE });
            continue;
        }
        if (r.mark === null) {
            out.push({ kind: "changed", heard: r.heard, typed: r.typed, why: NONE });
            continue;
        }
        const why: Why = { kind: "mark", mark: r.mark };
        if (normalise(r.heard) === normalise(r.mark.from)) {
            out.push({ kind: "changed", heard: r.heard, typed: r.typed, why });
            continue;
        }
        const at = wholeWordAt(r.heard, r.mark.from);
        if (at < 0) {
            out.push({ kind: "changed", heard: r.heard, typed: r.typed, why: NONE });
            continue;
        }
        const before = r.heard.slice(0, at);
        const beforeWords = before.replace(/\s+$/, "");
        let match = r.heard.slice(at, at + r.mark.from.length);
        let tail = r.heard.slice(at + r.mark.from.length);
        if (normalise(tail) === "") {
            match += tail;
            tail = "";
        }
        if (beforeWords !== "") out.push({ kind: "gone", heard: beforeWords, why: tidiedWhy(beforeWords, heard) });
        if (before.length > beforeWords.length) same(before.slice(beforeWords.length));
        out.push({ kind: "changed", heard: match, typed: r.typed, why });
        if (tail !== "") out.push({ kind: "gone", heard: tail, why: tidiedWhy(tail, heard) });
    }
    return out;
}

export function changesIn(segments: readonly Segment[]): number {
    return segments.filter((s) => s.kind !== "same").length;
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

/** The cyrb53 string hash: 53 bits, enough to tell a row's inputs apart. */
export function cyrb53(text: string, seed = 0): number {
    let h1 = 0xdeadbeef ^ seed;
    let h2 = 0x41c6ce57 ^ seed;
    for (let i = 0; i < text.length; i += 1) {
        const ch = text.charCodeAt(i);
        h1 = Math.imul(h1 ^ ch, 2654435761);
        h2 = Math.imul(h2 ^ ch, 1597334677);
    }
    h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
    h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
    h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
    h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
    return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

const memo = new Map<string, { hash: number; result: Segment[] | null }>();

type ComparedRow = Pick<HistoryEntry, "id" | "type" | "text" | "fixes" | "unheard">;

export function rowComparison(row: ComparedRow, heard: Heard | null | undefined): Segment[] | null {
    if (row.type !== "transcription" || row.unheard === true) return null;
    if (heard === null || heard === undefined || heard.heard.trim() === "") return null;
    const hash = cyrb53(JSON.stringify([row.text, heard.heard, heard.fillers, heard.backtracks, row.fixes ?? null]));
    const known = memo.get(row.id);
    if (known !== undefined && known.hash === hash) return known.result;
    const segments = compare(heard.heard, row.text, row.fixes, heard);
    const result = changesIn(segments) === 0 ? null : segments;
    memo.set(row.id, { hash, result });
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
