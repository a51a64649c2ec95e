// The sentence a refused model download leaves on the pressed entry. The
// core's own text is never shown: it may name a file.

import { isRecord } from "../../bridge/ipc.js";
import { sizeWords } from "./model-cost.js";

export type SaidTone = "done" | "warning";

export function refusalWords(rejection: unknown): { text: string; tone: SaidTone } {
    const kind = isRecord(rejection) ? rejection.kind : undefined;
    switch (kind) {
        case "already_installed":
            return { text: "Already on this computer, so nothing was downloaded.", tone: "done" };
        case "this_one_downloading":
            return { text: "This model is already downloading.", tone: "warning" };
        case "another_downloading":
            return { text: "Another model is downloading. Try again when it has finished.", tone: "warning" };
        case "not_enough_space": {
            const r = rejection as Record<string, unknown>;
            const needed = r.needed_bytes;
            const free = r.free_bytes;
            if (typeof needed !== "number" || typeof free !== "number" || !Number.isFinite(needed) || !Number.isFinite(free)) {
                return { text: "Not enough free space for this model.", tone: "warning" };
            }
            return {
                text: "Not enough free space. This model needs " + sizeWords(needed) + " free and the drive has " + sizeWords(free) + ".",
                tone: "warning",
            };
        }
        default:
            return { text: "This download couldn’t start. The diagnostic file in Data & storage says why.", tone: "warning" };
    }
}
