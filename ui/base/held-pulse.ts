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

    constructor(
        private readonly timers: Timers,
        /** Writes one held value of the swing (0 to 1); null when the pulse stops. */
        private readonly write: (value: number | null) => void,
        private readonly values: readonly number[],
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
        this.write(null);
    }

    running(): boolean {
        return this.timer !== null;
    }

    private tick(): void {
        this.write(this.values[this.step]);
        this.step = (this.step + 1) % this.values.length;
        this.timer = this.timers.setTimeout(() => this.tick(), this.period / this.values.length);
    }
}
