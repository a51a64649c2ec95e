// The pill's motions that a change of face sets off: the capsule's arrival
// and finish, its fade to a face's own opacity, the starting spinner, the
// thinking bars and the bars' glide to a face's own heights. The
// microphone's readings set no motion going: each moves the bars at once
// (overlay.ts), so the meter is drawn once a delivery of readings, as often
// as they come (about ten a second, each with the readings of the packets
// of sound since the last), rather than at every frame of a glide. Each
// motion is one animation object, made on first use and started over, never
// made anew: a style rule's animation is made afresh by the browser every
// time its rule starts to match, and every animation made lives on in the
// document until a garbage collection, so that each later style pass of the
// page walks more of them. The look of each motion is the one the style
// sheet drew before; the static look of every face stays in the style sheet.
//
// No motion runs on the capsule itself while a face may still restyle it,
// for a browser restyles an element with a running animation many times
// more slowly: the arrival and finish move the stack the capsule stands in,
// which no face restyles, and the fade runs only once the face before it
// has been drawn. A resting face fades by the style sheet's own transition,
// which the pointer's hover sets off as well.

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
/** How long a bar takes to reach a face's own height. */
export const GLIDE_MS = 90;
/** The style sheet's `--dur-base`: how long the capsule takes to fade to a face's opacity. */
export const FADE_MS = 220;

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
    /** Set when the face wrote nothing new on the capsule: it has no opacity of its own to fade to. */
    unchanged?: boolean;
}

export interface PillMotionParts {
    pill: Element | null;
    /** What the arrival and finish move: the stack around the capsule; absent, the capsule itself. */
    stack?: Element | null;
    spinner: Element | null;
    bars: readonly Element[];
    animate: Animate | null;
    /** Whether the user asked for reduced motion, read each time a motion would start. */
    reducedMotion(): boolean;
    /** The capsule's scale settled: its boxes may have changed with no size observer seeing it. */
    settled(): void;
    /** A motion has started to scale the capsule; it goes on while `capsuleMoving` says so. */
    moving?(): void;
    /** The bars' heights (their --bar) as drawn now ("28%"), or null where the meter is not drawn or cannot be read. */
    drawnHeights(): string[] | null;
    /** The capsule's opacity as drawn now ("0.72"), or null where it is not drawn or cannot be read. */
    drawnOpacity?(): string | null;
}

// The phases whose bars follow the microphone, and those of them that draw
// the bars, which glide to the floor from a face before.
const LIVE_METER: ReadonlySet<string> = new Set(["awaiting", "nosignal", "listening", "holding"]);
const LIVE_GLIDE: ReadonlySet<string> = new Set(["awaiting", "listening", "holding"]);

export class PillMotion {
    private arrival: Motion | null = null;
    private finish: Motion | null = null;
    private spin: Motion | null = null;
    private think: Motion[] | null = null;
    private glides: Motion[] | null = null;
    private glideFrom: string[] | null = null;
    // Whether the face on screen draws the microphone's readings.
    private live = false;
    private fade: Motion | null = null;
    private fadeFrom: string | null = null;
    // Whether the arrival is playing: the capsule then draws itself whole
    // (data-arriving) and the arrival's own opacity is the one seen.
    private arrivalPlaying = false;
    // Whether the capsule is arriving: from a new session's first face to the
    // arrival's end or the next rest. A finish stops the arrival but leaves
    // it due, so a session face after it arrives again.
    private arriving = false;
    private finishing = false;
    private spinning = false;
    private thinking = false;
    // The capsule's motions that scale it and are playing.
    private readonly scaling = new Set<Motion>();

    constructor(private readonly parts: PillMotionParts) {}

    /** Whether a motion is scaling the capsule right now. */
    capsuleMoving(): boolean {
        return this.scaling.size > 0;
    }

    /** Before a face is written: whether its bars are to glide from the ones drawn now. */
    willShow(face: MotionFace): void {
        const reduced = this.parts.reducedMotion();
        const glides = gliding(face) || (liveGlide(face) && !this.live);
        this.glideFrom = glides && !reduced ? this.parts.drawnHeights() : null;
        this.fadeFrom = reduced ? null : (this.parts.drawnOpacity?.() ?? null);
    }

    /** Sets the motions going that the face painted just now calls for, and stops the others. */
    show(face: MotionFace): void {
        const session = face.face === "session";
        const from = this.glideFrom;
        this.glideFrom = null;
        const live = liveGlide(face);
        if (from) {
            this.glideMotions().forEach((glide, i) => {
                // A live face's bars stand at the floor until the first reading: one drawn there has nowhere to glide.
                if (from[i] === undefined || (live && Number.parseFloat(from[i]) === BAR_FLOOR)) return;
                this.glideBar(glide, i, from[i]);
            });
        } else if (!gliding(face) && !(live && this.live)) {
            // A live face after another keeps the bars' glides going, as the style sheet's transitions did.
            for (const glide of this.glides ?? []) this.stop(glide);
        }
        this.live = live;
        if (face.face === "result") {
            if (!this.finishing) {
                this.finishing = true;
                this.stopArrival();
                this.startScaling(this.finishMotion());
            }
        } else {
            if (this.finishing) {
                this.finishing = false;
                this.stop(this.finish);
                if (session && this.arriving && !face.newSession) this.playArrival();
            }
            if (face.face === "rest") {
                this.arriving = false;
                this.stopArrival();
            } else if (face.newSession) {
                this.arriving = true;
                this.playArrival();
            }
        }
        // The arrival's own fade wins over any other.
        const fadeFrom = this.fadeFrom;
        this.fadeFrom = null;
        if (face.face !== "rest") this.hoverFades(false);
        if (this.arrivalPlaying) {
            this.stop(this.fade);
        } else if (fadeFrom !== null && face.unchanged !== true) {
            const fade = this.fadeMotion();
            if (fade) (this.parts.pill as Partial<ElementCSSInlineStyle> | null)?.style?.setProperty("--fade-from", fadeFrom);
            this.start(fade);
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

    /** The face written last has been drawn: a resting face now fades by the style sheet's own
     * transition when the pointer comes and goes. Before, that transition would also start on the
     * way into the face, beside the page's own fade, and make a new animation every time. */
    drawn(face: MotionFace): void {
        if (face.face === "rest") this.hoverFades(true);
    }

    private hoverFades(on: boolean): void {
        const pill = this.parts.pill;
        if (!pill || pill.hasAttribute("data-hover-fades") === on) return;
        if (on) pill.setAttribute("data-hover-fades", "true");
        else pill.removeAttribute("data-hover-fades");
    }

    /** Stops every motion at once: the user has just asked for reduced motion. */
    calm(): void {
        for (const motion of [this.finish, this.spin, this.fade, ...(this.think ?? []), ...(this.glides ?? [])]) this.stop(motion);
        this.stopArrival();
    }

    // The glide's first keyframe is the bar's --bar-from: new keyframes for
    // each glide would cost a style resolution of the bar every time.
    private glideBar(glide: Motion, i: number, from: string): void {
        (this.parts.bars[i] as Partial<ElementCSSInlineStyle>).style?.setProperty("--bar-from", from);
        this.start(glide);
    }

    private playArrival(): void {
        const arrival = this.arrivalMotion();
        if (!arrival || this.parts.reducedMotion()) return;
        this.stop(this.fade);
        this.startScaling(arrival);
        this.arrivalPlaying = true;
        this.parts.pill?.setAttribute("data-arriving", "true");
    }

    private stopArrival(): void {
        this.stop(this.arrival);
        this.arrived();
    }

    private arrived(): void {
        if (!this.arrivalPlaying) return;
        this.arrivalPlaying = false;
        this.parts.pill?.removeAttribute("data-arriving");
    }

    private start(motion: Motion | null): boolean {
        if (!motion || this.parts.reducedMotion()) return false;
        motion.currentTime = 0;
        motion.play();
        return true;
    }

    private startScaling(motion: Motion | null): void {
        if (!motion || !this.start(motion)) return;
        this.scaling.add(motion);
        this.parts.moving?.();
    }

    private stop(motion: Motion | null): void {
        motion?.cancel();
    }

    private make(target: Element | null, keyframes: Keyframe[], timing: KeyframeEffectOptions): Motion | null {
        if (!target || !this.parts.animate) return null;
        return this.parts.animate(target, keyframes, timing);
    }

    private capsuleMotion(keyframes: Keyframe[], duration: number): Motion | null {
        const motion = this.make(this.parts.stack ?? this.parts.pill, keyframes, { duration });
        if (motion) {
            const settled = () => {
                this.scaling.delete(motion);
                this.parts.settled();
            };
            motion.addEventListener("finish", settled);
            motion.addEventListener("cancel", settled);
        }
        return motion;
    }

    private arrivalMotion(): Motion | null {
        if (!this.arrival) {
            this.arrival = this.capsuleMotion(ARRIVAL, ARRIVAL_MS);
            this.arrival?.addEventListener("finish", () => {
                this.arriving = false;
                this.arrived();
            });
        }
        return this.arrival;
    }

    private fadeMotion(): Motion | null {
        // From the capsule's --fade-from, as the bars' glides, to whatever the face's own opacity
        // is: the missing last keyframe is the capsule's opacity.
        this.fade ??= this.make(this.parts.pill, [{ offset: 0, opacity: "var(--fade-from)", easing: EASE_OUT }], { duration: FADE_MS });
        return this.fade;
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
        // From the height drawn to whatever the face's own is: the missing last keyframe is the bar's --bar.
        this.glides ??= this.parts.bars.flatMap((bar) => {
            const motion = this.make(bar, [{ offset: 0, "--bar": "var(--bar-from)" }], { duration: GLIDE_MS });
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

/** The height of a bar the microphone has not moved, in percent. */
const BAR_FLOOR = 15;

/** Whether a face's bars follow the microphone's readings, drawn as each comes. */
function liveGlide(face: MotionFace): boolean {
    return face.face === "session" && face.phase !== null && LIVE_GLIDE.has(face.phase);
}

/** Whether a face draws bars of its own heights, which glide from the ones before. */
function gliding(face: MotionFace): boolean {
    return face.face === "result" || (face.face === "session" && face.phase !== null && !LIVE_METER.has(face.phase));
}
