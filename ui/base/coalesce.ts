// A refresh that never overlaps itself: requests that arrive during a run
// ask for exactly one more run after it, so the last answer painted is never
// older than the last request, however many requests came.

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
