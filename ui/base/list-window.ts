// The window over History's list: only a budget of rows is drawn, in whole
// units, and scrolling near the drawn end draws the next step.

export const HISTORY_WINDOW_ROWS = 200;
export const HISTORY_WINDOW_MARGIN_PX = 600;

/** Leading units to draw so that at least `rows` rows are drawn; at least one. */
export function unitsToPaint(sizes: readonly number[], rows: number): number {
    let drawn = 0;
    for (let u = 0; u < sizes.length; u += 1) {
        drawn += sizes[u];
        if (drawn >= rows) return u + 1;
    }
    return sizes.length;
}

/** The unit holding row `row` (its index in the whole list; -1 for none), or null. */
export function unitOfRow(units: ReadonlyArray<{ readonly unit: { readonly members: readonly number[] } }>, row: number): number | null {
    if (row < 0) return null;
    for (let u = 0; u < units.length; u += 1) if (units[u].unit.members.includes(row)) return u;
    return null;
}

export function nearEnd(scrollTop: number, clientHeight: number, scrollHeight: number, margin: number): boolean {
    if (![scrollTop, clientHeight, scrollHeight, margin].every(Number.isFinite)) return false;
    return scrollTop + clientHeight >= scrollHeight - margin - 1;
}

export function nearTop(scrollTop: number, margin: number = HISTORY_WINDOW_MARGIN_PX): boolean {
    return Number.isFinite(scrollTop) && scrollTop <= margin;
}

/** Only a tab page that is not the active one is hidden. */
export function pageHidden(classes: DOMTokenList | readonly string[] | null | undefined): boolean {
    if (classes === null || classes === undefined) return false;
    const has = (name: string): boolean =>
        Array.isArray(classes) ? classes.includes(name) : (classes as DOMTokenList).contains(name);
    return has("tab-page") && !has("active");
}

/** New data near the top starts the window again; anything else keeps it. */
export function budgetForRepaint(budget: number, fresh: boolean, scrollTop: number): number {
    if (fresh && nearTop(scrollTop)) return HISTORY_WINDOW_ROWS;
    return budget;
}

/** Rows a slide of the window adds at one edge (and takes from the other). */
export const HISTORY_WINDOW_STEP = 25;
/** How far from a drawn edge the view may come before the window slides. */
export const HISTORY_WINDOW_LOOKAHEAD_PX = 4 * HISTORY_WINDOW_MARGIN_PX;
/** Rows drawn where a jump lands; scrolling on fills the window from there. */
export const HISTORY_JUMP_ROWS = 50;
/** A row's height before any row of the list was measured. */
export const HISTORY_ROW_ESTIMATE_PX = 76;

/** Heights of a list's units: measured once drawn, estimated from the measured ones until then. */
export class UnitHeights {
    private readonly px: Float64Array;
    private measuredPx = 0;
    private measuredRows = 0;

    constructor(private readonly sizes: readonly number[], private readonly perRowGuess: number = HISTORY_ROW_ESTIMATE_PX) {
        this.px = new Float64Array(sizes.length).fill(Number.NaN);
    }

    get count(): number {
        return this.sizes.length;
    }

    perRow(): number {
        return this.measuredRows > 0 ? this.measuredPx / this.measuredRows : this.perRowGuess;
    }

    of(unit: number): number {
        const known = this.px[unit];
        return Number.isNaN(known) ? this.sizes[unit] * this.perRow() : known;
    }

    /** Whether the unit was drawn and measured once. */
    measured(unit: number): boolean {
        return unit >= 0 && unit < this.px.length && !Number.isNaN(this.px[unit]);
    }

    measure(unit: number, height: number): void {
        if (!Number.isFinite(height) || height < 0 || unit < 0 || unit >= this.px.length) return;
        const old = this.px[unit];
        if (!Number.isNaN(old)) {
            this.measuredPx -= old;
            this.measuredRows -= this.sizes[unit];
        }
        this.px[unit] = height;
        this.measuredPx += height;
        this.measuredRows += this.sizes[unit];
    }

    /** The height of units `from` up to (not including) `to`. */
    sum(from: number, to: number): number {
        let total = 0;
        for (let u = Math.max(0, from); u < Math.min(to, this.px.length); u += 1) total += this.of(u);
        return total;
    }

    /** The unit covering offset `y` from the top of the first unit; the last unit past the end. */
    unitAt(y: number): number {
        if (this.px.length === 0) return 0;
        let top = 0;
        for (let u = 0; u < this.px.length; u += 1) {
            top += this.of(u);
            if (top > y) return u;
        }
        return this.px.length - 1;
    }
}

/**
 * The units to draw around `unit`: about `lead` rows before it, then whole units
 * until `rows` rows are drawn in all (or the list ends); never fewer than the
 * unit itself. Answers [first, end), end exclusive.
 */
export function windowAround(sizes: readonly number[], unit: number, rows: number, lead: number): [number, number] {
    if (sizes.length === 0) return [0, 0];
    const at = Math.min(Math.max(0, Math.trunc(unit)), sizes.length - 1);
    let first = at;
    let before = 0;
    while (first > 0 && before + sizes[first - 1] <= lead) {
        first -= 1;
        before += sizes[first];
    }
    let end = at + 1;
    let drawn = before + sizes[at];
    while (end < sizes.length && drawn < rows) {
        drawn += sizes[end];
        end += 1;
    }
    // Near the list's end, the rows it cannot draw below are drawn above.
    while (first > 0 && drawn + sizes[first - 1] <= rows) {
        first -= 1;
        drawn += sizes[first];
    }
    return [first, end];
}

/** Rows in units [from, to). */
export function rowsIn(sizes: readonly number[], from: number, to: number): number {
    let rows = 0;
    for (let u = Math.max(0, from); u < Math.min(to, sizes.length); u += 1) rows += sizes[u];
    return rows;
}

/** The nearest ancestor that scrolls its content vertically, or null (the document scrolls). */
export function scrollingParent(el: Element): HTMLElement | null {
    const view = el.ownerDocument.defaultView;
    for (let at = el.parentElement; at !== null; at = at.parentElement) {
        const y = view?.getComputedStyle(at).overflowY ?? "";
        if (y === "auto" || y === "scroll") return at;
    }
    return null;
}
