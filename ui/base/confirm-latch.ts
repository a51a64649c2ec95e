// The one two-press confirmation of a destructive action: press once to arm,
// press the same thing again to confirm. One latch per panel; the key names
// the thing to delete (never the button, which every repaint rebuilds).
// A press is weighed first (`pressDecision`): nothing to delete, a deletion
// already running, or the second click of a double-click never confirms.

/** How long an armed row waits before it goes quiet again. */
export const CONFIRM_TIMEOUT_MS = 4000;

export type PressDecision =
    | { action: "arm"; id: string }
    | { action: "confirm"; id: string }
    | { action: "ignore"; reason: "no-note" | "busy" | "repeat-click" | "armed-elsewhere" };

/** What a press on `key` means while `armed` is armed. The click count is
 *  the pointer event's detail: 1 for a click, 2 or more inside a
 *  double-click, 0 for the keyboard (so Enter confirms). */
export function pressDecision(
    key: string | null | undefined,
    armed: string | null | undefined,
    busy: boolean,
    clickCount: number,
): PressDecision {
    if (key === null || key === undefined || key === "") return { action: "ignore", reason: "no-note" };
    if (busy) return { action: "ignore", reason: "busy" };
    if (armed === null || armed === undefined) return { action: "arm", id: key };
    if (armed !== key) return { action: "ignore", reason: "armed-elsewhere" };
    if (clickCount > 1) return { action: "ignore", reason: "repeat-click" };
    return { action: "confirm", id: key };
}

export type PressOutcome = "armed" | "confirmed" | "ignored";

export interface Press {
    outcome: PressOutcome;
    /** Hand it to `disarmIfStill` from the press's timer. */
    token: number;
}

export class ConfirmLatch {
    private armed: string | null = null;
    // Raised on every press and every disarm, never reused, so a timer
    // started before a later press or disarm can no longer act.
    private token = 0;

    /** What a press on `key` would mean now; changes nothing. */
    decide(key: string | null | undefined, busy = false, clickCount = 1): PressDecision {
        return pressDecision(key, this.armed, busy, clickCount);
    }

    /** A press on `key`: confirms the armed key, and otherwise arms `key`
     *  (a question open about another thing moves to this one). */
    press(key: string, busy = false, clickCount = 1): Press {
        const decision = this.decide(key, busy, clickCount);
        this.token += 1;
        if (decision.action === "confirm") {
            // Dropped at once: a third press while the deletion runs arms
            // again instead of deleting twice.
            this.armed = null;
            return { outcome: "confirmed", token: this.token };
        }
        if (decision.action === "ignore" && decision.reason !== "armed-elsewhere") return { outcome: "ignored", token: this.token };
        this.armed = key;
        return { outcome: "armed", token: this.token };
    }

    /** Arms `key` outright. */
    arm(key: string): void {
        this.armed = key;
        this.token += 1;
    }

    disarm(): void {
        this.armed = null;
        this.token += 1;
    }

    /** Withdraws the arming only when no press or disarm came after `token`. */
    disarmIfStill(token: number): boolean {
        if (token !== this.token) return false;
        this.armed = null;
        this.token += 1;
        return true;
    }

    armedKey(): string | null {
        return this.armed;
    }

    isArmed(key: string): boolean {
        return this.armed !== null && this.armed === key;
    }
}
