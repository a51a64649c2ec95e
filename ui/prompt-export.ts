// Copying a note wrapped in a prompt: the core renders the prompt around the
// note, the page puts the result on the clipboard. Nothing is sent anywhere.

import { CMD_RENDER_PROMPT, getBridge, invoke, type Bridge } from "./ipc.js";

export interface RenderedPrompt {
    name: string;
    text: string;
}

export interface CopyPromptDeps {
    render(promptId: string | null, body: string, title: string | null): Promise<RenderedPrompt>;
    copy(text: string): Promise<void>;
}

export interface CopyPromptResult {
    status: string;
    refused: boolean;
}

export function renderPrompt(
    promptId: string | null,
    body: string,
    title: string | null,
    bridge: Bridge | null = getBridge(),
): Promise<RenderedPrompt> {
    return invoke<RenderedPrompt>(CMD_RENDER_PROMPT, { promptId, body, title }, bridge);
}

export function countWords(text: string): number {
    const t = text.trim();
    return t === "" ? 0 : t.split(/\s+/).length;
}

export async function copyNoteWithPrompt(
    note: { body: string; title?: string | null },
    promptId: string | null,
    deps: CopyPromptDeps,
): Promise<CopyPromptResult> {
    if (note.body.trim() === "") return { status: "Nothing to copy yet", refused: false };
    let rendered: RenderedPrompt;
    try {
        rendered = await deps.render(promptId, note.body, note.title ?? null);
    } catch (e) {
        return { status: typeof e === "string" && e.trim() !== "" ? e : "Couldn't copy", refused: false };
    }
    if (!rendered || typeof rendered.text !== "string" || rendered.text === "") {
        return { status: "Nothing to copy yet", refused: false };
    }
    try {
        await deps.copy(rendered.text);
    } catch {
        return { status: "Couldn't copy", refused: true };
    }
    const n = countWords(note.body).toLocaleString();
    return { status: `Copied with “${rendered.name}” · ${n} words — paste it into your AI tool`, refused: false };
}
