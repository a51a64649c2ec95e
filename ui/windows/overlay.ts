// The pill's window: its one page.

import { startPages } from "../base/page.js";
import { overlayPage } from "../features/pill/overlay.js";

startPages(document, [overlayPage(document, window)]);
