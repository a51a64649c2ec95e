// The painting rules of the Settings page's cards that hold no commands of
// their own: the two Output hints, the Auto-stop card, the Startup hint, the
// Language card and the microphone list. Pure over the elements they are
// given; the page module wires them to the core.

import { onLinux } from "../shell/desk.js";

// ---------------------------------------------------------------------------
// Output hints: found by exact value, so a value a newer build sends, another
// capitalisation or a name such as "__proto__" has no description.

export const DICTATION_MODE_HINTS: ReadonlyMap<string, string> = new Map([
    [
        "flow",
        "The most accurate mode. ZelmApp hears everything you said before it types a word, then types it all at once when you stop — with the right punctuation and capitalization and no seams. The bar says Transcribing… while it works.",
    ],
    [
        "instant",
        "Less accurate than Polished. Live types a phrase at a time as you speak, and each phrase is transcribed without the rest of what you said, so expect more transcription mistakes to fix — misheard words, and rougher punctuation and capitalization where the phrases join.",
    ],
]);

const WINDOWS_CLIPBOARD_SENTENCE =
    " On Windows, your words stay out of Win+V history and Microsoft's cloud clipboard, and other clipboard managers are asked to skip them, but can ignore that.";
/** What is true of a Linux desktop's clipboard managers: asked to skip our words (the hint they read), free to ignore it. */
const LINUX_CLIPBOARD_SENTENCE = " Clipboard managers are asked to skip your words, but can ignore that.";

export const INJECT_MODE_HINTS: ReadonlyMap<string, string> = new Map([
    [
        "type",
        "Types your words and never touches the clipboard. In many apps it sends one character at a time, so a dictation of several paragraphs can take a minute to finish appearing.",
    ],
    [
        "paste",
        "Lands any length at once. ZelmApp puts your words on the clipboard, presses Ctrl+V, and puts your previous clipboard text back once the app has taken them, or two seconds after the last paste if nothing does. A copy you make in the meantime is kept. An image or a file selection can't be saved, so a dictation replaces it — History says when." + WINDOWS_CLIPBOARD_SENTENCE,
    ],
]);

export function dictationModeHint(value: string): string | null {
    return DICTATION_MODE_HINTS.get(value) ?? null;
}

export function injectModeHint(value: string, linux = false): string | null {
    const hint = INJECT_MODE_HINTS.get(value) ?? null;
    return hint !== null && linux ? hint.replace(WINDOWS_CLIPBOARD_SENTENCE, LINUX_CLIPBOARD_SENTENCE) : hint;
}

/** The terminals the Linux focus check knows, where ZelmApp types whichever delivery is chosen. */
export const LINUX_TERMINAL_HINT =
    "In a terminal ZelmApp recognises — GNOME Terminal, Console, Konsole, Xfce Terminal, Tilix, xterm, Kitty, Alacritty, WezTerm, foot — Ctrl+V is not paste, so ZelmApp types there whichever you choose.";

/** With a description the hint shows it; without one it is emptied and hidden. */
export function paintHint(hint: HTMLElement | null, description: string | null): void {
    if (hint === null) return;
    hint.textContent = description ?? "";
    hint.hidden = description === null;
}

export function paintDictationModeHint(doc: Document): void {
    const choice = doc.getElementById("dictation-mode") as HTMLSelectElement | null;
    if (choice !== null) paintHint(doc.getElementById("dictation-mode-hint"), dictationModeHint(choice.value));
}

export function paintInjectModeHint(doc: Document): void {
    const choice = doc.getElementById("inject-mode") as HTMLSelectElement | null;
    if (choice !== null) paintHint(doc.getElementById("inject-mode-hint"), injectModeHint(choice.value, onLinux(doc.defaultView)));
}

// ---------------------------------------------------------------------------
// Auto-stop

/** Seconds with exactly one decimal: 1500 reads 1.5, 2000 reads 2.0. */
export function silenceSeconds(ms: number): string {
    return (ms / 1000).toFixed(1);
}

export function updateSilenceReadout(doc: Document, ms: number): void {
    const readout = doc.getElementById("silence-value");
    if (readout !== null) readout.textContent = silenceSeconds(ms);
}

/** Dims and disables what a cutoff governs while listening is continuous;
 *  the stored Hold preference is left alone. */
export function applyContinuousListening(doc: Document, on: boolean): void {
    const slider = doc.getElementById("silence-ms") as HTMLInputElement | null;
    const hold = doc.getElementById("long-dictation-hold") as HTMLInputElement | null;
    const note = doc.getElementById("continuous-mode-note");
    if (slider !== null) slider.disabled = on;
    if (hold !== null) hold.disabled = on;
    if (note !== null) note.hidden = !on;
    for (const id of ["silence-dependents", "silence-dependents-label"]) {
        doc.getElementById(id)?.classList.toggle("is-inactive", on);
    }
}

/** Paints the card from a cutoff; 0 is continuous listening, which leaves the
 *  slider where it was so that turning the switch off lands somewhere sensible. */
export function showSilenceSetting(doc: Document, ms: number): void {
    const continuous = ms === 0;
    const toggle = doc.getElementById("continuous-listening") as HTMLInputElement | null;
    const slider = doc.getElementById("silence-ms") as HTMLInputElement | null;
    if (toggle !== null) toggle.checked = continuous;
    if (slider !== null) {
        if (!continuous) slider.value = String(ms);
        updateSilenceReadout(doc, Number(slider.value));
    } else if (!continuous) {
        updateSilenceReadout(doc, ms);
    }
    applyContinuousListening(doc, continuous);
}

/** Whether a pill snapshot's listening mode disagrees with the switch. */
export function silenceDisagrees(switchOn: boolean, silence: unknown): boolean {
    return (silence === "keep-listening" && !switchOn) || (silence === "stops-on-silence" && switchOn);
}

// ---------------------------------------------------------------------------
// Startup

export interface LaunchOutcome {
    unsupported?: unknown;
    registration_error?: unknown;
    setting_not_saved?: unknown;
}

/** The Startup hint for an outcome (or none) of an attempt at `enabled`. */
export function startupHint(outcome: LaunchOutcome | null, enabled: boolean): string {
    if (outcome !== null) {
        if (outcome.unsupported === true) return "Not supported on this platform.";
        if (typeof outcome.registration_error === "string") {
            return (enabled ? "Could not register: " : "Registered but removal failed: ") + outcome.registration_error;
        }
        if (typeof outcome.setting_not_saved === "string") {
            return (
                (enabled ? "Enabled, but the setting may not persist: " : "Disabled, but the setting may not persist: ") +
                outcome.setting_not_saved
            );
        }
    }
    return enabled ? "On — ZelmApp starts in the tray when you sign in." : "Off — ZelmApp only runs when you launch it.";
}

// ---------------------------------------------------------------------------
// Language

export type ModelLanguages = "unknown" | "multilingual" | "english-only";

/** The English name of a choice for the English-only sentence. */
export function languageChoiceName(select: HTMLSelectElement, value: string): string {
    if (value === "auto") return "Auto-detect";
    const option = Array.from(select.options).find((o) => o.value === value);
    const label = option?.textContent ?? value;
    const dash = label.indexOf(" — ");
    return dash < 0 ? label : label.slice(0, dash);
}

/** Makes sure the choice offers `code`, adding "Other language (code)" when it does not. */
export function offerLanguage(select: HTMLSelectElement, code: string): void {
    if (Array.from(select.options).some((o) => o.value === code)) return;
    const option = select.ownerDocument.createElement("option");
    option.value = code;
    option.textContent = "Other language (" + code + ")";
    select.append(option);
}

export function paintLanguageCard(doc: Document, languages: ModelLanguages): void {
    const card = doc.getElementById("language-card");
    const options = doc.getElementById("language-options");
    const englishOnly = doc.getElementById("language-english-only");
    const select = doc.getElementById("dictation-language") as HTMLSelectElement | null;
    if (card === null || select === null) return;
    const choice = select.value;
    if (languages === "unknown" || (languages === "english-only" && choice === "en")) {
        card.hidden = true;
        return;
    }
    card.hidden = false;
    const multilingual = languages === "multilingual";
    if (options !== null) options.hidden = !multilingual;
    if (englishOnly !== null) {
        englishOnly.hidden = multilingual;
        englishOnly.textContent = multilingual
            ? ""
            : "The model in use understands English only, so ZelmApp is dictating in English. Your choice, " +
              languageChoiceName(select, choice) +
              ", comes back when you switch to a model that recognises many languages.";
    }
}

// ---------------------------------------------------------------------------
// Microphone list

export interface InputDevice {
    name: string;
    is_default: boolean;
    chosen: boolean;
}

export function isInputDevice(value: unknown): value is InputDevice {
    if (typeof value !== "object" || value === null) return false;
    const row = value as Record<string, unknown>;
    return typeof row.name === "string";
}

/**
 * Refills the microphone choice. `wanted` is the stored choice ("" for the
 * system default) or undefined when it is not known; the stored choice wins
 * when an option has it, else the row the core marks chosen. Showing a choice
 * saves nothing.
 */
/** A device name longer than this is shown cut, whole in its tooltip: the
 *  list the desktop draws for a select is as wide as its longest entry. */
export const MIC_NAME_SHOWN = 60;

/** One entry of a microphone list: the device's name is its value, whole;
 *  `suffix` follows the name as shown. */
export function micOption(doc: Document, value: string, name: string, suffix = ""): HTMLOptionElement {
    const option = doc.createElement("option");
    option.value = value;
    const chars = Array.from(name);
    const cut = chars.length > MIC_NAME_SHOWN;
    option.textContent = (cut ? chars.slice(0, MIC_NAME_SHOWN - 1).join("") + "…" : name) + suffix;
    if (cut) option.title = name + suffix;
    return option;
}

export function fillMicList(select: HTMLSelectElement, rows: readonly InputDevice[], wanted: string | undefined): void {
    const doc = select.ownerDocument;
    const options: HTMLOptionElement[] = [micOption(doc, "", "(System Default)")];
    for (const row of rows) options.push(micOption(doc, row.name, row.name, row.is_default === true ? " — default" : ""));
    select.replaceChildren(...options);
    if (wanted !== undefined && options.some((o) => o.value === wanted)) {
        select.value = wanted;
        return;
    }
    const chosen = rows.find((row) => row.chosen === true);
    select.value = chosen !== undefined ? chosen.name : "";
}
