// The help window: the title bar, the links that open in the user's browser,
// and the theme, started in this order once the document is parsed.

import { startPages } from "../base/page.js";
import { linksPage } from "../features/shell/links.js";
import { themePage } from "../features/shell/theme.js";
import { titleBarPage } from "../features/shell/title-bar.js";

startPages(document, [titleBarPage(document), linksPage(document), themePage(document, window)]);
