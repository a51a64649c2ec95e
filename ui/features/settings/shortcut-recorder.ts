// The Keyboard shortcuts card: both chords drawn as key caps, and a recorder
// that takes the next chord pressed and hands it to the core. The row always
// shows what the core accepted, never what was pressed.

import {
    type Bridge,
    CMD_GET_OPEN_WINDOW_SHORTCUT_ACTIVE,
    CMD_SET_OPEN_WINDOW_SHORTCUT,
    CMD_SET_SHORTCUT,
    invoke,
    isRecord,
} from "../../bridge/ipc.js";
import { announceShortcutChanged } from "../../base/shortcut-sync.js";
import type { Timers } from "../../base/timers.js";

export const DEFAULT_SHORTCUT = "CmdOrCtrl+Shift+U";
/** How long a result stays in a row's hint before the hint's own text returns. */
export const SHORTCUT_HINT_MS = 4000;

export const DICTATION_HINT = "Press once to start listening; press again to stop and transcribe. Click the shortcut to change it.";
export const OPEN_WINDOW_HINT = "Optional — off by default. Opens this window from anywhere. Double-click the tray icon to do the same thing.";
export const RECORDING_TEXT = "Press keys… (Esc to cancel)";

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "OS", "AltGraph"]);
const NAMED_CODES = new Set([
    "Space", "Enter", "Tab", "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight",
    "Semicolon", "Quote", "Comma", "Period", "Slash", "Backslash",
]);

/** One key cap's label for a chord token. */
export function keyLabel(token: string, mac = false): string {
    const t = token.toLowerCase();
    if (t === "cmdorctrl" || t === "commandorcontrol" || t === "ctrl" || t === "control") return mac ? "Cmd" : "Ctrl";
    if (t === "meta" || t === "super") return mac ? "Cmd" : "Win";
    if (t === "cmd" || t === "command") return "Cmd";
    if (t === "alt") return mac ? "Option" : "Alt";
    if (t === "shift") return "Shift";
    return token;
}

export function chordLabels(chord: string, mac = false): string[] {
    return chord.split("+").map((token) => keyLabel(token, mac));
}

/** The chord as the row shows it, in words: "Ctrl+Shift+U". */
export function shownChord(chord: string, mac = false): string {
    return chordLabels(chord, mac).join("+");
}

export function drawChord(button: HTMLElement, chord: string | null, mac = false): void {
    const doc = button.ownerDocument;
    if (chord === null || chord === "") {
        const unset = doc.createElement("span");
        unset.className = "shortcut-unset";
        unset.textContent = "Not set";
        button.replaceChildren(unset);
        return;
    }
    const parts: Node[] = [];
    chordLabels(chord, mac).forEach((label, i) => {
        if (i > 0) {
            const plus = doc.createElement("span");
            plus.className = "keycap-plus";
            plus.textContent = "+";
            parts.push(plus);
        }
        const cap = doc.createElement("kbd");
        cap.className = "keycap";
        cap.textContent = label;
        parts.push(cap);
    });
    button.replaceChildren(...parts);
}

export interface KeyPress {
    key: string;
    code: string;
    ctrlKey: boolean;
    shiftKey: boolean;
    altKey: boolean;
    metaKey: boolean;
}

/** What the recorder does with one key press: wait for more, cancel, or send a chord. */
export function recordKey(press: KeyPress, mac = false): { kind: "wait" } | { kind: "cancel" } | { kind: "chord"; chord: string } {
    if (press.key === "Escape") return { kind: "cancel" };
    if (MODIFIER_KEYS.has(press.key)) return { kind: "wait" };
    const mods: string[] = [];
    if (press.ctrlKey) mods.push("Ctrl");
    if (press.shiftKey) mods.push("Shift");
    if (press.altKey) mods.push("Alt");
    if (press.metaKey) mods.push(mac ? "Cmd" : "Super");
    if (mods.length === 0) return { kind: "wait" };
    const key = keyFromCode(press.code);
    if (key === null) return { kind: "wait" };
    return { kind: "chord", chord: [...mods, key].join("+") };
}

function keyFromCode(code: string): string | null {
    let m = /^Key([A-Z])$/.exec(code);
    if (m) return m[1];
    m = /^Digit([0-9])$/.exec(code);
    if (m) return m[1];
    if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
    return NAMED_CODES.has(code) ? code : null;
}

/** The refused-chord hint; a sentence that already ends with a full stop is not given a second. */
export function refusedHint(shown: string, sentence: string): string {
    const closed = sentence.endsWith(".") ? sentence : sentence + ".";
    return "Couldn't set " + shown + ": " + closed + " Try a different combo.";
}

/** A row's hint: a timed message, then its own text again. */
class RowHint {
    private timer: unknown = null;
    constructor(
        private readonly hint: HTMLElement | null,
        private readonly ownText: string,
        private readonly timers: Timers,
    ) {}

    say(text: string, error: boolean, timed = true): void {
        if (this.hint === null) return;
        if (this.timer !== null) this.timers.clearTimeout(this.timer);
        this.timer = null;
        this.hint.textContent = text;
        this.hint.classList.toggle("hint-error", error);
        if (timed) this.timer = this.timers.setTimeout(() => this.restore(), SHORTCUT_HINT_MS);
    }

    restore(): void {
        if (this.hint === null) return;
        this.timer = null;
        this.hint.textContent = this.ownText;
        this.hint.classList.remove("hint-error");
    }
}

interface Row {
    button: HTMLElement;
    hint: RowHint;
    inForce: string | null;
    recording: boolean;
    send(chord: string | null): Promise<void>;
}

export class ShortcutRecorder {
    private readonly rows: Row[] = [];
    private active: Row | null = null;
    private readonly onKey = (event: KeyboardEvent): void => this.handleKey(event);

    constructor(
        private readonly doc: Document,
        private readonly bridge: Bridge | null,
        timers: Timers,
        private readonly mac = false,
    ) {
        const dictation = doc.getElementById("shortcut-btn");
        if (dictation !== null) {
            const row: Row = {
                button: dictation,
                hint: new RowHint(doc.getElementById("shortcut-hint"), DICTATION_HINT, timers),
                inForce: DEFAULT_SHORTCUT,
                recording: false,
                send: (chord) => this.sendDictation(row, chord ?? DEFAULT_SHORTCUT),
            };
            this.rows.push(row);
            this.wireRow(row, doc.getElementById("shortcut-reset"), DEFAULT_SHORTCUT);
        }
        const openWindow = doc.getElementById("open-window-shortcut-btn");
        if (openWindow !== null) {
            const row: Row = {
                button: openWindow,
                hint: new RowHint(doc.getElementById("open-window-shortcut-hint"), OPEN_WINDOW_HINT, timers),
                inForce: null,
                recording: false,
                send: (chord) => this.sendOpenWindow(row, chord),
            };
            this.rows.push(row);
            this.wireRow(row, doc.getElementById("open-window-shortcut-clear"), null);
        }
    }

    /** Draws the dictation chord the core holds. */
    showDictation(chord: string): void {
        const row = this.rows.find((r) => r.button.id === "shortcut-btn");
        if (row === undefined) return;
        row.inForce = chord;
        if (!row.recording) drawChord(row.button, chord, this.mac);
    }

    /** Draws the show-window chord (null: unset) and, when one is set, asks whether it is really registered. */
    async showOpenWindow(chord: string | null): Promise<void> {
        const row = this.rows.find((r) => r.button.id === "open-window-shortcut-btn");
        if (row === undefined) return;
        row.inForce = chord;
        if (!row.recording) drawChord(row.button, chord, this.mac);
        if (chord === null || this.bridge === null) return;
        try {
            const active = await invoke(CMD_GET_OPEN_WINDOW_SHORTCUT_ACTIVE, undefined, this.bridge);
            if (active === false) {
                row.hint.say(
                    "This shortcut is not active — something else is using it. Pick a different combination. The tray icon still opens ZelmApp.",
                    true,
                    false,
                );
            }
        } catch {
            console.warn("[main] get_open_window_shortcut_active was refused");
        }
    }

    private wireRow(row: Row, second: HTMLElement | null, secondChord: string | null): void {
        row.button.addEventListener("click", () => {
            if (row.recording) this.stop(row);
            else this.start(row);
        });
        second?.addEventListener("click", () => {
            if (row.recording) this.stop(row);
            void row.send(secondChord);
        });
    }

    private start(row: Row): void {
        if (this.active !== null) this.stop(this.active);
        row.recording = true;
        this.active = row;
        row.button.textContent = RECORDING_TEXT;
        row.button.classList.add("recording");
        this.doc.addEventListener("keydown", this.onKey, true);
    }

    private stop(row: Row): void {
        row.recording = false;
        if (this.active === row) this.active = null;
        row.button.classList.remove("recording");
        drawChord(row.button, row.inForce, this.mac);
        this.doc.removeEventListener("keydown", this.onKey, true);
    }

    private handleKey(event: KeyboardEvent): void {
        const row = this.active;
        if (row === null) return;
        // The recorder takes every press while it listens.
        event.preventDefault();
        event.stopPropagation();
        event.stopImmediatePropagation();
        const outcome = recordKey(event, this.mac);
        if (outcome.kind === "wait") return;
        if (outcome.kind === "cancel") {
            this.stop(row);
            return;
        }
        void row.send(outcome.chord);
    }

    private async sendDictation(row: Row, chord: string): Promise<void> {
        const shown = shownChord(chord, this.mac);
        try {
            await invoke(CMD_SET_SHORTCUT, { combo: chord }, this.bridge);
            row.inForce = chord;
            this.stop(row);
            row.hint.say("Shortcut changed to " + shown + ".", false);
        } catch (rejection) {
            console.warn("[main] set_shortcut was rejected");
            this.stop(row);
            row.hint.say(refusedHint(shown, typeof rejection === "string" ? rejection : String(rejection)), true);
        }
        announceShortcutChanged();
    }

    private async sendOpenWindow(row: Row, chord: string | null): Promise<void> {
        try {
            await invoke(CMD_SET_OPEN_WINDOW_SHORTCUT, { combo: chord }, this.bridge);
            row.inForce = chord;
            this.stop(row);
            row.hint.say(
                chord === null ? "Cleared — the tray icon still opens ZelmApp." : shownChord(chord, this.mac) + " will now show the ZelmApp window.",
                false,
            );
        } catch (rejection) {
            console.warn("[main] set_open_window_shortcut was rejected");
            // A refusal may leave the old chord or none: paint what it says.
            if (isRecord(rejection) && typeof rejection.message === "string" && (typeof rejection.bound === "string" || rejection.bound === null)) {
                row.inForce = rejection.bound;
                this.stop(row);
                row.hint.say(rejection.message, true);
            } else {
                row.inForce = null;
                this.stop(row);
                row.hint.say(typeof rejection === "string" ? rejection : String(rejection), true);
            }
        }
    }
}
