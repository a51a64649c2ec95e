// The shape of every page and part of a window: made with what it needs (its
// document, the bridge, timers) and doing nothing until its window starts
// it. Each window's entry makes its pages and starts them in order, once the
// document is parsed; no module wires anything when it is imported.

export interface Page {
    start(): void;
}

/** Starts `pages` in order, once `doc` is parsed. */
export function startPages(doc: Document, pages: readonly Page[]): void {
    const run = (): void => {
        for (const page of pages) page.start();
    };
    if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", run, { once: true });
    else run();
}
