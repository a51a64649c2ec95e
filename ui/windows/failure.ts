// The failure window: its one card.

import { startPages } from "../base/page.js";
import { failurePage } from "../features/failure/card.js";

startPages(document, [failurePage(document, window)]);
