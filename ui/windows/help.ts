// The help window's modules, in the order they start: the title bar, the
// links that open in the user's browser, and the theme.

import "../features/shell/title-bar.js";
import "../features/shell/links.js";
import "../features/shell/theme.js";
