// The pill's motions that a change of face sets off: the capsule's arrival
// and finish, the starting spinner, the thinking bars and the bars' glide to
// a face's own heights. Each is one
// animation object, made on first use and started over, never made anew: a
// style rule's animation is made afresh by the browser every time its rule
// starts to match, and every animation made lives on in the document until a
// garbage collection, so that each later style pass of the page walks more of
// them. The look of each motion is the one the style sheet drew before; the
// static look of every face stays in the style sheet.

/** An animation the page can start over and stop. */
export interface Motion {
    currentTime: CSSNumberish | null;
    readonly effect: AnimationEffect | null;
    play(): void;
    cancel(): void;
    addEventListener(type: "finish" | "cancel", listener: () => void): void;
}

/** Makes an idle animation of `target` (made, not playing); null where the page cannot animate. */
export type Animate = (target: Element, keyframes: Keyframe[], timing: KeyframeEffectOptions) => Motion | null;

/** The style sheet's `--ease-out` and `--ease-in-out`; a test holds them against tokens.css. */
export const EASE_OUT = "cubic-bezier(0.16, 1, 0.3, 1)";
export const EASE_IN_OUT = "cubic-bezier(0.45, 0, 0.55, 1)";
/** The style sheet's `--dur-finish`. */
export const FINISH_MS = 1200;
export const ARRIVAL_MS = 180;
export const SPIN_MS = 900;
export const THINK_MS = 1200;
/** Each thinking bar's delay, left to right: the middle one pulses last. */
export const THINK_DELAYS_MS = [0, 90, 180, 90, 0] as const;
/** How long a bar takes to reach a new height. */
export const GLIDE_MS = 90;

// A keyframe's easing runs to the next keyframe, as a style rule's timing
// function does between its keyframes.
const ARRIVAL: Keyframe[] = [
    { opacity: 0, transform: "scale(0.92)", easing: EASE_OUT },
    { opacity: 1, transform: "none" },
];
const FINISH: Keyframe[] = [
    { offset: 0, transform: "scale(1)", easing: EASE_OUT },
    { offset: 0.2, transform: "scale(1.03)", easing: EASE_OUT },
    { offset: 1, transform: "scale(1)" },
];
const SPIN: Keyframe[] = [{ transform: "rotate(0deg)" }, { transform: "rotate(360deg)" }];
const THINK: Keyframe[] = [
    { offset: 0, opacity: 0.35, easing: EASE_IN_OUT },
    { offset: 0.5, opacity: 1, easing: EASE_IN_OUT },
    { offset: 1, opacity: 0.35 },
];

/** What of a face decides its motions. */
export interface MotionFace {
    face: "rest" | "session" | "result";
    /** A session face's phase; null for the others. */
    phase: string | null;
    /** A session face of a session other than the one last on screen. */
    newSession: boolean;
}

export interface PillMotionParts {
    pill: Element | null;
    spinner: Element | null;
    bars: readonly Element[];
    animate: Animate | null;
    /** Whether the user asked for reduced motion, read each time a motion would start. */
    reducedMotion(): boolean;
    /** The capsule's scale settled: its boxes may have changed with no size observer seeing it. */
    settled(): void;
    /** The bars' heights as drawn now ("28%"), or null where the meter is not drawn or cannot be read. */
    drawnHeights(): string[] | null;
}

// The phases whose bars follow the microphone: the style sheet glides each reading in.
const LIVE_METER: ReadonlySet<string> = new Set(["awaiting", "nosignal", "listening", "holding"]);

export class PillMotion {
    private arrival: Motion | null = null;
    private finish: Motion | null = null;
    private spin: Motion | null = null;
    private think: Motion[] | null = null;
    private glides: Motion[] | null = null;
    private glideFrom: string[] | null = null;
    // Whether the capsule is arriving: from a new session's first face to the
    // arrival's end or the next rest. A finish stops the arrival but leaves
    // it due, so a session face after it arrives again.
    private arriving = false;
    private finishing = false;
    private spinning = false;
    private thinking = false;

    constructor(private readonly parts: PillMotionParts) {}

    /** Before a face is written: whether its bars are to glide from the ones drawn now. */
    willShow(face: MotionFace): void {
        this.glideFrom = gliding(face) && !this.parts.reducedMotion() ? this.parts.drawnHeights() : null;
    }

    /** Sets the motions going that the face painted just now calls for, and stops the others. */
    show(face: MotionFace): void {
        const session = face.face === "session";
        const from = this.glideFrom;
        this.glideFrom = null;
        if (from) {
            this.glideMotions().forEach((glide, i) => {
                if (from[i] === undefined) return;
                (glide.effect as KeyframeEffect | null)?.setKeyframes([{ offset: 0, height: from[i] }]);
                this.start(glide);
            });
        } else if (!gliding(face)) {
            for (const glide of this.glides ?? []) this.stop(glide);
        }
        if (face.face === "result") {
            if (!this.finishing) {
                this.finishing = true;
                this.stop(this.arrival);
                this.start(this.finishMotion());
            }
        } else {
            if (this.finishing) {
                this.finishing = false;
                this.stop(this.finish);
                if (session && this.arriving && !face.newSession) this.start(this.arrivalMotion());
            }
            if (face.face === "rest") {
                this.arriving = false;
                this.stop(this.arrival);
            } else if (face.newSession) {
                this.arriving = true;
                this.start(this.arrivalMotion());
            }
        }

        const spinning = session && face.phase === "starting";
        if (spinning !== this.spinning) {
            this.spinning = spinning;
            if (spinning) this.start(this.spinMotion());
            else this.stop(this.spin);
        }
        const thinking = session && face.phase === "transcribing";
        if (thinking !== this.thinking) {
            this.thinking = thinking;
            for (const bar of (thinking ? this.thinkMotions() : this.think) ?? []) {
                if (thinking) this.start(bar);
                else this.stop(bar);
            }
        }
    }

    /** Stops every motion at once: the user has just asked for reduced motion. */
    calm(): void {
        for (const motion of [this.arrival, this.finish, this.spin, ...(this.think ?? []), ...(this.glides ?? [])]) this.stop(motion);
    }

    private start(motion: Motion | null): void {
        if (!motion || this.parts.reducedMotion()) return;
        motion.currentTime = 0;
        motion.play();
    }

    private stop(motion: Motion | null): void {
        motion?.cancel();
    }

    private make(target: Element | null, keyframes: Keyframe[], timing: KeyframeEffectOptions): Motion | null {
        if (!target || !this.parts.animate) return null;
        return this.parts.animate(target, keyframes, timing);
    }

    private capsuleMotion(keyframes: Keyframe[], duration: number): Motion | null {
        const motion = this.make(this.parts.pill, keyframes, { duration });
        if (motion) {
            const settled = () => this.parts.settled();
            motion.addEventListener("finish", settled);
            motion.addEventListener("cancel", settled);
        }
        return motion;
    }

    private arrivalMotion(): Motion | null {
        if (!this.arrival) {
            this.arrival = this.capsuleMotion(ARRIVAL, ARRIVAL_MS);
            this.arrival?.addEventListener("finish", () => (this.arriving = false));
        }
        return this.arrival;
    }

    private finishMotion(): Motion | null {
        this.finish ??= this.capsuleMotion(FINISH, FINISH_MS);
        return this.finish;
    }

    private spinMotion(): Motion | null {
        this.spin ??= this.make(this.parts.spinner, SPIN, { duration: SPIN_MS, iterations: Infinity });
        return this.spin;
    }

    private glideMotions(): Motion[] {
        // From the height drawn to whatever the face's own is: the missing last keyframe is the bar's height.
        this.glides ??= this.parts.bars.flatMap((bar) => {
            const motion = this.make(bar, [{ offset: 0, height: "15%" }], { duration: GLIDE_MS });
            return motion ? [motion] : [];
        });
        return this.glides;
    }

    private thinkMotions(): Motion[] {
        this.think ??= this.parts.bars.flatMap((bar, i) => {
            const motion = this.make(bar, THINK, { duration: THINK_MS, iterations: Infinity, delay: THINK_DELAYS_MS[i] ?? 0 });
            return motion ? [motion] : [];
        });
        return this.think;
    }
}

/** Whether a face draws bars of its own heights, which glide from the ones before. */
function gliding(face: MotionFace): boolean {
    return face.face === "result" || (face.face === "session" && face.phase !== null && !LIVE_METER.has(face.phase));
}
