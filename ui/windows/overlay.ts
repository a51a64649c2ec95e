// The pill's window: its one page.

import "../features/pill/overlay.js";
