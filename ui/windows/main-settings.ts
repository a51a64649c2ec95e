// The settings pages of the main window, started with the History page's
// painters for the retention and storage figures the settings read carries
// (History buffers what arrives before its own page has started).

import { getBridge } from "../bridge/ipc.js";
import { historyKeeps } from "../features/history/actions.js";
import { navigateTo } from "../features/shell/navigation.js";
import { initSettings, realTimers } from "../features/settings/start.js";

if (typeof document !== "undefined" && typeof window !== "undefined" && document.getElementById("general-page") !== null) {
    const start = (): void => void initSettings(document, window, getBridge(), realTimers, navigateTo, historyKeeps);
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start, { once: true });
    else start();
}
