// Marks on the page's timeline for the page benchmarks, where a browser keeps them.

/** Records `name` as a moment of the page's timeline; nothing where there is no timeline. */
export function benchMark(name: string): void {
    if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(name);
}
