// What the notes folder's "Change folder…" and "Use default" buttons do, and
// the fixed sentence each refusal of a folder change shows. The core refuses
// with codes only, and the page never shows a refusal itself: a system error
// about a folder can carry the folder, and with it the user's account name.

import { CMD_GET_DATA_DIR, type DataPaths, CMD_PICK_NOTES_DIR, CMD_SET_NOTES_DIR } from "../bridge/ipc.js";

export const NOTES_DIR_UNUSABLE = "notes_dir_unusable";
export const NOTES_DIR_IS_APP_DATA = "notes_dir_is_app_data";
export const NOTES_DIR_UNCHECKABLE = "notes_dir_uncheckable";
export const NOTES_DIR_PICKER_FAILED = "notes_dir_picker_failed";
export const NOTES_DIR_PARTIAL_COPY = "notes_dir_partial_copy";

export const NOTES_DIR_GENERAL = "The notes folder was not changed. Try again, or restart ZelmApp if it keeps happening.";

/** The window event the notes tab re-reads the vault on. */
export const ZELMPAD_RELOAD_EVENT = "zelmpad:reload";

const SENTENCES: Record<string, string> = {
    [NOTES_DIR_UNUSABLE]: "ZelmApp couldn’t use that folder for notes. Pick a folder you can save files in.",
    [NOTES_DIR_IS_APP_DATA]:
        "That is ZelmApp’s own data folder. Pick a different folder for your notes, so ZelmApp’s cleanup can never touch your files.",
    [NOTES_DIR_UNCHECKABLE]:
        "ZelmApp couldn’t check that folder. If it is on a drive or share that isn’t connected right now, reconnect it and try again.",
    [NOTES_DIR_PICKER_FAILED]: "The folder picker didn’t open. Try again.",
};

const PARTIAL_COPY = new RegExp(`^${NOTES_DIR_PARTIAL_COPY}:([0-9]+)$`);

/** The sentence for any rejection of `pick_notes_dir` or `set_notes_dir`;
 *  anything that is not a known code gets the general sentence. */
export function notesDirProblemSentence(rejection: unknown): string {
    if (typeof rejection !== "string") return NOTES_DIR_GENERAL;
    if (Object.prototype.hasOwnProperty.call(SENTENCES, rejection)) return SENTENCES[rejection];
    const partial = PARTIAL_COPY.exec(rejection);
    if (partial) {
        const digits = partial[1].replace(/^0+(?=[0-9])/, "");
        const count = digits === "1" ? "1 note" : `${digits} notes`;
        return `The notes folder was changed, but ${count} could not be copied into it. They are still in the previous folder.`;
    }
    return NOTES_DIR_GENERAL;
}

/** What the buttons need from the page, handed in so a test can stand in. */
export interface NotesDirDeps {
    /** The command bridge; none when the page runs without the core. */
    invoke: ((cmd: string, args?: Record<string, unknown>) => Promise<unknown>) | null;
    /** The card's painter. */
    paint(paths: DataPaths): void;
    /** A blocking alert: the card has no other surface. */
    alert(sentence: string): void;
    /** Dispatches a window event. */
    dispatch(event: string): void;
    logError(line: string): void;
}

// A failed move is not a no-op: the folder may already have changed and the
// notes may be partly carried, so the card is repainted from the core and the
// notes tab reloads either way.
async function reportProblem(deps: NotesDirDeps, rejection: unknown): Promise<void> {
    deps.alert(notesDirProblemSentence(rejection));
    try {
        const paths = (await deps.invoke!(CMD_GET_DATA_DIR)) as DataPaths;
        deps.paint(paths);
    } catch {
        // The card keeps what it shows; the reload still follows.
    }
    deps.dispatch(ZELMPAD_RELOAD_EVENT);
}

/** "Change folder…": the folder picker, then the move. */
export async function changeNotesDir(deps: NotesDirDeps): Promise<void> {
    if (!deps.invoke) return;
    let answer: unknown;
    try {
        answer = await deps.invoke(CMD_PICK_NOTES_DIR);
    } catch (rejection) {
        deps.logError("[main] pick_notes_dir was refused");
        return reportProblem(deps, rejection);
    }
    if (answer === null || answer === undefined) return; // the user cancelled
    deps.paint(answer as DataPaths);
    deps.dispatch(ZELMPAD_RELOAD_EVENT);
}

/** "Use default": back to the folder "notes" in the data folder. */
export async function resetNotesDir(deps: NotesDirDeps): Promise<void> {
    if (!deps.invoke) return;
    let answer: unknown;
    try {
        answer = await deps.invoke(CMD_SET_NOTES_DIR, { path: null });
    } catch (rejection) {
        deps.logError("[main] set_notes_dir was refused");
        return reportProblem(deps, rejection);
    }
    deps.paint(answer as DataPaths);
    deps.dispatch(ZELMPAD_RELOAD_EVENT);
}
