// The main window's modules, in the order they start: each one wires its own
// part of the page when it is evaluated. The page build bundles this module
// and everything it imports into dist/main-window.bundle.js, the one script
// the window loads: a browser that fetches, parses and links some eighty
// modules one by one spends much of the window's load doing it.
// The modules stay compiled one by one beside the bundle for the tests that
// import them.

import "../features/shell/status-row.js";
import "./main-settings.js";
import "../features/shell/title-bar.js";
import "../features/settings/updates.js";
import "../features/shell/theme.js";
import "../features/shell/navigation.js";
import "../features/shell/sidebar.js";
import "../features/shell/links.js";
import "../features/shell/help-menu.js";
import "../features/cleanup/transforms.js";
import "../features/cleanup/punctuation-apps.js";
import "../features/prompts/card.js";
import "../features/notes/tab.js";
import "../features/history/page.js";
import "../features/history/actions.js";
import "../features/history/fixes.js";
import "../features/home/home.js";
import "../features/stats/your-voice.js";
