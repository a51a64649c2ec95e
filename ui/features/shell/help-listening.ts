// The help window's quick start says how a dictation ends as the keep-listening
// switch is now: with it on, a pause does not end one, only the shortcut does.

import { type Bridge, CMD_GET_SETTINGS, getBridge, invoke, isRecord } from "../../bridge/ipc.js";
import type { Page } from "../../base/page.js";

export const ENDS_ON_PAUSE = "Pause, or press the shortcut again. ZelmApp types what you said.";
export const ENDS_ON_SHORTCUT = "Press the shortcut again when you are done. ZelmApp types what you said.";

/** Paints the quick start's stop step from the stored settings; a refused read leaves the page's own words. */
export async function paintHelpStop(doc: Document, bridge: Bridge | null): Promise<void> {
    const step = doc.getElementById("help-quick-stop");
    if (step === null || bridge === null) return;
    let s: unknown;
    try {
        s = await invoke(CMD_GET_SETTINGS, undefined, bridge);
    } catch {
        console.warn("[help] get_settings was refused");
        return;
    }
    if (isRecord(s) && typeof s.silence_ms === "number") step.textContent = s.silence_ms === 0 ? ENDS_ON_SHORTCUT : ENDS_ON_PAUSE;
}

/** The help window's part that keeps the quick start true to the keep-listening switch. */
export function helpListeningPage(doc: Document, bridge: () => Bridge | null = getBridge): Page {
    return { start: () => void paintHelpStop(doc, bridge()) };
}
