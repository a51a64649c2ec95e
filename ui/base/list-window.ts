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

/** Rows in units 0 through `unit`, or null for an index that is not a unit. */
export function rowsThroughUnit(sizes: readonly number[], unit: number): number | null {
    if (!Number.isInteger(unit) || unit < 0 || unit >= sizes.length) return null;
    let rows = 0;
    for (let u = 0; u <= unit; u += 1) rows += sizes[u];
    return rows;
}

export function unitOfRow(ids: ReadonlyArray<readonly string[]>, rowId: string): number | null {
    for (let u = 0; u < ids.length; u += 1) if (ids[u].includes(rowId)) return u;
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
