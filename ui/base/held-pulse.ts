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
    // written with it: one repaint for both rather than one each. While the
    // page draws, the pulse sets no timer going that fires: each drawing
    // writes the value that has come due since the last, by the clock, and
    // the one timer the pulse keeps waits for a value's due time and `waitMs`
    // more, so that it fires only once the page has stopped drawing. Every
    // wake-up of the page costs its process a turn of its loop, at some
    // tens a second. `dueAt` is the next value's due time on the clock.
    private dueAt = 0;
    // Whether the timer waits for a drawing (its due time and `waitMs` more).
    private waiting = false;

    constructor(
        private readonly timers: Timers,
        /** Writes one held value of the swing (0 to 1); null when the pulse stops. */
        private readonly write: (value: number | null) => void,
        private readonly values: readonly number[],
        /** How long a value that comes due waits for the page's own next drawing; 0, it never waits. */
        private readonly waitMs = 0,
        /** The clock the values come due by, in milliseconds; needed where a value waits for drawings. */
        private readonly now: () => number = () => 0,
    ) {}

    /** Pulses once every `periodMs`, from the start of the swing; a pulse of the same period goes on. */
    start(periodMs: number): void {
        if (this.timer !== null && this.period === periodMs) return;
        this.stop();
        this.period = periodMs;
        this.step = 0;
        this.dueAt = this.now();
        this.writeDue();
        this.arm(false);
    }

    stop(): void {
        if (this.timer === null) return;
        this.timers.clearTimeout(this.timer);
        this.timer = null;
        this.waiting = false;
        this.write(null);
    }

    /** The page is drawing now of its own: a value that has come due is written in the same frame. */
    drawing(): void {
        if (this.timer === null || this.waitMs <= 0) return;
        // Half a millisecond early counts as due: a clock's due time added up in steps is not exact.
        if (this.clock() >= this.dueAt - 0.5) {
            this.writeDue();
            this.arm(true);
        } else if (!this.waiting) {
            this.arm(true);
        }
    }

    running(): boolean {
        return this.timer !== null;
    }

    // The clock's time; a clock set back (the time of day) moves the next due time back with it.
    private clock(): number {
        const now = this.now();
        if (this.dueAt - now > this.stepMs()) this.dueAt = now + this.stepMs();
        return now;
    }

    private stepMs(): number {
        return this.period / this.values.length;
    }

    // Writes the value due now and moves on to the next. Where the page's
    // drawing came later than a whole step, the values passed over are
    // skipped: the pace is the clock's, and a late drawing does not delay it.
    private writeDue(): void {
        const step = this.stepMs();
        if (this.waitMs > 0) {
            const passed = Math.floor((this.clock() - this.dueAt + 0.5) / step);
            if (passed > 0) {
                this.dueAt += passed * step;
                this.step = (this.step + passed) % this.values.length;
            }
        }
        this.write(this.values[this.step]);
        this.step = (this.step + 1) % this.values.length;
        this.dueAt += step;
    }

    // The one timer: at the next value's due time, or `waitMs` after it
    // while the page draws of its own.
    private arm(waiting: boolean): void {
        if (this.timer !== null) this.timers.clearTimeout(this.timer);
        this.waiting = waiting;
        // Without a clock (a pulse that never waits) each value follows the last by one step.
        const delay = this.waitMs > 0 ? Math.max(0, this.dueAt - this.clock()) + (waiting ? this.waitMs : 0) : this.stepMs();
        this.timer = this.timers.setTimeout(() => {
            this.writeDue();
            this.arm(false);
        }, delay);
    }
}
