// A slow pulse drawn as a few held values a second rather than at every
// frame: each value is written once and held until the next, so a pulsing
// dot or ring costs the browser a handful of small repaints a second. A
// style sheet's animation would be ticked by the browser at every frame,
// which without a compositor restyles and repaints it each time.

import type { Timers } from "./timers.js";

/** An eased swing from 0 to 1 and back in `2 * half` held values (the
 *  style sheets' ease-in-out, sampled at the start of each step). */
export function swing(half: number): number[] {
    const eased = (x: number): number => {
        // cubic-bezier(0.45, 0, 0.55, 1): t for x by bisection, then its y.
        let lo = 0;
        let hi = 1;
        for (let i = 0; i < 40; i += 1) {
            const t = (lo + hi) / 2;
            const bx = 3 * (1 - t) * (1 - t) * t * 0.45 + 3 * (1 - t) * t * t * 0.55 + t * t * t;
            if (bx < x) lo = t;
            else hi = t;
        }
        const t = (lo + hi) / 2;
        return 3 * (1 - t) * t * t + t * t * t;
    };
    const values: number[] = [];
    for (let i = 0; i < 2 * half; i += 1) values.push(Math.round(eased(i <= half ? i / half : (2 * half - i) / half) * 1000) / 1000);
    return values;
}

/** The brightest opacity a pulse writes: an element at an opacity of exactly
 *  1 draws without a layer of its own and one below it with one, so a pulse
 *  through 1 would make the browser lay the page out twice a period. */
export const PULSE_BRIGHTEST = 0.999;

export class HeldPulse {
    private timer: unknown = null;
    private step = 0;
    private period = 0;

    // Where the page draws often of its own (a meter's readings), a held value
    // that comes due waits up to `waitMs` for the page's next drawing and is
    // written with it: one repaint for both rather than one each. `due` is
    // the value waiting, `drawnBeside` whether the page drew since the last
    // value came due (while it does not, a value is written at once).
    private due: number | null = null;
    private dueTimer: unknown = null;
    private drawnBeside = false;

    constructor(
        private readonly timers: Timers,
        /** Writes one held value of the swing (0 to 1); null when the pulse stops. */
        private readonly write: (value: number | null) => void,
        private readonly values: readonly number[],
        /** How long a value that comes due waits for the page's own next drawing; 0, it never waits. */
        private readonly waitMs = 0,
    ) {}

    /** Pulses once every `periodMs`, from the start of the swing; a pulse of the same period goes on. */
    start(periodMs: number): void {
        if (this.timer !== null && this.period === periodMs) return;
        this.stop();
        this.period = periodMs;
        this.step = 0;
        this.tick();
    }

    stop(): void {
        if (this.timer === null) return;
        this.timers.clearTimeout(this.timer);
        this.timer = null;
        this.cancelDue();
        this.drawnBeside = false;
        this.write(null);
    }

    /** The page is drawing now of its own: a value waiting for it is written in the same frame. */
    drawing(): void {
        if (this.timer === null || this.waitMs <= 0) return;
        this.drawnBeside = true;
        this.writeDue();
    }

    running(): boolean {
        return this.timer !== null;
    }

    private tick(): void {
        // The pace is the timer's own: a value written late beside a drawing does not delay the next.
        const value = this.values[this.step];
        this.step = (this.step + 1) % this.values.length;
        this.timer = this.timers.setTimeout(() => this.tick(), this.period / this.values.length);
        this.writeDue();
        if (this.drawnBeside && this.waitMs > 0) {
            this.drawnBeside = false;
            this.due = value;
            this.dueTimer = this.timers.setTimeout(() => {
                this.dueTimer = null;
                this.writeDue();
            }, this.waitMs);
        } else {
            this.write(value);
        }
    }

    private writeDue(): void {
        const value = this.due;
        this.cancelDue();
        if (value !== null) this.write(value);
    }

    private cancelDue(): void {
        this.due = null;
        if (this.dueTimer === null) return;
        this.timers.clearTimeout(this.dueTimer);
        this.dueTimer = null;
    }
}
