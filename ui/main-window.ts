// The main window's modules, in the order they start: each one wires its own
// part of the page when it is evaluated. The page build bundles this module
// and everything it imports into dist/main-window.bundle.js, the one script
// the window loads: a browser that fetches, parses and links some eighty
// modules one by one spends much of the window's load doing it.
// The modules stay compiled one by one beside the bundle for the tests that
// import them.

import "./main.js";
import "./settings-main.js";
import "./window-chrome.js";
import "./updater-ui.js";
import "./theme.js";
import "./navigation.js";
import "./sidebar-collapse.js";
import "./external-links.js";
import "./help-menu.js";
import "./transforms-ui.js";
import "./punctuation-apps.js";
import "./prompts-ui.js";
import "./zelmpad-launcher.js";
import "./history-page.js";
import "./history-actions.js";
import "./history-fixes.js";
import "./home-ui.js";
import "./stats-ui.js";
