// The words of a row that a dictionary rule changed or a snippet wrote:
// which recorded marks still hold, and finding the rule a mark points at.

import type { CorrectionMark, FixSummary } from "../../bridge/history-entry.js";
import type { Timers } from "../../base/timers.js";

export interface MarkPlan {
    start: number;
    end: number;
    kind: "dictionary" | "snippet";
    pair: number;
    from: string;
    to: string;
}

function holding(
    text: string,
    marks: readonly CorrectionMark[],
    check: (m: CorrectionMark) => { from: string; to: string } | null,
    kind: MarkPlan["kind"],
): MarkPlan[] {
    const out: MarkPlan[] = [];
    let floor = 0;
    for (const m of marks) {
        if (!Number.isInteger(m.start) || !Number.isInteger(m.end) || !Number.isInteger(m.pair)) continue;
        if (m.start < floor || m.end <= m.start || m.end > text.length) continue;
        const pair = check(m);
        if (pair === null) continue;
        out.push({ start: m.start, end: m.end, kind, pair: m.pair, ...pair });
        floor = m.end;
    }
    return out;
}

/** Dictionary marks that cover exactly their pair's written form, in order, not overlapping. */
export function planMarks(text: string, fixes: FixSummary | undefined): MarkPlan[] {
    const pairs = fixes?.corrections ?? [];
    if (!Array.isArray(fixes?.marks) || pairs.length === 0) return [];
    return holding(
        text,
        fixes.marks,
        (m) => {
            const p = pairs[m.pair];
            return p !== undefined && text.slice(m.start, m.end) === p.to ? { from: p.from, to: p.to } : null;
        },
        "dictionary",
    );
}

export function planSnippetMarks(text: string, fixes: FixSummary | undefined): MarkPlan[] {
    const fired = fixes?.snippets_fired ?? [];
    if (!Array.isArray(fixes?.snippet_marks) || fired.length === 0) return [];
    return holding(
        text,
        fixes.snippet_marks,
        (m) => {
            const s = fired[m.pair];
            return s !== undefined && s.trigger !== "" ? { from: s.trigger, to: "" } : null;
        },
        "snippet",
    );
}

/** Both kinds by start; a mark overlapping the one before it is dropped. */
export function planAllMarks(text: string, fixes: FixSummary | undefined): MarkPlan[] {
    const all = [...planMarks(text, fixes), ...planSnippetMarks(text, fixes)].sort((a, b) => a.start - b.start);
    const out: MarkPlan[] = [];
    for (const m of all) {
        const last = out[out.length - 1];
        if (last !== undefined && m.start < last.end) continue;
        out.push(m);
    }
    return out;
}

/** A rule's heard-as field: ";" is the only separator when there is one, else ",". */
export function ruleVariants(field: string): string[] {
    const sep = field.includes(";") ? ";" : ",";
    return field
        .split(sep)
        .map((s) => s.trim())
        .filter((s) => s !== "");
}

export interface RuleValues {
    from: string;
    to: string;
}

/** The rule a mark came from: same written form and the heard variant exactly,
 *  else the first whose variants hold it case-insensitively; or null. */
export function findRuleIndex(rules: readonly RuleValues[], pair: { from: string; to: string }): number | null {
    const exact = rules.findIndex((r) => r.to === pair.to && ruleVariants(r.from).includes(pair.from));
    if (exact >= 0) return exact;
    const lower = pair.from.toLowerCase();
    const loose = rules.findIndex((r) => ruleVariants(r.from).some((v) => v.toLowerCase() === lower));
    return loose >= 0 ? loose : null;
}

/** A mark with its place among the row's marks, which an excerpt keeps. */
export interface IndexedMark extends MarkPlan {
    index: number;
}

/** Marks clipped to an excerpt of `length` units starting at `start`, moved into it. */
export function shiftIntoExcerpt(marks: readonly MarkPlan[], start: number, length: number): IndexedMark[] {
    const end = start + length;
    const out: IndexedMark[] = [];
    marks.forEach((m, index) => {
        const a = Math.max(m.start, start);
        const b = Math.min(m.end, end);
        if (b > a) out.push({ ...m, start: a - start, end: b - start, index });
    });
    return out;
}

export function markTip(m: Pick<MarkPlan, "kind" | "from" | "to">): string {
    return m.kind === "dictionary"
        ? `Your dictionary changed “${m.from}” to “${m.to}”. Click to see the rule.`
        : `Your snippet “${m.from}” wrote this. Click to see the snippet.`;
}

export function markName(m: Pick<MarkPlan, "kind" | "from">, words: string): string {
    return m.kind === "dictionary"
        ? `${words} — changed by your dictionary from “${m.from}”. Show the rule`
        : `${words} — from your snippet “${m.from}”. Show the snippet`;
}

export type Range = readonly [start: number, end: number];

/**
 * The row's text cut at every mark and search-hit boundary: each mark one
 * focusable link holding all its pieces (so a mark of several words wraps),
 * hits as `mark.search-hit`, the rest as spans; all of it as text.
 */
export function paintMarkedText(
    element: HTMLElement,
    text: string,
    marks: ReadonlyArray<MarkPlan & { index?: number }>,
    hits: readonly Range[],
    open: (mark: MarkPlan, index: number, link: HTMLElement) => void,
    cutBefore = false,
    cutAfter = false,
): void {
    const doc = element.ownerDocument;
    const cuts = new Set<number>([0, text.length]);
    for (const m of marks) cuts.add(m.start).add(m.end);
    for (const [a, b] of hits) cuts.add(Math.max(0, Math.min(a, text.length))).add(Math.max(0, Math.min(b, text.length)));
    const points = [...cuts].sort((a, b) => a - b);
    const nodes: Node[] = [];
    if (cutBefore) nodes.push(doc.createTextNode("… "));
    let link: HTMLElement | null = null;
    let linkOf = -1;
    let pending = "";
    let pendingHit = false;
    let pendingMark = -1;
    const flush = (): void => {
        if (pending === "") return;
        const piece = doc.createElement(pendingHit ? "mark" : "span");
        if (pendingHit) piece.className = "search-hit";
        piece.textContent = pending;
        if (pendingMark >= 0 && link !== null) link.append(piece);
        else nodes.push(piece);
        pending = "";
    };
    for (let p = 0; p + 1 < points.length; p += 1) {
        const a = points[p] as number;
        const b = points[p + 1] as number;
        const at = marks.findIndex((m) => m.start <= a && b <= m.end);
        const hit = hits.some(([s, e]) => s <= a && b <= e);
        if (at !== pendingMark || hit !== pendingHit) flush();
        if (at !== linkOf) {
            link = null;
            linkOf = -1;
            if (at >= 0) {
                const mark = marks[at] as MarkPlan & { index?: number };
                const index = mark.index ?? at;
                const el = doc.createElement("span");
                el.className = mark.kind === "dictionary" ? "dict-mark" : "snip-mark";
                el.setAttribute("role", "link");
                el.tabIndex = 0;
                el.dataset.mark = String(index);
                el.title = markTip(mark);
                el.addEventListener("click", (event) => {
                    event.stopPropagation();
                    open(mark, index, el);
                });
                el.addEventListener("keydown", (event) => {
                    if (event.key !== "Enter" && event.key !== " ") return;
                    // Neither scrolls the list nor reaches the row.
                    event.preventDefault();
                    event.stopPropagation();
                    open(mark, index, el);
                });
                nodes.push(el);
                link = el;
                linkOf = at;
            }
        }
        pendingMark = at;
        pendingHit = hit;
        pending += text.slice(a, b);
    }
    flush();
    if (cutAfter) nodes.push(doc.createTextNode(" …"));
    element.replaceChildren(...nodes);
    for (const el of Array.from(element.querySelectorAll<HTMLElement>(".dict-mark, .snip-mark"))) {
        const mark = marks.find((m, i) => (m.index ?? i) === Number(el.dataset.mark));
        if (mark !== undefined) el.setAttribute("aria-label", markName(mark, el.textContent ?? ""));
    }
}

/** The way back to the row a mark, a snippet link or Make a rule was pressed on. */
export interface HistoryReturn {
    rowId: string;
    query: string;
    mark: number | null;
    link: string | null;
    control: "make-rule" | null;
    scrollTop: number;
    rowTop: number | null;
}

/** The row's top relative to the list's viewport, or null when nothing is laid out. */
export function rowTopIn(list: HTMLElement, row: HTMLElement): number | null {
    if (list.clientHeight === 0 || !row.isConnected) return null;
    return row.getBoundingClientRect().top - list.getBoundingClientRect().top;
}

/** Where the list scrolls so that the row sits at the height it had. */
export function restoredScrollTop(current: number, rowTopNow: number | null, back: Pick<HistoryReturn, "rowTop" | "scrollTop">): number {
    if (rowTopNow === null || back.rowTop === null || !Number.isFinite(current)) return back.scrollTop;
    return Math.max(0, current + (rowTopNow - back.rowTop));
}

export const JUMP_FLASH_MS = 2400;


const flashes = new WeakMap<Element, unknown>();

/** Highlights the target among its siblings, brings it to the centre and focuses it. */
function land(target: HTMLElement, all: readonly Element[], timers: Timers): void {
    for (const el of all) el.classList.remove("rule-flash");
    target.classList.add("rule-flash");
    if (typeof target.scrollIntoView === "function") target.scrollIntoView({ block: "center" });
    if (!target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
    target.focus({ preventScroll: true });
    const earlier = flashes.get(target);
    if (earlier !== undefined) timers.clearTimeout(earlier);
    flashes.set(
        target,
        timers.setTimeout(() => {
            target.classList.remove("rule-flash");
            flashes.delete(target);
        }, JUMP_FLASH_MS),
    );
}

/** The Dictionary row a mark came from, highlighted; false when it was edited or removed since. */
export function showRule(host: HTMLElement, pair: { from: string; to: string }, timers: Timers): boolean {
    const rows = Array.from(host.querySelectorAll<HTMLElement>(".rule-row"));
    const values = rows.map((r) => ({
        from: r.querySelector<HTMLInputElement>(".rule-from")?.value ?? "",
        to: r.querySelector<HTMLInputElement>(".rule-to")?.value ?? "",
    }));
    const at = findRuleIndex(values, pair);
    const row = at === null ? undefined : rows[at];
    if (row === undefined) return false;
    land(row, rows, timers);
    return true;
}

/** The Snippets card of a trigger, opened and highlighted; false when none has it. */
export function showSnippet(host: HTMLElement, trigger: string, timers: Timers): boolean {
    const cards = Array.from(host.querySelectorAll<HTMLElement>(".snippet-card"));
    // A card never opened has no fields yet; it carries its trigger instead.
    const variants = cards.map((c) => ruleVariants(c.querySelector<HTMLInputElement>(".rule-trigger")?.value ?? c.dataset.trigger ?? ""));
    let at = variants.findIndex((v) => v.includes(trigger));
    if (at < 0) {
        const lower = trigger.toLowerCase();
        at = variants.findIndex((v) => v.some((t) => t.toLowerCase() === lower));
    }
    const card = cards[at];
    if (card === undefined) return false;
    if (card.dataset.expanded !== "true") card.querySelector<HTMLElement>(".snippet-toggle")?.click();
    land(card, cards, timers);
    return true;
}
