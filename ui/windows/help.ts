// The help window: the title bar (Escape closes the window as its button
// does), the links that open in the user's browser, the theme, the texts of
// the desktop it runs on, those of the build's speech model and the quick
// start's stop step, started in this order once the document is parsed.

import { startPages } from "../base/page.js";
import { getBridge } from "../bridge/ipc.js";
import { helpDeskPage } from "../features/shell/desk.js";
import { helpListeningPage } from "../features/shell/help-listening.js";
import { helpModelPage } from "../features/shell/help-model.js";
import { linksPage } from "../features/shell/links.js";
import { themePage } from "../features/shell/theme.js";
import { closingTitleBarPage } from "../features/shell/title-bar.js";

startPages(document, [
    closingTitleBarPage(document),
    linksPage(document),
    themePage(document, window),
    helpDeskPage(document, window),
    helpModelPage(document, getBridge()),
    helpListeningPage(document),
]);
