// The one seam between the pages and the clock: every wait and every
// repeated tick goes through an object of this shape, so a test can hand
// over a clock it turns by hand. The real one is the browser's.

/** One-shot waits: what nearly every part needs. */
export interface Timers {
    setTimeout(run: () => void, ms: number): unknown;
    clearTimeout(handle: unknown): void;
}

/** Repeated ticks, for the countdowns of the confirmation strips. */
export interface IntervalTimers {
    setInterval(run: () => void, ms: number): unknown;
    clearInterval(handle: unknown): void;
}

/** Waits with the time of day beside them, for parts that date what they show. */
export interface ClockTimers extends Timers {
    now(): number;
}

export const realTimers: ClockTimers & IntervalTimers = {
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    setInterval: (run, ms) => setInterval(run, ms),
    clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
    now: () => Date.now(),
};
