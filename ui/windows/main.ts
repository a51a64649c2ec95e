// The main window: its pages, started in this order once the document is
// parsed. The pages not in view at load (Cleanup, Dictionary and Snippets,
// the Prompts card, ZelmPad, History, Your Voice) only queue their start
// here; they start once the settings page has read what it needs. The page
// build bundles this module and everything it imports into
// dist/main-window.bundle.js, the one script the window loads: a browser
// that fetches, parses and links some eighty modules one by one spends much
// of the window's load doing it. The modules stay compiled one by one beside
// the bundle for the tests that import them.

import { startPages } from "../base/page.js";
import { noteRailPage } from "../features/notes/rail.js";
import { notesTabPage } from "../features/notes/tab.js";
import { historyActionsPage } from "../features/history/actions.js";
import { historyFixesPage } from "../features/history/fixes.js";
import { historyListPage } from "../features/history/page.js";
import { homePage } from "../features/home/home.js";
import { promptsCardPage } from "../features/prompts/card.js";
import { punctuationAppsPage } from "../features/cleanup/punctuation-apps.js";
import { updatesPage } from "../features/settings/updates.js";
import { helpMenuPage } from "../features/shell/help-menu.js";
import { linksPage } from "../features/shell/links.js";
import { navigationPage } from "../features/shell/navigation.js";
import { sidebarPage } from "../features/shell/sidebar.js";
import { statusRowPage } from "../features/shell/status-row.js";
import { themePage } from "../features/shell/theme.js";
import { titleBarPage } from "../features/shell/title-bar.js";
import { yourVoicePage } from "../features/stats/your-voice.js";
import { settingsPages } from "./main-settings.js";
import { transformsPages } from "./main-transforms.js";

startPages(document, [
    statusRowPage(document, window),
    navigationPage(document, window),
    historyListPage(document),
    historyActionsPage(document),
    settingsPages(document, window),
    titleBarPage(document),
    updatesPage(),
    themePage(document, window),
    sidebarPage(document, window),
    linksPage(document),
    helpMenuPage(document),
    transformsPages(document, window),
    punctuationAppsPage(document, window),
    promptsCardPage(document),
    noteRailPage(document),
    notesTabPage(),
    historyFixesPage(document),
    homePage(document),
    yourVoicePage(document),
]);
