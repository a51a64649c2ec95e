// The live caption's two rules: which caption to hold when one arrives, and
// what to draw for the face on screen. The caption is a reading of the open
// microphone, never the text that will be typed; it is drawn only while the
// very dictation it belongs to is listening.

import { captionAccepted, type LiveCaptionPayload } from "../../bridge/ipc.js";

/** The page keeps no more of a caption than this (the core sends fewer). */
export const CAPTION_KEEP = 200;

/** The caption to hold after `incoming` arrived: a newer session replaces the
 *  held one, the same session only with a higher revision; anything else,
 *  malformed payloads included, leaves the held caption as it is. */
export function newerCaption(held: LiveCaptionPayload | null, incoming: unknown): LiveCaptionPayload | null {
    if (!captionAccepted(held, incoming)) return held;
    return { sessionId: incoming.sessionId, revision: incoming.revision, text: incoming.text.slice(-CAPTION_KEEP) };
}

/** The text to draw, or null for nothing: only for the session on screen, and
 *  only while it listens. An empty caption (the core's clearing one) draws nothing. */
export function captionToShow(
    sessionOnScreen: number | null,
    phase: string | null,
    held: LiveCaptionPayload | null,
): string | null {
    if (held === null || sessionOnScreen === null || held.sessionId !== sessionOnScreen) return null;
    if (phase !== "listening" && phase !== "holding") return null;
    return held.text === "" ? null : held.text;
}
