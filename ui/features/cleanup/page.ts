// The Cleanup page: the two cleanup switches (filler words, correction
// phrases) with their chip lists, and the switches of spoken punctuation and
// of the model's own punctuation. The two cleanup switches send both values,
// so neither may be used before both show what is stored. A stored null
// list is the built-in list: drawn and editable only once that list is
// known, or one Add would replace it with a single word.

import {
    type Bridge,
    CMD_SET_BACKTRACK_TRIGGERS,
    CMD_SET_FILLER_WORDS,
    CMD_SET_PUNCTUATION,
    CMD_SET_SPOKEN_PUNCTUATION,
    CMD_SET_TRANSFORM_FLAGS,
    EV_QUICK_SETTINGS_CHANGED,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";
import { type Stored, readTransforms, rereadList, texts } from "../../bridge/transforms.js";
import { type ChipList, chipListAt } from "../../widgets/chip-list.js";
import { limitSentence } from "../../widgets/length-limit.js";
import { announceNotSaved } from "../shell/save-banner.js";

/** What the banner says each list keeps after a refused write. */
export const CLEANUP_KEEPS = {
    fillers: "Cleanup keeps removing the filler words it had",
    triggers: "Cleanup keeps the correction phrases it had",
} as const;

/** The longest filler word and correction phrase, in characters; the core holds the same limit. */
export const CLEANUP_WORD_MAX_CHARS = 64;

const SWITCHES = ["remove-fillers", "enable-backtrack", "spoken-punctuation", "punctuation"] as const;

export class CleanupPage {
    readonly fillers: ChipList | null;
    readonly triggers: ChipList | null;
    private stored: Stored | null = null;

    constructor(
        private readonly doc: Document,
        private readonly win: Window,
        private readonly bridge: Bridge,
    ) {
        this.fillers = this.chipList("filler", CLEANUP_KEEPS.fillers, "set_filler_words", "A filler word",
            (words) => invoke(CMD_SET_FILLER_WORDS, { words }, bridge), (s) => s.fillers);
        this.triggers = this.chipList("backtrack", CLEANUP_KEEPS.triggers, "set_backtrack_triggers", "A correction phrase",
            (triggers) => invoke(CMD_SET_BACKTRACK_TRIGGERS, { triggers }, bridge), (s) => s.triggers);
    }

    private chipList(
        name: string,
        keeps: string,
        label: string,
        what: string,
        send: (list: string[]) => Promise<unknown>,
        pick: (s: Stored) => string[] | null,
    ): ChipList | null {
        return chipListAt(this.doc, { field: `${name}-field`, input: `${name}-input`, reset: `${name}-reset` }, {
            label,
            notSaved: () => announceNotSaved(this.win, keeps),
            send,
            reread: (list) => rereadList(this.bridge, pick, () => list()?.builtin ?? null),
            maxChars: CLEANUP_WORD_MAX_CHARS,
            longNote: limitSentence(what, CLEANUP_WORD_MAX_CHARS),
        });
    }

    /** The switches stay off limits until the stored values are painted. */
    start(): void {
        for (const id of ["remove-fillers", "enable-backtrack", "spoken-punctuation"]) {
            const sw = this.switchEl(id);
            if (sw !== null) sw.disabled = true;
        }
        this.wireSwitches();
    }

    private switchEl(id: string): HTMLInputElement | null {
        return this.doc.getElementById(id) as HTMLInputElement | null;
    }

    private wireSwitches(): void {
        const fillers = this.switchEl("remove-fillers"), backtrack = this.switchEl("enable-backtrack");
        const flags = (): void => {
            if (fillers === null || backtrack === null) return;
            invoke(CMD_SET_TRANSFORM_FLAGS, { removeFillers: fillers.checked, enableBacktrack: backtrack.checked }, this.bridge)
                .catch(() => {
                    console.warn("[transforms-ui] set_transform_flags was refused");
                    void this.resetSwitches(["remove-fillers", "enable-backtrack"]);
                });
        };
        fillers?.addEventListener("change", flags);
        backtrack?.addEventListener("change", flags);
        const spoken = this.switchEl("spoken-punctuation");
        spoken?.addEventListener("change", () => {
            invoke(CMD_SET_SPOKEN_PUNCTUATION, { enabled: spoken.checked }, this.bridge).catch(() => {
                console.warn("[transforms-ui] set_spoken_punctuation was refused");
                void this.resetSwitches(["spoken-punctuation"]);
            });
        });
        const punctuation = this.switchEl("punctuation");
        punctuation?.addEventListener("change", () => {
            invoke(CMD_SET_PUNCTUATION, { enabled: punctuation.checked }, this.bridge).catch(() => {
                console.warn("[transforms-ui] set_punctuation was refused");
                void this.resetSwitches(["punctuation"]);
            });
        });
    }

    /** Sets the switches back from the stored settings; nothing when that fails too. */
    async resetSwitches(ids: readonly string[]): Promise<void> {
        let stored: Stored;
        try {
            stored = await readTransforms(this.bridge);
        } catch {
            return;
        }
        this.paintSwitches(stored, ids);
    }

    private paintSwitches(stored: Stored, ids: readonly string[]): void {
        const values: Record<string, boolean> = {
            "remove-fillers": stored.removeFillers,
            "enable-backtrack": stored.enableBacktrack,
            "spoken-punctuation": stored.spokenPunctuation,
            punctuation: stored.punctuation,
        };
        for (const id of ids) {
            const sw = this.switchEl(id);
            if (sw === null) continue;
            sw.checked = values[id] ?? false;
            sw.disabled = false;
        }
    }

    setLocked(locked: boolean): void {
        this.fillers?.setLocked(locked);
        this.triggers?.setLocked(locked);
    }

    /** The switches from what is stored; the lists follow once their built-in forms are known. */
    paint(stored: Stored): void {
        this.stored = stored;
        this.paintSwitches(stored, SWITCHES);
    }

    /** The built-in lists, from `get_transform_defaults`. */
    setBuiltin(answer: unknown): void {
        const d = isRecord(answer) ? answer : {};
        if (this.fillers !== null) this.fillers.builtin = texts(d.filler_words);
        if (this.triggers !== null) this.triggers.builtin = texts(d.backtrack_triggers);
    }

    paintLists(): void {
        const stored = this.stored;
        if (stored === null) return;
        const paint = (list: ChipList | null, value: string[] | null): void => {
            if (list === null) return;
            const shown = value ?? list.builtin;
            if (shown === null) {
                list.show([]);
                list.setLocked(true);
                return;
            }
            list.show(shown);
            list.setLocked(false);
        };
        paint(this.fillers, stored.fillers);
        paint(this.triggers, stored.triggers);
    }

    async listenToCore(): Promise<void> {
        try {
            await listen(EV_QUICK_SETTINGS_CHANGED, () => void this.resetSwitches(["spoken-punctuation", "punctuation"]), this.bridge);
        } catch {
            console.warn("[transforms-ui] could not listen for quick settings");
        }
    }
}
