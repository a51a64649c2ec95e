// The notes window's modules, in the order they start: the title bar, the
// theme, the rail and the editor.

import "../features/shell/title-bar.js";
import "../features/shell/theme.js";
import "../features/notes/rail.js";
import "../features/notes/editor.js";
