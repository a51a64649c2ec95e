// The control group one saved recording shows in its History row, the chip
// for a recording nobody could check, the registry that repaints every chip
// from one player state, and the two rules that stop sound playing with no
// control left on screen.

import type { ClipInfo } from "../../bridge/history-entry.js";
import type { PlaybackState } from "./clip-player.js";
import { icon } from "./icons.js";
import { showText } from "./show-text.js";
import { formatBytes } from "../../base/recordings-usage-text.js";

export const RECORDING_CONTROLS = ["play", "download", "delete"] as const;
export type RecordingControl = (typeof RECORDING_CONTROLS)[number];
const CONTROL_SELECTORS: Readonly<Record<RecordingControl, string>> = {
    play: ".recording-chip-play",
    download: ".recording-chip-download",
    delete: ".recording-chip-delete",
};
export type ChipHandlers = Readonly<Record<RecordingControl, (button: HTMLButtonElement) => void>>;

export const NO_PLAYBACK_HERE = "This window can't play recordings.";
const LABELS: Readonly<Record<RecordingControl, string>> = {
    play: "Play this recording",
    download: "Download this recording as a .wav file",
    delete: "Delete the recording, keep the text",
};
const PAUSE_LABEL = "Pause this recording";
const ICONS: Readonly<Record<RecordingControl, string>> = { play: "play", download: "download", delete: "speaker-off" };

export const UNCHECKED_LABEL = "Audio not checked";
export const UNCHECKED_TITLE =
    "This dictation was saved with a recording. ZelmApp could not read the recordings folder, so it cannot say whether the file is still there.";

export function formatClipDuration(ms: number): string {
    const seconds = Math.max(0, Math.round(ms / 1000));
    return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function clipSizeTitle(clip: Pick<ClipInfo, "bytes">): string {
    return `Recording — ${formatBytes(clip.bytes)}`;
}

function setLabel(button: HTMLElement, label: string): void {
    if (button.title !== label) button.title = label;
    if (button.getAttribute("aria-label") !== label) button.setAttribute("aria-label", label);
}

export function renderRecordingChip(
    doc: Document,
    clip: ClipInfo,
    playable: boolean,
    handlers: ChipHandlers,
): HTMLSpanElement {
    const chip = doc.createElement("span");
    chip.className = "recording-chip";
    const label = doc.createElement("span");
    label.className = "recording-chip-label";
    for (const control of RECORDING_CONTROLS) {
        const button = doc.createElement("button");
        button.type = "button";
        button.className = `recording-chip-btn recording-chip-${control}`;
        button.appendChild(icon(doc, ICONS[control]));
        button.addEventListener("click", (event) => {
            event.stopPropagation();
            handlers[control](button);
        });
        chip.appendChild(button);
        if (control === "play") chip.appendChild(label);
    }
    showClip(chip, clip, playable);
    return chip;
}

/** What a chip last showed, so showing the next row's clip formats and writes only what differs. */
const shownOnChip = new WeakMap<HTMLElement, { durationMs: number; duration: string; bytes: number; sizeTitle: string }>();

/** The chip shown for another clip: a row's element shows one row after another as History scrolls,
 *  so only what differs is written, and the label keeps its text node. */
export function showClip(chip: HTMLElement, clip: ClipInfo, playable: boolean): void {
    const data = chip.dataset;
    let shown = shownOnChip.get(chip);
    if (shown === undefined) {
        shown = { durationMs: Number.NaN, duration: "", bytes: Number.NaN, sizeTitle: "" };
        shownOnChip.set(chip, shown);
    }
    if (shown.durationMs !== clip.duration_ms) {
        shown.durationMs = clip.duration_ms;
        shown.duration = formatClipDuration(clip.duration_ms);
    }
    if (shown.bytes !== clip.bytes) {
        shown.bytes = clip.bytes;
        shown.sizeTitle = clipSizeTitle(clip);
    }
    const { duration, sizeTitle } = shown;
    if (data.state !== "idle") data.state = "idle";
    if (data.duration !== duration) data.duration = duration;
    if (data.sizeTitle !== sizeTitle) data.sizeTitle = sizeTitle;
    if (playable) {
        if (data.playable !== undefined) delete data.playable;
    } else if (data.playable !== "no") data.playable = "no";
    const label = chip.querySelector<HTMLElement>(".recording-chip-label");
    if (label !== null) {
        showText(label, duration);
        if (label.title !== sizeTitle) label.title = sizeTitle;
    }
    for (const control of RECORDING_CONTROLS) {
        const button = chip.querySelector<HTMLButtonElement>(CONTROL_SELECTORS[control]);
        if (button === null) continue;
        const unplayable = control === "play" && !playable;
        if (button.disabled !== unplayable) button.disabled = unplayable;
        setLabel(button, unplayable ? NO_PLAYBACK_HERE : LABELS[control]);
        if (control === "play" && button.firstElementChild?.classList.contains("icon-play") !== true) button.replaceChildren(icon(chip.ownerDocument, "play"));
    }
}

export function renderUncheckedChip(doc: Document): HTMLSpanElement {
    const chip = doc.createElement("span");
    chip.className = "recording-chip";
    chip.dataset.state = "unchecked";
    const label = doc.createElement("span");
    label.className = "recording-chip-label";
    label.textContent = UNCHECKED_LABEL;
    label.title = UNCHECKED_TITLE;
    chip.appendChild(label);
    return chip;
}

/** What the chip's label reads: the length, or how far the clip has played of it. */
function chipLabelText(chip: HTMLElement, concerned: boolean, state: PlaybackState, elapsedMs: number): string {
    const duration = chip.dataset.duration ?? "";
    if (!concerned) return duration;
    if (state.kind === "error") return "Couldn't play";
    if (state.kind === "loading") return "Loading…";
    // A clip that ended waits at its start, and reads as one not yet played.
    if (state.kind === "playing" || (state.kind === "paused" && elapsedMs > 0)) return `${formatClipDuration(elapsedMs)} / ${duration}`;
    return duration;
}

/** `elapsedMs` is where the player stands in the clip it holds. */
export function paintRecordingChip(chip: HTMLElement, clipId: string, state: PlaybackState, elapsedMs = 0): void {
    const concerned = state.kind !== "idle" && state.clipId === clipId;
    chip.dataset.state = concerned ? state.kind : "idle";
    const label = chip.querySelector<HTMLElement>(".recording-chip-label");
    if (label !== null) {
        label.textContent = chipLabelText(chip, concerned, state, elapsedMs);
        label.title = concerned && state.kind === "error" ? state.message : (chip.dataset.sizeTitle ?? "");
    }
    if (chip.dataset.playable === "no") return;
    const play = chip.querySelector<HTMLButtonElement>(".recording-chip-play");
    if (play === null) return;
    const playing = concerned && state.kind === "playing";
    // Painted again at every time update while the clip plays: an icon swapped for its like under a
    // press held across one (its button down on the old icon, up on the new) would lose the click.
    const shown = playing ? "pause" : "play";
    if (play.firstElementChild?.classList.contains(`icon-${shown}`) !== true) play.replaceChildren(icon(chip.ownerDocument, shown));
    setLabel(play, playing ? PAUSE_LABEL : LABELS.play);
    play.disabled = concerned && state.kind === "loading";
}

export class RecordingChips {
    private chips = new Map<string, HTMLElement>();

    register(clipId: string, chip: HTMLElement): void {
        this.chips.set(clipId, chip);
    }
    clear(): void {
        this.chips.clear();
    }
    /** A chip that left the document; a newer chip of the clip stays. */
    forget(clipId: string, chip: Element): void {
        if (this.chips.get(clipId) === chip) this.chips.delete(clipId);
    }
    has(clipId: string): boolean {
        return this.chips.has(clipId);
    }
    paintAll(state: PlaybackState, elapsedMs = 0): void {
        for (const [clipId, chip] of this.chips) paintRecordingChip(chip, clipId, state, elapsedMs);
    }
}

export interface Stoppable {
    stop(): void;
    current_state(): PlaybackState;
}

/** The windows hide instead of closing, so sound would go on with every
 *  control gone. */
export function stopWhenWindowCloses(
    win: { onCloseRequested(handler: () => void): Promise<unknown> } | null,
    player: Stoppable,
): void {
    if (win === null) return;
    win.onCloseRequested(() => player.stop()).catch(() => console.warn("[main] could not hear the window close"));
}

export function stopIfNotRendered(player: Stoppable, chips: Pick<RecordingChips, "has">): void {
    const state = player.current_state();
    if (state.kind !== "idle" && !chips.has(state.clipId)) player.stop();
}
