// When a list shows its empty line and when its items hint: the empty line
// only once the list has loaded and holds nothing (never while it loads or
// after a failed load), the hint whenever it holds something.

export interface ListEmptyState {
    empty: boolean;
    hint: boolean;
}

export function listEmptyState(loaded: boolean, count: number): ListEmptyState {
    return { empty: loaded && count === 0, hint: count > 0 };
}

/** Applies the state to the two elements, either of which may be absent. */
export function paintListEmpty(empty: HTMLElement | null, hint: HTMLElement | null, loaded: boolean, count: number): void {
    const state = listEmptyState(loaded, count);
    if (empty !== null) empty.hidden = !state.empty;
    if (hint !== null) hint.hidden = !state.hint;
}
