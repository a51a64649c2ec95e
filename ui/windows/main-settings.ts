// The settings pages of the main window, started with the History page's
// painters for the retention and storage figures the settings read carries
// (History buffers what arrives before its own page has started).

import { getBridge } from "../bridge/ipc.js";
import { historyKeeps } from "../features/history/actions.js";
import { navigateTo } from "../features/shell/navigation.js";
import { realTimers } from "../base/timers.js";
import { initSettings } from "../features/settings/start.js";
import type { Page } from "../base/page.js";

/** The settings pages, where the window has them. */
export function settingsPages(doc: Document, win: Window): Page {
    return {
        start: () => {
            if (doc.getElementById("general-page") !== null) void initSettings(doc, win, getBridge(), realTimers, navigateTo, historyKeeps);
        },
    };
}
