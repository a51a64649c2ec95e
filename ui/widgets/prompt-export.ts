// Copy with prompt for a note: the core places the note in the prompt, the
// guarded clipboard write puts the result on the clipboard, and the surface
// shows the answer's sentence. The words are never changed here and nothing
// is logged.

import { grouped, type RenderedPrompt, trimText } from "../bridge/prompts.js";

export interface CopyPromptResult {
    /** The sentence to show in the surface's status line. */
    status: string;
    /** True only when the clipboard refused the write. */
    refused: boolean;
}

export interface CopyPromptDeps {
    render(promptId: string | null, body: string, title?: string | null): Promise<RenderedPrompt>;
    copy(text: string): Promise<void>;
}

export interface NoteToCopy {
    body: string;
    title?: string | null;
}

export const NOTHING_TO_COPY = "Nothing to copy yet";
export const COULD_NOT_COPY = "Couldn't copy";

/** Words as the status counts them: pieces of the trimmed body between runs of whitespace. */
export function countWords(body: string): number {
    const trimmed = trimText(body);
    if (trimmed === "") return 0;
    return trimmed.split(/\p{White_Space}+/u).length;
}

/** Puts the note, inside the prompt (null: the user's default), on the clipboard. */
export async function copyNoteWithPrompt(note: NoteToCopy, promptId: string | null, deps: CopyPromptDeps): Promise<CopyPromptResult> {
    if (trimText(note.body) === "") return { status: NOTHING_TO_COPY, refused: false };
    let rendered: RenderedPrompt;
    try {
        rendered = await deps.render(promptId, note.body, note.title ?? null);
    } catch (reason) {
        const status = typeof reason === "string" && reason !== "" ? reason : COULD_NOT_COPY;
        return { status, refused: false };
    }
    if (typeof rendered?.text !== "string" || rendered.text === "") return { status: NOTHING_TO_COPY, refused: false };
    try {
        await deps.copy(rendered.text);
    } catch {
        return { status: COULD_NOT_COPY, refused: true };
    }
    return {
        status: `Copied with \u201C${rendered.name}\u201D · ${grouped(countWords(note.body))} words — paste it into your AI tool`,
        refused: false,
    };
}
