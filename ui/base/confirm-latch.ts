// The two-press confirmation of a destructive row action: press once to arm,
// press the same row again to confirm. One latch per panel; the key names the
// thing to delete (never the button, which every repaint rebuilds).

/** How long an armed row waits before it goes quiet again. */
export const CONFIRM_TIMEOUT_MS = 4000;

export type PressOutcome = "armed" | "confirmed";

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

    press(key: string): Press {
        this.token += 1;
        if (this.armed !== null && this.armed === key) {
            // Dropped at once: a third press while the deletion runs arms
            // again instead of deleting twice.
            this.armed = null;
            return { outcome: "confirmed", token: this.token };
        }
        this.armed = key;
        return { outcome: "armed", token: this.token };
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
