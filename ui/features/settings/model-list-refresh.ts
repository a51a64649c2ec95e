// Re-reads the model list when the main window comes back to the front, so a
// model file dropped into the folder meanwhile is listed. Refreshes never
// overlap: any number of requests during a run ask for exactly one more run.

import { coalesced } from "../../base/coalesce.js";

/** Runs `refresh` on every focus of the window; answers the trigger for direct requests. */
export function refreshModelListOnFocus(win: Window, refresh: () => Promise<void>): () => Promise<void> {
    const trigger = coalesced(refresh);
    win.addEventListener("focus", (event) => {
        if (event.target === win) void trigger();
    });
    return trigger;
}
