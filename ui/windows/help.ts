// The help window's modules, in the order they start: the title bar, the
// links that open in the user's browser, and the theme; then the texts of
// the desktop it runs on.

import "../features/shell/title-bar.js";
import "../features/shell/links.js";
import "../features/shell/theme.js";
import { initHelpDesk } from "../features/shell/desk.js";

if (typeof document !== "undefined" && typeof window !== "undefined") initHelpDesk(document, window);
