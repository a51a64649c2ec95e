// The notes window: the title bar, the theme, the rail and the editor,
// started in this order once the document is parsed.

import { startPages } from "../base/page.js";
import { notesEditorPage } from "../features/notes/editor.js";
import { noteRailPage } from "../features/notes/rail.js";
import { themePage } from "../features/shell/theme.js";
import { titleBarPage } from "../features/shell/title-bar.js";

startPages(document, [titleBarPage(document), themePage(document, window), noteRailPage(document), notesEditorPage()]);
