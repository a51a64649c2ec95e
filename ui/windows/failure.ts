// The failure window: its one card.

import "../features/failure/card.js";
