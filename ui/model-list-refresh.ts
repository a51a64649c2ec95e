// Re-reads the model list when the main window comes back to the front, so a
// model file dropped into the folder meanwhile is listed. Refreshes never
// overlap: any number of requests during a run ask for exactly one more run.

/** One run at a time; requests during a run coalesce into one more run. A
 *  failing run paints nothing and does not stop later ones. */
export function coalesced(run: () => Promise<void>): () => Promise<void> {
    let running: Promise<void> | null = null;
    let again = false;
    const loop = async (): Promise<void> => {
        do {
            again = false;
            try {
                await run();
            } catch {
                // The run itself leaves the screen as it was.
            }
        } while (again);
        running = null;
    };
    return () => {
        if (running !== null) {
            again = true;
            return running;
        }
        running = loop();
        return running;
    };
}

/** Runs `refresh` on every focus of the window; answers the trigger for direct requests. */
export function refreshModelListOnFocus(win: Window, refresh: () => Promise<void>): () => Promise<void> {
    const trigger = coalesced(refresh);
    win.addEventListener("focus", (event) => {
        if (event.target === win) void trigger();
    });
    return trigger;
}
