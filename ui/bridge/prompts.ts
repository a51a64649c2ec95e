// The page side of the prompt library: thin wrappers of the library's
// commands, and the few pure helpers every page that reads prompts shares (the
// early draft check, fresh ids, names for copies, moves in a list), so that no
// page derives a rule of its own. The core has the last word on every rule;
// the draft check only says what is wrong before a round trip.

import {
    CMD_GET_PROMPTS,
    CMD_RENDER_PROMPT,
    CMD_RESET_PROMPTS,
    CMD_SET_PROMPT_ORDER,
    CMD_SET_PROMPTS,
    type CommandName,
    getBridge,
    invoke,
} from "./ipc.js";

/** A prompt of the user's own, as the core stores it. */
export interface CustomPrompt {
    id: string;
    name: string;
    body: string;
}

/** Any prompt as the core lists it. */
export interface PromptEntry extends CustomPrompt {
    builtin: boolean;
}

export interface PromptLimits {
    max_prompts: number;
    max_name_chars: number;
    max_body_chars: number;
}

/** What get_prompts and every library write answer. */
export interface PromptLibrary {
    prompts: PromptEntry[];
    default_id: string;
    placeholder: string;
    limits: PromptLimits;
    set_aside: number;
}

export interface RenderedPrompt {
    name: string;
    text: string;
}

export interface PromptDraft {
    name: string;
    body: string;
}

/** Sends one command; the wrappers below take one for substitution. */
export type Invoke = (cmd: CommandName, args?: Record<string, unknown>) => Promise<unknown>;

export const NOT_READY_SENTENCE = "ZelmApp isn't ready yet. Please try again.";

/** The built-in prompts' ids in the core's fixed order, with the default a
 *  fresh library resolves to. */
export const BUILTIN_IDS: readonly string[] = ["builtin:summarize", "builtin:action-items", "builtin:clean-up", "builtin:email"];
export const BUILTIN_DEFAULT_ID = "builtin:summarize";

/** The page's bridge, looked up at the moment of the call. */
export const bridgeInvoke: Invoke = (cmd, args) => {
    const bridge = getBridge();
    if (bridge === null) return Promise.reject(NOT_READY_SENTENCE);
    return invoke(cmd, args, bridge);
};

export function loadPrompts(send: Invoke = bridgeInvoke): Promise<PromptLibrary> {
    return send(CMD_GET_PROMPTS) as Promise<PromptLibrary>;
}

/** Writes the whole list of own prompts and the default (null: none). */
export function savePrompts(custom: readonly CustomPrompt[], defaultId: string | null, send: Invoke = bridgeInvoke): Promise<PromptLibrary> {
    const list = custom.map((p) => ({ id: p.id, name: p.name, body: p.body }));
    return send(CMD_SET_PROMPTS, { custom: list, defaultId }) as Promise<PromptLibrary>;
}

/** Writes the order: every prompt's id as the card shows them. */
export function savePromptOrder(ids: readonly string[], send: Invoke = bridgeInvoke): Promise<PromptLibrary> {
    return send(CMD_SET_PROMPT_ORDER, { order: [...ids] }) as Promise<PromptLibrary>;
}

export function resetPrompts(send: Invoke = bridgeInvoke): Promise<PromptLibrary> {
    return send(CMD_RESET_PROMPTS) as Promise<PromptLibrary>;
}

/** The core puts `body` (and the title, when there is one) into the prompt;
 *  a null id means the user's default. */
export function renderPrompt(promptId: string | null, body: string, title?: string | null, send: Invoke = bridgeInvoke): Promise<RenderedPrompt> {
    return send(CMD_RENDER_PROMPT, { promptId, body, title: title ?? null }) as Promise<RenderedPrompt>;
}

// ---- pure helpers ----

/** Trims Unicode whitespace at both ends, as the core does. */
export function trimText(text: string): string {
    return text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
}

/** Names are compared trimmed and lower-cased. */
function nameKey(name: string): string {
    return trimText(name).toLowerCase();
}

/** The user's own prompts in view order, in the shape a write takes. */
export function customPrompts(library: PromptLibrary): CustomPrompt[] {
    return library.prompts.filter((p) => !p.builtin).map((p) => ({ id: p.id, name: p.name, body: p.body }));
}

/** Whether the body holds the library's placeholder exactly. */
export function hasPlaceholder(body: string, library: PromptLibrary): boolean {
    return library.placeholder !== "" && body.includes(library.placeholder);
}

/** A fresh id: "p-" and the random text with everything but ASCII letters,
 *  digits and '-' removed. */
export function newPromptId(random: () => string = () => crypto.randomUUID()): string {
    return "p-" + random().replace(/[^A-Za-z0-9-]/g, "");
}

/** Characters as the core counts them: code points, not UTF-16 units. */
export function charCount(text: string): number {
    let n = 0;
    for (const _ of text) n += 1;
    return n;
}

/** A number with the locale's digit grouping ("8,000"). */
export function grouped(n: number): string {
    return n.toLocaleString();
}

/** The first rule a draft breaks, as the sentence to show, or null. */
export function draftProblem(draft: PromptDraft, library: PromptLibrary, editingId: string | null = null): string | null {
    const limits = library.limits;
    const name = trimText(draft.name);
    if (name === "") return "Give the prompt a name.";
    if (/[\r\n]/.test(name)) return "Keep the name on one line.";
    if (charCount(name) > limits.max_name_chars) return `Keep the name to ${limits.max_name_chars} characters or fewer.`;
    const key = name.toLowerCase();
    if (library.prompts.some((p) => p.id !== editingId && nameKey(p.name) === key)) return "Another prompt already has that name.";
    if (trimText(draft.body) === "") return "Write the prompt before saving it.";
    if (charCount(draft.body) > limits.max_body_chars) return `Keep the prompt to ${grouped(limits.max_body_chars)} characters or fewer.`;
    if (editingId === null && customPrompts(library).length >= limits.max_prompts) {
        return `You can keep up to ${limits.max_prompts} prompts of your own.`;
    }
    return null;
}

/** A name for a copy of `source` that clashes with no prompt's name. */
export function copyName(source: string, library: PromptLibrary): string {
    const taken = new Set(library.prompts.map((p) => nameKey(p.name)));
    const base = trimText(source);
    for (let n = 1; ; n += 1) {
        const candidate = n === 1 ? `${base} (copy)` : `${base} (copy ${n})`;
        if (!taken.has(candidate.toLowerCase())) return candidate;
    }
}

/** A new list with the entry at `from` moved to `to`, or null when that
 *  changes nothing or a position is outside the list. */
export function moveTo(ids: readonly string[], from: number, to: number): string[] | null {
    const inside = (i: number): boolean => Number.isInteger(i) && i >= 0 && i < ids.length;
    if (from === to || !inside(from) || !inside(to)) return null;
    const next = [...ids];
    const [moved] = next.splice(from, 1);
    next.splice(to, 0, moved);
    return next;
}

/** `id` moved by `delta` places (-1 up, +1 down); null off either end. */
export function moveBy(ids: readonly string[], id: string, delta: number): string[] | null {
    const from = ids.indexOf(id);
    if (from < 0) return null;
    return moveTo(ids, from, from + delta);
}

/** Whether an answer has the shape of a library, so a page never draws half of one. */
export function isLibrary(value: unknown): value is PromptLibrary {
    if (value === null || typeof value !== "object") return false;
    const v = value as Partial<PromptLibrary>;
    return Array.isArray(v.prompts) && typeof v.default_id === "string" && typeof v.placeholder === "string" && typeof v.limits === "object" && v.limits !== null;
}

/** The sentence of a refusal: the core's when it sent one, else `fallback`. */
export function refusalSentence(reason: unknown, fallback: string): string {
    return typeof reason === "string" && trimText(reason) !== "" ? reason : fallback;
}
