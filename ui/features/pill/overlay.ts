// The pill's page. It draws one snapshot from the core and nothing else: a
// page without a snapshot draws nothing, and every fact on screen comes from
// the latest snapshot it applied. Of its own it keeps only its renderer id,
// the highest revision applied and the readings of the microphone that is
// listening right now (the meter and the live caption), besides the motions
// a change of face sets going (pill-motion.ts). It turns clicks on
// its controls into commands, reports the boxes it draws so that clicks
// elsewhere reach the applications behind, and moves its window when dragged.

import {
    CMD_ACTIVATE_PILL_SLOT,
    CMD_CANCEL_LISTENING,
    CMD_NOTE_PILL_GESTURE,
    CMD_PILL_RENDERED,
    CMD_SET_PILL_HIT_RECT,
    CMD_SET_PILL_INTERACTING,
    CMD_SET_PILL_PINNED,
    CMD_SET_PILL_POSITION,
    CMD_START_LISTENING,
    CMD_STOP_LISTENING,
    CMD_SYNC_PILL,
    EV_LIVE_CAPTION,
    EV_PILL,
    EV_SOUND_CUE,
    EV_VAD,
    getBridge,
    hostCuePlayer,
    invoke,
    isRecord,
    listen,
    pillRevisionVerdict,
    type Bridge,
    type BridgeWindow,
    type LiveCaptionPayload,
    type PillFace,
    type PillSnapshot,
    type PhysicalPosition,
    type SessionPhase,
    type ShortcutStatus,
} from "../../bridge/ipc.js";
import { captionToShow, newerCaption } from "./live-caption.js";
import { PillMotion, type Animate, type MotionFace } from "./motion.js";
import { OutlineWatch } from "./outline.js";
import { DEFAULT_ANCHORS, pillSides, type GrowSide, type PillAnchors } from "./sides.js";
import type { Page } from "../../base/page.js";
import { HeldPulse, PULSE_BRIGHTEST, swing } from "../../base/held-pulse.js";

// ---------------------------------------------------------------------------
// Fixed texts

export const PHASE_LABELS: Record<SessionPhase, string> = {
    starting: "Starting…",
    awaiting: "Nothing heard yet",
    nosignal: "No sound from your microphone",
    listening: "Listening…",
    holding: "Mic open",
    disconnected: "Microphone disconnected",
    "disconnected-typing": "Microphone disconnected",
    transcribing: "Transcribing…",
    typing: "Typing…",
    finalizing: "Finishing…",
};
export const LOADING_MODEL = "Loading model…";
/** The phases after the microphone closed, while the words are being turned into text and delivered. */
const CLOSING_PHASES: ReadonlySet<string> = new Set(["transcribing", "typing", "finalizing"]);
export const NO_MODEL = "No speech model";
export const CHECK_MUTED = "Check it isn't muted";
export const TYPING_WHAT_YOU_SAID = "Typing what you said";
export const NEXT_AFTER_TYPING = "Next dictation starts after typing";
export const DEFAULT_MIC = "Using the default microphone";
export const UNCONFIRMED_TOOLTIP = "ZelmApp couldn't confirm the text was typed. Your words are saved in History.";
const START_NAME = "Start dictation";
const STOP_NAME = "End dictation";

/** Waits before each attempt to acknowledge a painted revision. */
export const ACK_DELAYS_MS = [0, 150, 600] as const;
/** `set_pill_interacting` false follows the last movement after this long. */
export const RELEASE_AFTER_MS = 2000;
/** The position is saved once the window has stood still this long. */
export const SAVE_AFTER_MS = 400;

// The meter's constants: bar weights from left to right, the smoothing
// factor, the peak's decay per frame and the floors.
const WEIGHTS = [0.55, 0.8, 1.0, 0.8, 0.55] as const;
const SMOOTHING = 0.4;
const PEAK_DECAY = 0.995;
const HEIGHT_FLOOR = 15;
const SCALE_FLOOR = 0.05;

const MIC_OPEN: ReadonlySet<string> = new Set(["awaiting", "nosignal", "listening", "holding"]);

/** One breath of the rim of a microphone that stays open, and its held values (ten a second). */
export const BREATH_MS = 3200;
const BREATH_SWING = swing(16);

// The bars are drawn about ten times a second, however often readings come:
// a level meter reads as live at that rate, and without composited layers
// each drawing costs the pill's web process and ours a whole drawing pass.
// The core sends readings in deliveries about every 100 ms (one a pass of
// the listen worker), and a delivery draws once this long has passed
// since the bars were last drawn: so each of those, and only every other one
// of deliveries that come twice as often, at an even pace that a delivery a
// little early or late does not break. Every reading still moves the meter's
// smoothing; a drawing shows where the readings since the last one have
// brought it.
export const METER_DRAW_GAP_MS = 70;
// The readings of one delivery reach the page within a moment of each other:
// those after the first are drawn with it (the bars show the last).
const ONE_DELIVERY_MS = 5;
/** How long a breath's value waits for the meter's next drawing, to be drawn in the same frame:
 *  a little over the time between two drawings of the bars (about 100 ms, at most two deliveries). */
export const BREATH_WAIT_MS = 130;

// Every state attribute of the capsule that a face decides, `data-shortcut`
// aside (only a rest face says anything about it).
const DRAWN_ATTRIBUTES = [
    "data-face",
    "data-pinned",
    "data-keycaps",
    "data-phase",
    "data-reason",
    "data-outcome",
    "data-start",
    "data-issue",
    "data-session",
    "data-extent",
    "data-slot",
    "data-mic",
    "data-attention",
    "data-twoline",
    "data-fallback",
    "data-queued",
] as const;

// ---------------------------------------------------------------------------
// Pure pieces

/** " (Ctrl+Shift+U)" for a registered chord with keys, otherwise empty. */
export function chordText(shortcut: ShortcutStatus | null | undefined): string {
    if (!shortcut || shortcut.status !== "registered" || !Array.isArray(shortcut.keys) || shortcut.keys.length === 0) {
        return "";
    }
    return ` (${shortcut.keys.join("+")})`;
}

/** The result face's label; the first rule that matches wins. */
export function resultLabel(reason: string, outcome: string): string {
    if (reason === "cancel") return "Cancelled";
    switch (outcome) {
        case "problem":
            return "Not typed";
        case "unconfirmed":
            return "Check History";
        case "nothing-heard":
            return "Nothing heard";
        case "no-sound":
            return "No sound from your microphone";
    }
    return reason === "auto" ? "Got it" : "Done!";
}

/** The renderer id: "pill-", the time in base 36, "-", six random base-36 characters. */
export function makeRendererId(nowMs: number, random: number): string {
    const tail = Math.floor(random * 36 ** 6)
        .toString(36)
        .padStart(6, "0")
        .slice(-6);
    return `pill-${Math.floor(nowMs).toString(36)}-${tail}`;
}

/** The meter's readings between two resets. */
export class Meter {
    smoothed = [0, 0, 0, 0, 0];
    peak = SCALE_FLOOR;

    reset(): void {
        this.smoothed = [0, 0, 0, 0, 0];
        this.peak = SCALE_FLOOR;
    }

    /** One frame's level in; the five bar heights in percent, one decimal. */
    step(level: number): string[] {
        this.peak = Math.max(level, this.peak * PEAK_DECAY);
        const scale = Math.max(this.peak, SCALE_FLOOR);
        const perceptual = Math.sqrt(Math.min(Math.max(level, 0) / scale, 1));
        return WEIGHTS.map((weight, i) => {
            const target = Math.min(1, perceptual * weight);
            this.smoothed[i] += (target - this.smoothed[i]) * SMOOTHING;
            return `${(HEIGHT_FLOOR + this.smoothed[i] * (100 - HEIGHT_FLOOR)).toFixed(1)}%`;
        });
    }
}

/** Everything one snapshot puts on the capsule, worked out before anything is written. */
export interface Drawing {
    /** The state attributes; one of `DRAWN_ATTRIBUTES` left out is absent. */
    attributes: Map<string, string>;
    /** `data-shortcut`: set, removed, or (null) left as it is. */
    shortcut: boolean | null;
    label: string;
    labelTitle: string | null;
    second: string;
    /** The delivery problem's sentence, or null for none. */
    issue: string | null;
    /** What follows the names of Start and Stop. */
    chord: string;
    keycaps: readonly string[];
    /** The capsule's classes: the looks of its parts (`looksOf`). */
    looks: readonly string[];
}

// The phases that draw Stop and Cancel, those that draw no meter, and those
// whose bars follow the microphone in its colour.
const ENDS_DRAWN: ReadonlySet<string> = new Set(["starting", "awaiting", "nosignal", "listening", "holding", "disconnected", "disconnected-typing"]);
const NO_METER: ReadonlySet<string> = new Set(["starting", "nosignal", "disconnected", "disconnected-typing"]);
const LIVE_BARS: ReadonlySet<string> = new Set(["awaiting", "listening", "holding"]);
const SESSION_BARS: Readonly<Record<string, string>> = { finalizing: "bars-finalizing", transcribing: "bars-thinking", typing: "bars-typing" };
// The outcomes that a result draws as a cancel does.
const CANCEL_LOOK: ReadonlySet<string> = new Set(["problem", "nothing-heard", "no-sound"]);

/** The looks of the capsule's parts that a face calls for, worked out from its
 * attributes: which parts are drawn ("shows-…", "hides-labels"), the Start
 * button dimmed while the model loads, the collapsed resting pill ("folded"),
 * an unclipped first line ("label-wide") and one colour each of the bars
 * ("bars-…") and of the first line ("label-…"). The style sheet's rules of
 * the parts name these classes alone, so that a change of face restyles only
 * the parts whose look it changes. */
export function looksOf(attributes: ReadonlyMap<string, string>): string[] {
    const face = attributes.get("data-face");
    if (face === "rest") {
        const looks = ["shows-start", "shows-pin", "shows-mark"];
        if (attributes.has("data-slot")) looks.push("shows-slot");
        const start = attributes.get("data-start");
        if (start === "ready") looks.push("hides-labels");
        else if (start === "model-loading" || start === "no-model") looks.push("start-loading");
        if (attributes.get("data-extent") === "collapsed") looks.push("folded");
        return looks;
    }
    if (face === "result") {
        const reason = attributes.get("data-reason");
        const outcome = attributes.get("data-outcome") ?? "";
        // A cancel wins over any outcome, then an unconfirmed delivery, then a stop on silence.
        const tone = reason === "cancel" || CANCEL_LOOK.has(outcome) ? "cancel" : outcome === "unconfirmed" ? "unconfirmed" : reason === "auto" ? "auto" : "done";
        const soundless = outcome === "no-sound" && reason !== "cancel";
        const looks = ["shows-pin", "shows-mark", soundless ? "shows-mic-off" : "shows-meter", `bars-${tone}`, `label-${tone}`];
        if (soundless) looks.push("label-wide");
        return looks;
    }
    if (face !== "session") return [];
    const phase = attributes.get("data-phase") ?? "";
    const disconnected = phase.startsWith("disconnected");
    const looks: string[] = [];
    if (ENDS_DRAWN.has(phase)) looks.push("shows-ends");
    if (!NO_METER.has(phase)) looks.push("shows-meter");
    if (phase === "starting") looks.push("shows-spinner");
    if (phase === "nosignal") looks.push("shows-mic-off");
    if (disconnected) looks.push("shows-unplugged");
    if (phase === "disconnected") looks.push("label-wide");
    if (LIVE_BARS.has(phase)) looks.push("bars-live");
    else if (SESSION_BARS[phase]) looks.push(SESSION_BARS[phase]);
    if (phase === "nosignal" || disconnected || attributes.has("data-fallback")) looks.push("label-silent");
    else if (phase === "starting") looks.push("label-dim");
    return looks;
}

/** The whole drawing of a snapshot: every field of its face is read, and
 * whatever it does not name is left out, so nothing of an earlier face stays. */
export function drawingOf(snapshot: PillSnapshot): Drawing {
    const drawing = faceDrawing(snapshot);
    drawing.looks = looksOf(drawing.attributes);
    return drawing;
}

function faceDrawing(snapshot: PillSnapshot): Drawing {
    const face = snapshot.face;
    const attributes = new Map<string, string>([
        ["data-face", face.face],
        ["data-pinned", snapshot.presence === "pinned" ? "true" : "false"],
        ["data-keycaps", snapshot.keycaps === "hidden" ? "hidden" : "shown"],
    ]);
    const drawing: Drawing = { attributes, shortcut: null, label: "", labelTitle: null, second: "", issue: null, chord: "", keycaps: [], looks: [] };

    if (face.face === "rest") {
        attributes.set("data-start", face.start);
        attributes.set("data-extent", face.extent);
        if (face.slot) attributes.set("data-slot", face.slot);
        if (face.attention === true) attributes.set("data-attention", "true");
        drawing.label = face.start === "model-loading" ? LOADING_MODEL : face.start === "no-model" ? NO_MODEL : "";
        if (face.start === "no-model" && face.start_reason) {
            attributes.set("data-twoline", "true");
            drawing.second = drawing.labelTitle = face.start_reason;
        }
        const shortcut = face.shortcut;
        drawing.shortcut = !!shortcut && shortcut.status === "registered";
        if (shortcut && shortcut.status === "registered" && snapshot.keycaps !== "hidden") drawing.keycaps = shortcut.keys ?? [];
        drawing.chord = chordText(shortcut);
        return drawing;
    }

    attributes.set("data-session", String(face.session_id));
    if (face.face === "result") {
        attributes.set("data-reason", face.reason);
        attributes.set("data-outcome", face.outcome);
        drawing.label = resultLabel(face.reason, face.outcome);
        if (face.reason !== "cancel" && face.outcome === "unconfirmed") drawing.labelTitle = UNCONFIRMED_TOOLTIP;
        return drawing;
    }

    attributes.set("data-phase", face.phase);
    drawing.label = PHASE_LABELS[face.phase] ?? "";
    drawing.chord = chordText(face.shortcut);
    if (face.issue && typeof face.issue.message === "string") {
        attributes.set("data-issue", "true");
        drawing.issue = face.issue.message;
        // Once delivery has said the words did not go, the face says so too:
        // never "Typing…" beside "not typed".
        if (CLOSING_PHASES.has(face.phase)) drawing.label = resultLabel("stop", "problem");
    }
    const open = MIC_OPEN.has(face.phase);
    const fallback = face.fallback ?? null;
    const twoLines = (second: string) => {
        attributes.set("data-twoline", "true");
        drawing.second = second;
    };
    if (face.phase === "disconnected-typing") {
        twoLines(TYPING_WHAT_YOU_SAID);
    } else if (face.phase === "nosignal") {
        if (fallback) {
            attributes.set("data-fallback", "true");
            twoLines(`${fallback.chosen} not found`);
        } else {
            twoLines(CHECK_MUTED);
        }
    } else if (open && fallback) {
        attributes.set("data-fallback", "true");
        drawing.label = `${fallback.chosen} not found`;
        twoLines(fallback.using ? `Using ${fallback.using}` : DEFAULT_MIC);
    } else if (!open && face.queued === true) {
        attributes.set("data-queued", "true");
        twoLines(NEXT_AFTER_TYPING);
    }
    if (open && face.cutoff === "explicit-stop") attributes.set("data-mic", "stays-open");
    return drawing;
}

export interface HitBox {
    x: number;
    y: number;
    width: number;
    height: number;
}

/** True when every number of every box is within half a pixel of the other list's. */
export function sameBoxes(a: readonly HitBox[] | null, b: readonly HitBox[]): boolean {
    if (a === null || a.length !== b.length) return false;
    const near = (p: number, q: number) => Math.abs(p - q) <= 0.5;
    return a.every(
        (box, i) =>
            near(box.x, b[i].x) && near(box.y, b[i].y) && near(box.width, b[i].width) && near(box.height, b[i].height),
    );
}

// ---------------------------------------------------------------------------
// The page

/** What the page needs from its surroundings; the tests hand in their own. */
export interface OverlayHost {
    document: Document;
    setTimeout(run: () => void, ms: number): unknown;
    clearTimeout(id: unknown): void;
    /** Runs `run` once, after the next frame has been laid out and painted. */
    afterFrame(run: () => void): unknown;
    now(): number;
    random(): number;
    /** Absent where the platform has none: sizes are then reported only on the other occasions. */
    ResizeObserver?: new (callback: () => void) => { observe(target: Element): void };
    /** The cues' one player (an audio element, or the host's own), made on first use. */
    makeAudio(): CueAudio;
    /** A source the player can play for a cue file of the page's own. */
    cueSource(path: string): Promise<string>;
    /** The style sheet's anchor numbers, or null where they cannot be read. */
    anchors(): Partial<PillAnchors> | null;
    /** Absent where the page cannot animate: the faces are then drawn still. */
    animate?: Animate;
    /** Whether the user asks for reduced motion; absent, they do not. */
    reducedMotion?(): boolean;
    /** Runs `run` once the next frame has been drawn; absent, the page takes its style as always drawn. */
    frameDrawn?(run: () => void): void;
    /** Runs `run` once, in the next frame before it is painted; absent, `afterFrame` serves. */
    beforeFrame?(run: () => void): unknown;
    /** Device pixels per CSS pixel; absent, one. */
    pixelRatio?(): number;
    console: Pick<Console, "warn" | "debug">;
}

export interface CueAudio {
    src: string;
    preload: string;
    currentTime: number;
    play(): Promise<void> | void;
}

/** The cues' player where the host plays them: each play hands the cue file
 *  named by `src` to `playCue`, which cuts off the cue before as the audio
 *  element would. */
export function hostCueAudio(playCue: (path: string) => Promise<void>): CueAudio {
    return {
        src: "",
        preload: "",
        currentTime: 0,
        play() {
            return playCue(this.src);
        },
    };
}

export interface Overlay {
    readonly rendererId: string;
    /** The highest revision painted; -1 before the first. */
    applied(): number;
    /** Settles once the boot has done what it could. */
    readonly booted: Promise<void>;
    apply(value: unknown): void;
    measureSides(): Promise<void>;
    /** Stops the face's motions: the user has just asked for reduced motion. */
    calmMotion(): void;
}

const el = <T extends Element>(doc: Document, id: string) => doc.getElementById(id) as T | null;

const setAttr = (node: Element, name: string, value: string | null) => {
    if (node.getAttribute(name) === value) return;
    if (value === null) node.removeAttribute(name);
    else node.setAttribute(name, value);
};

// A text is changed in its own node: the node keeps its box, where a new
// one would have to be added to the layout tree and laid out afresh.
const setText = (node: HTMLElement | null, text: string) => {
    if (!node || node.textContent === text) return;
    const only = node.firstChild;
    if (text !== "" && only !== null && only === node.lastChild && only.nodeType === only.TEXT_NODE) (only as Text).data = text;
    else node.textContent = text;
};

/** The cues' one player; each cue's playable source is fetched once, and only the latest cue asked for plays. */
class CuePlayer {
    private audio: CueAudio | null = null;
    private readonly sources = new Map<string, Promise<string>>();
    private ticket = 0;

    constructor(
        private readonly host: OverlayHost,
        private readonly warn: (message: string) => void,
    ) {}

    private sourceOf(cue: string): Promise<string> {
        let source = this.sources.get(cue);
        if (!source) {
            source = this.host.cueSource(`sounds/${cue}.wav`);
            this.sources.set(cue, source);
            source.catch(() => this.sources.delete(cue));
        }
        return source;
    }

    /** A sound-cue event, with the session the pill shows. */
    heard(payload: unknown, onScreen: number | null): void {
        if (!isRecord(payload) || (payload.cue !== "start" && payload.cue !== "done")) return;
        const cue = payload.cue;
        // The done cue of a finished dictation can arrive while a newer one listens.
        if (typeof payload.session_id === "number" && onScreen !== null && payload.session_id < onScreen) return;
        const ticket = ++this.ticket;
        const failed = (e: unknown) => this.warn(`the ${cue} cue could not play (${String(e)})`);
        this.sourceOf(cue).then((src) => {
            if (ticket !== this.ticket) return;
            try {
                if (!this.audio) {
                    this.audio = this.host.makeAudio();
                    this.audio.preload = "auto";
                }
                const audio = this.audio;
                if (audio.src !== src) audio.src = src;
                audio.currentTime = 0;
                Promise.resolve(audio.play()).catch(failed);
            } catch (e) {
                failed(e);
            }
        }, failed);
    }
}

/** The boxes the pill draws, reported so that clicks elsewhere reach the applications behind. */
class HitBoxes {
    private last: HitBox[] | null = null;
    private queued = false;

    constructor(
        private readonly host: OverlayHost,
        private readonly stack: HTMLElement | null,
        private readonly sendBoxes: (rects: HitBox[]) => void,
    ) {}

    /** Reports again whenever a box may have moved. */
    watch(): void {
        const stack = this.stack;
        if (!stack) return;
        const schedule = () => this.schedule();
        if (this.host.ResizeObserver) {
            const observer = new this.host.ResizeObserver(schedule);
            observer.observe(stack);
            for (const child of Array.from(stack.children))
                if (!child.hasAttribute("data-click-through")) observer.observe(child);
        }
        // A style sheet's animation may move a box, which no size observer sees.
        stack.addEventListener("animationend", schedule);
        stack.addEventListener("animationcancel", schedule);
    }

    // One report a frame, read once the frame has laid itself out: read
    // earlier, it would lay out on the spot whatever the frame had written.
    schedule(): void {
        if (this.queued) return;
        this.queued = true;
        this.host.afterFrame(() => {
            this.queued = false;
            this.report();
        });
    }

    private report(): void {
        const stack = this.stack;
        if (!stack) return;
        const whole = boxOf(stack);
        if (!(whole.width > 0 && whole.height > 0)) return;
        const boxes: HitBox[] = [];
        for (const child of Array.from(stack.children)) {
            if (child.hasAttribute("data-click-through")) continue;
            const box = boxOf(child);
            if (box.width > 0 && box.height > 0) boxes.push(box);
        }
        const rects = boxes.length > 0 ? boxes : [whole];
        if (sameBoxes(this.last, rects)) return;
        this.last = rects;
        this.sendBoxes(rects);
    }
}

function boxOf(node: Element): HitBox {
    const r = node.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
}

/** Which way the pill grows and where its caption goes, from where its window stands on its screen. */
class PillSideWatch {
    private grow: GrowSide = "right";
    private growWritten = false;

    constructor(
        private readonly host: OverlayHost,
        private readonly stack: HTMLElement | null,
        private readonly bridge: Bridge | null,
        private readonly win: BridgeWindow | null,
        private readonly moved: () => void,
    ) {}

    private anchorNumbers(): PillAnchors {
        const read = this.host.anchors() ?? {};
        const pick = (v: number | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
        return {
            x: pick(read.x, DEFAULT_ANCHORS.x),
            y: pick(read.y, DEFAULT_ANCHORS.y),
            collapsedWidth: pick(read.collapsedWidth, DEFAULT_ANCHORS.collapsedWidth),
            headroom: pick(read.headroom, DEFAULT_ANCHORS.headroom),
        };
    }

    async measure(): Promise<void> {
        const { stack, win, bridge } = this;
        if (!stack || !win || !bridge) return;
        try {
            const [at, scale, monitor] = await Promise.all([
                win.outerPosition(),
                win.scaleFactor(),
                typeof bridge.currentMonitor === "function" ? bridge.currentMonitor() : null,
            ]);
            if (!at || !monitor || typeof scale !== "number" || !(scale > 0)) return;
            const sides = pillSides(
                at,
                scale,
                { x: monitor.position.x, y: monitor.position.y, width: monitor.size.width, height: monitor.size.height },
                this.anchorNumbers(),
            );
            if (sides.grow !== this.grow || !this.growWritten) {
                this.grow = sides.grow;
                this.growWritten = true;
                stack.setAttribute("data-grow", this.grow);
                // The boxes move without changing size: no size observer notices.
                this.moved();
            }
            if (stack.getAttribute("data-caption") !== sides.caption) {
                stack.setAttribute("data-caption", sides.caption);
                this.moved();
            }
        } catch {
            // The current sides stay; at worst an expansion is clipped at a screen edge.
        }
    }
}

/** A window position from the host, or null for anything else. */
function positionOf(p: unknown): PhysicalPosition | null {
    return isRecord(p) && typeof p.x === "number" && typeof p.y === "number" ? { x: p.x, y: p.y } : null;
}

/** Moving the pill's window by dragging it, and saving where the user left it. */
class PillDrag {
    private releaseTimer: unknown = null;
    private saveTimer: unknown = null;
    // Whether the core was last told that the user handles the pill.
    private interacting = false;
    // Whether a move of the window is the user's: from a press on the pill
    // until the pointer moves over it again with no button held. The core
    // moves the window too (its default spot, a reset, a slide back onto the
    // screen), and such a move is no position the user chose.
    private userMoving = false;
    // Where the window stood at the press, asked of the window itself.
    private pressedAt: Promise<PhysicalPosition | null> | null = null;
    // The last position this drag saved, if it saved one.
    private savedThisDrag: PhysicalPosition | null = null;

    constructor(
        private readonly host: OverlayHost,
        private readonly bridge: Bridge | null,
        private readonly win: BridgeWindow | null,
        private readonly warn: (message: string) => void,
        private readonly measureSides: () => Promise<void>,
    ) {}

    listen(stack: HTMLElement): void {
        stack.addEventListener("mousedown", (e) => void this.pressed(e as MouseEvent));
        stack.addEventListener("mousemove", (e) => {
            if ((e as MouseEvent).buttons === 0 && this.userMoving) void this.dragEnded();
        });
        stack.addEventListener("mouseenter", () => void this.measureSides());
    }

    private stopTimer(id: unknown): null {
        if (id !== null) this.host.clearTimeout(id);
        return null;
    }

    private sendInteracting(active: boolean): Promise<unknown> {
        this.interacting = active;
        return invoke(CMD_SET_PILL_INTERACTING, { active }, this.bridge).catch((e: unknown) =>
            this.warn(`set_pill_interacting ${active} was refused (${String(e)})`),
        );
    }

    private scheduleRelease(): void {
        this.releaseTimer = this.stopTimer(this.releaseTimer);
        this.releaseTimer = this.host.setTimeout(() => {
            this.releaseTimer = null;
            void this.sendInteracting(false);
        }, RELEASE_AFTER_MS);
    }

    private afterStill(run: () => void): void {
        this.saveTimer = this.stopTimer(this.saveTimer);
        this.saveTimer = this.host.setTimeout(() => {
            this.saveTimer = null;
            run();
        }, SAVE_AFTER_MS);
    }

    private async pressed(e: MouseEvent): Promise<void> {
        if (e.button !== 0) return;
        const target = e.target as Element | null;
        if (target && typeof target.closest === "function" && target.closest("button")) return;
        invoke(CMD_NOTE_PILL_GESTURE, { kind: "body" }, this.bridge).catch(() => undefined);
        // Asked before the drag is, so the answer is where the drag began.
        this.pressedAt = this.positionNow();
        this.savedThisDrag = null;
        this.userMoving = true;
        this.releaseTimer = this.stopTimer(this.releaseTimer);
        this.saveTimer = this.stopTimer(this.saveTimer);
        await this.sendInteracting(true);
        try {
            await this.win?.startDragging();
        } catch (error) {
            this.warn(`the window could not be moved (${String(error)})`);
        }
        // The native move returns at once, so this also covers a press without a drag.
        this.scheduleRelease();
    }

    /** The window moved, by the user or by the core. */
    moved(position: PhysicalPosition): void {
        const at = positionOf(position);
        if (!at) return;
        const { x, y } = at;
        if (!this.userMoving) {
            this.afterStill(() => void this.measureSides());
            return;
        }
        // A drag that paused past the release and goes on is guarded again
        // before anything else: the recording must not end on silence mid-move.
        if (!this.interacting) void this.sendInteracting(true);
        this.afterStill(() => this.save({ x, y }));
        this.scheduleRelease();
    }

    private save(position: PhysicalPosition): void {
        this.savedThisDrag = position;
        const { x, y } = position;
        invoke(CMD_SET_PILL_POSITION, { x, y }, this.bridge).catch((e: unknown) =>
            this.warn(`set_pill_position was refused (${String(e)})`),
        );
        void this.measureSides();
    }

    private positionNow(): Promise<PhysicalPosition | null> {
        if (!this.win) return Promise.resolve(null);
        return this.win.outerPosition().then(positionOf, () => null);
    }

    // The window's reports of the drag come by another way than the pointer's
    // and may reach the page after the pointer's first move past the drag's
    // end, when they no longer count as the user's. So the end of a drag saves
    // where the window itself says it stands, unless the drag left it where
    // it began or where the drag last saved it.
    private async dragEnded(): Promise<void> {
        this.userMoving = false;
        const began = this.pressedAt ?? Promise.resolve(null);
        this.pressedAt = null;
        const [from, to] = await Promise.all([began, this.positionNow()]);
        if (!to || this.userMoving) return;
        const same = (a: PhysicalPosition | null) => a !== null && a.x === to.x && a.y === to.y;
        const settled = this.savedThisDrag ?? from;
        // A save still waiting for the window to stand still would only repeat this one or save a spot it passed.
        this.saveTimer = this.stopTimer(this.saveTimer);
        if (same(settled)) return;
        this.save(to);
    }
}

/** The pill's parts in the page; any may be missing. */
interface PillParts {
    stack: HTMLElement | null;
    pill: HTMLElement | null;
    label: HTMLElement | null;
    labelSub: HTMLElement | null;
    keycaps: HTMLElement | null;
    issue: HTMLElement | null;
    caption: HTMLElement | null;
    captionText: HTMLElement | null;
    spinner: Element | null;
    startBtn: HTMLElement | null;
    stopBtn: HTMLElement | null;
    rim: HTMLElement | null;
    bars: HTMLElement[];
}

function pillParts(doc: Document): PillParts {
    return {
        stack: el<HTMLElement>(doc, "pill-stack"),
        pill: el<HTMLElement>(doc, "pill"),
        label: el<HTMLElement>(doc, "label"),
        labelSub: el<HTMLElement>(doc, "label-sub"),
        keycaps: el<HTMLElement>(doc, "keycaps"),
        issue: el<HTMLElement>(doc, "issue"),
        caption: el<HTMLElement>(doc, "caption"),
        captionText: el<HTMLElement>(doc, "caption-text"),
        spinner: doc.querySelector("#pill > .spinner"),
        startBtn: el<HTMLElement>(doc, "start-btn"),
        stopBtn: el<HTMLElement>(doc, "stop-btn"),
        rim: doc.querySelector<HTMLElement>("#pill > .rim"),
        bars: Array.from(doc.querySelectorAll<HTMLElement>("#waveform .bar")),
    };
}

/** Starts the pill's page in `host.document`. */
export function startOverlay(host: OverlayHost, bridge: Bridge | null): Overlay {
    const overlay = new PillPage(host, bridge);
    overlay.start();
    return overlay;
}

class PillPage implements Overlay {
    readonly rendererId: string;
    booted: Promise<void> = Promise.resolve();
    private appliedRevision = -1;
    private readonly doc: Document;
    private readonly parts: PillParts;
    private readonly win: BridgeWindow | null;

    // ---- the meter and the caption (the microphone's readings) ----
    private readonly meter = new Meter();
    private meterSession: number | null = null;
    private enteredSession: number | null = null;
    private heldCaption: LiveCaptionPayload | null = null;
    // Whether frames wrote the bars' heights since the last reset.
    private barsMoved = false;
    // When the bars were last drawn from readings, on the host's clock; null before the first since the last reset.
    private barsDrawnAt: number | null = null;

    // Whether a face was written that no frame has drawn yet, and what of it the motions go by.
    private faceUndrawn = false;
    private lastMoves: MotionFace | null = null;

    private readonly cues: CuePlayer;
    private readonly hitBoxes: HitBoxes;
    private readonly outline: OutlineWatch | null;
    private readonly sides: PillSideWatch;
    private readonly drag: PillDrag;
    private readonly motion: PillMotion;
    private readonly breath: HeldPulse;

    constructor(
        private readonly host: OverlayHost,
        private readonly bridge: Bridge | null,
    ) {
        this.doc = host.document;
        this.rendererId = makeRendererId(host.now(), host.random());
        const parts = (this.parts = pillParts(this.doc));
        if (!parts.stack || !parts.pill) this.warn("the page has no pill stack");
        this.win = bridge && isRecord(bridge.window) ? bridge.window : null;
        const warn = (message: string) => this.warn(message);
        this.cues = new CuePlayer(host, warn);
        this.hitBoxes = new HitBoxes(host, parts.stack, (rects) => {
            invoke(CMD_SET_PILL_HIT_RECT, { rendererId: this.rendererId, rects }, bridge).catch(() => undefined);
        });
        this.outline = this.makeOutline();
        this.sides = new PillSideWatch(host, parts.stack, bridge, this.win, () => {
            this.hitBoxes.schedule();
            this.outline?.schedule();
        });
        this.drag = new PillDrag(host, bridge, this.win, warn, () => this.measureSides());
        this.motion = this.makeMotion();
        const rim = parts.rim;
        this.breath = new HeldPulse(
            host,
            (value) => {
                if (value === null) rim?.style.removeProperty("--breath");
                else rim?.style.setProperty("--breath", String(Math.min(value, PULSE_BRIGHTEST)));
            },
            BREATH_SWING,
            BREATH_WAIT_MS,
            () => host.now(),
        );
    }

    start(): void {
        this.wireControls();
        this.hitBoxes.watch();
        if (this.outline) {
            const { stack, pill, keycaps, issue, caption } = this.parts;
            this.outline.watch([stack, pill, keycaps, issue, caption]);
            stack?.addEventListener("animationend", () => this.outline?.schedule());
            stack?.addEventListener("animationcancel", () => this.outline?.schedule());
        }
        if (this.parts.stack) this.drag.listen(this.parts.stack);
        this.doc.addEventListener("visibilitychange", () => this.followBreath());
        this.booted = this.boot();
    }

    applied(): number {
        return this.appliedRevision;
    }

    measureSides(): Promise<void> {
        return this.sides.measure();
    }

    /** Stops the face's motions: the user has just asked for reduced motion. */
    calmMotion(): void {
        this.motion.calm();
        this.breath.stop();
    }

    // The rim of a microphone that stays open breathes while the page is in sight.
    private followBreath(): void {
        const open = this.parts.pill?.getAttribute("data-mic") === "stays-open";
        const seen = this.doc.visibilityState !== "hidden";
        if (open && seen && !(this.host.reducedMotion?.() ?? false)) this.breath.start(BREATH_MS);
        else this.breath.stop();
    }

    private warn(message: string): void {
        this.host.console.warn(`overlay: ${message}`);
    }

    // Where the host cuts the window to what the page draws, the page tells it
    // the outline it draws whenever that may have changed.
    private makeOutline(): OutlineWatch | null {
        const bridge = this.bridge;
        if (!bridge || typeof bridge.setOutline !== "function") return null;
        const setOutline = bridge.setOutline.bind(bridge);
        const host = this.host;
        const { pill, keycaps, issue, caption } = this.parts;
        return new OutlineWatch(
            {
                beforeFrame: (run) => (host.beforeFrame ?? host.afterFrame)(run),
                pixelRatio: () => host.pixelRatio?.() ?? 1,
                ResizeObserver: host.ResizeObserver,
            },
            () => {
                const drawing: Element[] = [];
                if (pill) drawing.push(pill);
                if (keycaps) drawing.push(...Array.from(keycaps.children));
                if (issue) drawing.push(issue);
                // The caption fades out, but is cut away at once: a fading part in the cut would show black.
                if (caption && caption.getAttribute("data-on") === "true") drawing.push(caption);
                return drawing;
            },
            (boxes) => void setOutline(boxes).catch((e: unknown) => this.warn(`the outline was refused (${String(e)})`)),
            () => this.motion.capsuleMoving(),
        );
    }

    // Set going and stopped after the face is written; nothing here reads layout.
    private makeMotion(): PillMotion {
        const { pill, stack, spinner, bars } = this.parts;
        return new PillMotion({
            pill,
            stack,
            spinner,
            bars,
            animate: this.host.animate ?? null,
            reducedMotion: () => this.host.reducedMotion?.() ?? false,
            // The arrival and finish scale the capsule, which no size observer sees.
            settled: () => {
                this.hitBoxes.schedule();
                this.outline?.schedule();
            },
            moving: () => this.outline?.schedule(),
            drawnHeights: () => {
                // Read before the face is written and only once the last face has
                // been drawn, so the style is clean and the read costs nothing; a
                // bar's --bar is a percentage, so no layout is read. A face that
                // follows one never drawn has no glide to make.
                const meter = bars[0]?.parentElement;
                if (this.faceUndrawn || !pill?.hasAttribute("data-face") || !meter || typeof meter.computedStyleMap !== "function") return null;
                if (String(meter.computedStyleMap().get("display")) === "none") return null;
                return bars.map((bar) => String(bar.computedStyleMap().get("--bar")));
            },
            drawnOpacity: () => {
                // As the heights: read only once the last face has been drawn.
                if (this.faceUndrawn || !pill?.hasAttribute("data-face") || typeof pill.computedStyleMap !== "function") return null;
                return String(pill.computedStyleMap().get("opacity"));
            },
        });
    }

    // ---- the microphone's readings ----

    private resetMeter(): void {
        this.meter.reset();
        this.barsDrawnAt = null;
        if (!this.barsMoved) return;
        this.barsMoved = false;
        for (const bar of this.parts.bars) bar.style.removeProperty("--bar");
    }

    private sessionOnScreen(): number | null {
        const raw = this.parts.pill?.getAttribute("data-session");
        if (raw === null || raw === undefined || raw === "") return null;
        const id = Number(raw);
        return Number.isFinite(id) ? id : null;
    }

    private paintCaption(): void {
        const { caption, captionText, pill } = this.parts;
        if (!caption || !captionText) return;
        const text = captionToShow(this.sessionOnScreen(), pill?.getAttribute("data-phase") ?? null, this.heldCaption);
        if (text === null) {
            if (caption.getAttribute("data-on") !== "false") {
                caption.setAttribute("data-on", "false");
                this.outline?.schedule();
            }
            return;
        }
        if (captionText.textContent !== text) captionText.textContent = text;
        if (caption.getAttribute("data-on") !== "true") {
            caption.setAttribute("data-on", "true");
            this.outline?.schedule();
        }
    }

    private heardCaption(payload: unknown): void {
        const next = newerCaption(this.heldCaption, payload);
        if (next === this.heldCaption) return;
        this.heldCaption = next;
        this.paintCaption();
    }

    private onFrame(payload: unknown): void {
        if (!isRecord(payload) || typeof payload.level !== "number" || this.meterSession === null) return;
        if (typeof payload.session_id === "number" && payload.session_id !== this.meterSession) return;
        // Each bar's --bar, which slides its halves by a transform: a reading
        // restyles the bars alone and lays nothing out.
        const heights = this.meter.step(payload.level);
        if (!this.barsDrawNow()) return;
        let moved = false;
        this.parts.bars.forEach((bar, i) => {
            if (bar.style.getPropertyValue("--bar") === heights[i]) return;
            bar.style.setProperty("--bar", heights[i]);
            moved = true;
        });
        this.barsMoved = true;
        // The rim's breath, due now or soon, is drawn in the frame the bars are.
        if (moved) this.breath.drawing();
    }

    // Whether a reading that has just come draws the bars (see METER_DRAW_GAP_MS).
    private barsDrawNow(): boolean {
        const now = this.host.now();
        const since = this.barsDrawnAt === null ? Infinity : now - this.barsDrawnAt;
        // A clock set back draws, and the pace starts again from there.
        if (since >= METER_DRAW_GAP_MS || since < 0) {
            this.barsDrawnAt = now;
            return true;
        }
        return since <= ONE_DELIVERY_MS;
    }

    // ---- rendering: total, from one snapshot ----
    // The drawing is worked out whole, and only what differs from what is on
    // screen is written: a part of the face that did not change costs the
    // browser no style or layout work. Nothing here reads layout.

    private nameChord(chord: string): void {
        for (const [button, name] of [
            [this.parts.startBtn, START_NAME],
            [this.parts.stopBtn, STOP_NAME],
        ] as const) {
            if (!button) continue;
            setAttr(button, "title", name + chord);
            setAttr(button, "aria-label", name + chord);
        }
    }

    private drawKeycaps(keys: readonly string[]): void {
        const keycaps = this.parts.keycaps;
        if (!keycaps) return;
        const drawn = keycaps.children;
        if (drawn.length === keys.length && keys.every((key, i) => drawn[i].textContent === key)) return;
        keycaps.replaceChildren(
            ...keys.map((key) => {
                const cap = this.doc.createElement("span");
                cap.className = "keycap";
                cap.textContent = key;
                return cap;
            }),
        );
    }

    // The motions wait for the face to be drawn before they read its style.
    private awaitDrawn(): void {
        if (!this.host.frameDrawn || this.faceUndrawn) return;
        this.faceUndrawn = true;
        this.host.frameDrawn(() => {
            this.faceUndrawn = false;
            if (this.lastMoves) this.motion.drawn(this.lastMoves);
        });
    }

    /** Writes the drawing; whether any of the capsule's own attributes changed. */
    private paint(drawing: Drawing): boolean {
        const { pill, label, labelSub, issue } = this.parts;
        if (!pill) return false;
        this.awaitDrawn();
        let changed = false;
        for (const name of DRAWN_ATTRIBUTES) {
            const value = drawing.attributes.get(name) ?? null;
            if (pill.getAttribute(name) === value) continue;
            changed = true;
            setAttr(pill, name, value);
        }
        if (drawing.shortcut !== null) setAttr(pill, "data-shortcut", drawing.shortcut ? "true" : null);
        // One write of the class list: the browser restyles the parts of the classes that came or went.
        const looks = drawing.looks.join(" ");
        if (pill.className !== looks) pill.className = looks;
        setText(label, drawing.label);
        if (label) setAttr(label, "title", drawing.labelTitle);
        setText(labelSub, drawing.second);
        setText(issue, drawing.issue ?? "");
        if (issue) setAttr(issue, "title", drawing.issue);
        this.nameChord(drawing.chord);
        this.drawKeycaps(drawing.keycaps);
        return changed;
    }

    private render(snapshot: PillSnapshot): void {
        if (!this.parts.pill) return;
        const face = snapshot.face as PillFace;
        const moves: MotionFace =
            face.face === "session"
                ? { face: "session", phase: face.phase, newSession: this.enteredSession !== face.session_id }
                : { face: face.face, phase: null, newSession: false };
        this.motion.willShow(moves);
        if (!this.paint(drawingOf(snapshot))) moves.unchanged = true;
        this.lastMoves = moves;
        if (face.face === "session") {
            const id = face.session_id;
            this.enteredSession = id;
            this.motion.show(moves);
            if (!MIC_OPEN.has(face.phase)) {
                this.resetMeter();
                this.meterSession = null;
            } else if (this.meterSession !== id) {
                this.resetMeter();
                this.meterSession = id;
            }
            return;
        }
        this.meterSession = null;
        this.resetMeter();
        if (face.face === "rest") this.enteredSession = null;
        this.motion.show(moves);
    }

    // ---- acknowledgements ----

    private acknowledge(revision: number): void {
        const attempt = (i: number) => {
            if (this.appliedRevision > revision) return; // the newer revision acknowledges itself
            invoke(CMD_PILL_RENDERED, { rendererId: this.rendererId, revision }, this.bridge).then(
                () => undefined,
                () => {
                    if (i + 1 < ACK_DELAYS_MS.length) this.host.setTimeout(() => attempt(i + 1), ACK_DELAYS_MS[i + 1]);
                    else this.warn(`revision ${revision} was not acknowledged; a hidden pill stays hidden until the next change`);
                },
            );
        };
        attempt(0);
    }

    apply(value: unknown): void {
        if (!isRecord(value) || typeof value.revision !== "number" || !isRecord(value.face)) return;
        const revision = value.revision;
        switch (pillRevisionVerdict(this.appliedRevision < 0 ? null : this.appliedRevision, revision)) {
            case "drop":
                return;
            case "acknowledge":
                this.acknowledge(revision);
                return;
            case "apply":
                this.appliedRevision = revision;
                this.render(value as unknown as PillSnapshot);
                this.outline?.schedule();
                this.followBreath();
                this.paintCaption();
                this.acknowledge(revision);
        }
    }

    // ---- controls ----

    private control(id: string, name: string, run: () => Promise<unknown>): void {
        const button = el<HTMLElement>(this.doc, id);
        if (!button) return;
        button.addEventListener("mousedown", (e) => {
            if ((e as MouseEvent).button !== 0) return;
            e.stopPropagation();
            invoke(CMD_NOTE_PILL_GESTURE, { kind: "button" }, this.bridge).catch(() => undefined);
        });
        button.addEventListener("click", (e) => {
            e.stopPropagation();
            e.preventDefault();
            run().catch((error: unknown) => this.warn(`${name} was refused (${String(error)})`));
        });
    }

    private wireControls(): void {
        const bridge = this.bridge;
        this.control("start-btn", "Start", () =>
            invoke<unknown>(CMD_START_LISTENING, { request: { expected_pill_revision: this.appliedRevision } }, bridge).then((reply) => {
                if (isRecord(reply) && reply.result === "declined") this.host.console.debug("overlay: Start was declined", reply);
            }),
        );
        this.control("stop-btn", "Stop", () => invoke(CMD_STOP_LISTENING, { request: { session_id: this.sessionOnScreen() } }, bridge));
        this.control("cancel-btn", "Cancel", () =>
            invoke(CMD_CANCEL_LISTENING, { request: { session_id: this.sessionOnScreen() } }, bridge),
        );
        this.control("slot-btn", "the slot", () => invoke(CMD_ACTIVATE_PILL_SLOT, { expectedPillRevision: this.appliedRevision }, bridge));
        this.control("pin-btn", "Pin", () =>
            invoke<unknown>(CMD_SET_PILL_PINNED, { pinned: this.parts.pill?.getAttribute("data-pinned") !== "true" }, bridge).then(
                (reply) => this.apply(reply),
            ),
        );
    }

    // ---- boot: listen first, then ask; never a guessed face ----

    private async boot(): Promise<void> {
        const { bridge, win } = this;
        if (!bridge || typeof bridge.listen !== "function") {
            this.warn("no event API; the pill stays blank");
            return;
        }
        if (win && typeof win.startDragging === "function" && typeof win.onMoved === "function") {
            win.onMoved((position) => this.drag.moved(position)).catch(() => this.warn("no window-moved events; the pill cannot be dragged"));
        } else {
            this.warn("no window facilities; the pill cannot be dragged");
        }
        try {
            await listen(EV_PILL, (event) => this.apply(event.payload), bridge);
        } catch (e) {
            this.warn(`could not listen for snapshots (${String(e)}); the pill stays blank`);
            return;
        }
        const quiet = () => undefined;
        listen(EV_VAD, (event) => this.onFrame(event.payload), bridge).catch(quiet);
        listen(EV_LIVE_CAPTION, (event) => this.heardCaption(event.payload), bridge).catch(quiet);
        listen(EV_SOUND_CUE, (event) => this.cues.heard(event.payload, this.sessionOnScreen()), bridge).catch(quiet);
        void this.measureSides();
        try {
            this.apply(await invoke<unknown>(CMD_SYNC_PILL, { rendererId: this.rendererId }, bridge));
        } catch (e) {
            this.warn(`sync_pill failed (${String(e)}); blank until a snapshot arrives`);
        }
    }
}

/** Where the style sheet keeps the anchor numbers. */
export const ANCHOR_PROPERTIES = {
    x: "--pill-anchor-x",
    y: "--pill-anchor-y",
    collapsedWidth: "--pill-collapsed-w",
    headroom: "--pill-caption-headroom",
} as const;

/** Reads the anchor numbers from the computed style of the document's root. */
export function anchorsFromStyle(style: Pick<CSSStyleDeclaration, "getPropertyValue">): Partial<PillAnchors> {
    const out: Partial<PillAnchors> = {};
    for (const [key, property] of Object.entries(ANCHOR_PROPERTIES) as [keyof PillAnchors, string][]) {
        const value = Number.parseFloat(style.getPropertyValue(property));
        if (Number.isFinite(value)) out[key] = value;
    }
    return out;
}

/** The pill, where the page has one: the real clock, frames, sounds and motion handed to `startOverlay`. */
export function overlayPage(doc: Document, win: Window): Page {
    return {
        start: () => {
            if (doc.getElementById("pill-stack")) startRealOverlay(doc, win);
        },
    };
}

function startRealOverlay(doc: Document, win: Window): void {
    const reducedMotion = win.matchMedia("(prefers-reduced-motion: reduce)");
    const hostCues = hostCuePlayer();
    const overlay = startOverlay(
        {
            document: doc,
            setTimeout: (run, ms) => win.setTimeout(run, ms),
            clearTimeout: (id) => win.clearTimeout(id as number),
            afterFrame: (run) => win.requestAnimationFrame(() => win.setTimeout(run, 0)),
            now: () => Date.now(),
            random: () => Math.random(),
            ResizeObserver: typeof ResizeObserver === "function" ? ResizeObserver : undefined,
            // Where the host plays cues itself, it is handed the cue file's own
            // path. Elsewhere the web view's media player plays them; it cannot
            // read the program's own scheme, so the cue is handed to it as a
            // blob of the same file.
            makeAudio: () => (hostCues ? hostCueAudio(hostCues) : new Audio()),
            cueSource: hostCues
                ? async (path) => path
                : async (path) => {
                      const response = await fetch(path);
                      if (!response.ok) throw new Error(`${path} answered ${response.status}`);
                      return URL.createObjectURL(await response.blob());
                  },
            anchors: () => anchorsFromStyle(win.getComputedStyle(doc.documentElement)),
            animate: (target, keyframes, timing) => new Animation(new KeyframeEffect(target, keyframes, timing), doc.timeline),
            reducedMotion: () => reducedMotion.matches,
            frameDrawn: (run) => win.requestAnimationFrame(() => win.setTimeout(run, 0)),
            beforeFrame: (run) => win.requestAnimationFrame(() => run()),
            pixelRatio: () => win.devicePixelRatio,
            console,
        },
        getBridge(),
    );
    reducedMotion.addEventListener("change", () => {
        if (reducedMotion.matches) overlay.calmMotion();
    });
}
