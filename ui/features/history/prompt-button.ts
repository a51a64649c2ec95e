// History's prompt button: on a row, on a grouped dictation's header and on
// the selection bar. A press opens the prompt chooser; a pick has the core
// put exactly the words History holds into the prompt, and the guarded
// clipboard write puts the result on the clipboard. The reply shows under the
// thing pressed and survives History's repaints. Nothing on this path changes
// History, and nothing is written to the console.

import { CMD_GET_PROMPTS, CMD_OPEN_PROMPTS_PAGE, CMD_RENDER_HISTORY_PROMPT } from "../../bridge/ipc.js";
import { closePromptMenu, isMenuOpenOn, openPromptMenu } from "../../widgets/prompt-menu.js";
import { bridgeInvoke, type Invoke, type PromptLibrary, type RenderedPrompt, trimText } from "../../bridge/prompts.js";
import { type Timers, realTimers } from "../../base/timers.js";
import { icon } from "./icons.js";

export const ROW_LABEL = "With a prompt: copy it";
export const GROUP_LABEL = "With a prompt: the whole dictation";
export const SELECT_LABEL = "With a prompt ▾";
export const SELECTION_KEY = "selection";
export const REPLY_MS = 7000;
export const UNTYPED_ONLY =
    "Those words were not typed because no speech was heard, so they are not used with a prompt. Nothing was sent.";
export const NO_PROMPTS = "Couldn't read your prompts.";
export const WENT_WRONG = "Something went wrong. Nothing was changed.";
export const NO_WORDS = "There are no words in that to copy.";
export const COPY_FAILED = "Couldn't copy. Nothing was sent anywhere.";
export const NONE_SELECTED_TIP = "None of the selected rows has words to use";
export const CHOOSER_LABEL = "Copy with which prompt";


/** What a press is about. `ids` are History row ids of rows with typed words, never text. */
export type AiScope =
    | { kind: "row"; ids: string[]; words: number }
    | { kind: "group"; ids: string[]; words: number; name: string | null }
    | { kind: "selection"; ids: string[]; words: number; dictations: number; untypedOnly: boolean };

/** A History row as the grouping needs it. */
export interface HistoryRowRef {
    id: string;
    session?: string | null;
}


export interface HistoryAiDeps {
    invoke?: Invoke;
    doc: Document;
    /** The guarded clipboard write. */
    copy: (text: string) => Promise<void>;
    timers?: Timers;
}

/** How many dictations the rows `ids` make, with History's grouping of its
 *  whole list (oldest first): a run of consecutive rows with one session key
 *  is one unit, every other row a unit of its own. */
export function countDictations(entries: readonly HistoryRowRef[], ids: readonly string[]): number {
    const wanted = new Set(ids);
    let count = 0;
    let unitSession: string | null = null;
    let unitCounted = false;
    for (const entry of entries) {
        const session = typeof entry.session === "string" && entry.session !== "" ? entry.session : null;
        if (session === null || session !== unitSession) {
            unitSession = session;
            unitCounted = false;
        }
        if (!unitCounted && wanted.has(entry.id)) {
            count += 1;
            unitCounted = true;
        }
    }
    return count;
}

export function copiedLine(scope: AiScope, promptName: string): string {
    const name = `\u201C${promptName}\u201D`;
    if (scope.kind === "group") return `Copied the whole dictation with ${name}. Paste it into any AI chat.`;
    if (scope.kind === "selection" && scope.dictations > 1) {
        return `Copied ${scope.dictations} dictations with ${name}, oldest first. Paste it into any AI chat.`;
    }
    return `Copied with ${name}. Paste it into any AI chat.`;
}


interface OpenBlock {
    key: string;
    scope: AiScope;
    reply: object;
}

export class HistoryAi {
    private readonly send: Invoke;
    private readonly doc: Document;
    private readonly copy: (text: string) => Promise<void>;
    private readonly timers: Timers;
    private readonly buttons = new Map<string, HTMLButtonElement>();
    private readonly slots = new Map<string, (block: HTMLElement) => void>();
    private readonly block: HTMLElement;
    private open: OpenBlock | null = null;
    private timer: unknown = null;

    constructor(deps: HistoryAiDeps) {
        this.send = deps.invoke ?? bridgeInvoke;
        this.doc = deps.doc;
        this.copy = deps.copy;
        this.timers = deps.timers ?? realTimers;
        this.block = this.doc.createElement("div");
        this.block.className = "history-ai-block";
        this.block.setAttribute("role", "region");
        this.block.setAttribute("aria-label", "Prompt and AI answer");
        this.block.addEventListener("keydown", (event) => {
            if (event.key !== "Escape" || this.open === null) return;
            event.preventDefault();
            const button = this.buttons.get(this.open.key);
            this.close();
            button?.focus();
        });
    }

    /** A round prompt button for a row or a grouped dictation; `reuse`, one made before for another
     *  row, is shown again for this one. */
    iconButton(key: string, scope: AiScope, label: string, reuse: HTMLButtonElement | null = null): HTMLButtonElement {
        let button = reuse;
        if (button === null) {
            button = this.doc.createElement("button");
            button.type = "button";
            button.className = "history-row-btn history-ai-btn";
            button.append(this.promptIcon());
            button.setAttribute("aria-haspopup", "menu");
        } else {
            const was = this.wired.get(button);
            if (was !== undefined && was.key !== key && this.buttons.get(was.key) === button) this.buttons.delete(was.key);
            button.classList.remove("is-open");
            button.removeAttribute("aria-expanded");
        }
        // The key names the button, not an id: History shows thousands of rows one after another in a
        // few elements, and the engine keeps something of every id an element in the document had.
        button.title = label;
        button.setAttribute("aria-label", label);
        button.dataset.aiKey = key;
        this.wire(key, scope, button);
        return button;
    }

    /** The selection bar's button. */
    selectButton(scope: AiScope): HTMLButtonElement {
        const button = this.doc.createElement("button");
        button.type = "button";
        button.id = "history-select-ai";
        button.className = "btn-quiet history-ai-select";
        button.textContent = SELECT_LABEL;
        button.setAttribute("aria-haspopup", "menu");
        const untypedOnly = scope.kind === "selection" && scope.untypedOnly;
        if (scope.ids.length === 0 && !untypedOnly) {
            button.disabled = true;
            button.title = NONE_SELECTED_TIP;
        }
        this.wire(SELECTION_KEY, scope, button);
        return button;
    }

    /** The icon: a page with a prompt mark, a chevron and an underscore. */
    private promptIcon(): Node {
        const mark = icon(this.doc, "prompt");
        mark.classList.add("history-ai-icon");
        return mark;
    }

    rowLabel(): string {
        return ROW_LABEL;
    }

    /** Puts the row label on every row button already drawn. */
    relabelRows(): void {
        const label = this.rowLabel();
        for (const [key, button] of this.buttons) {
            if (!key.startsWith("row:")) continue;
            button.title = label;
            button.setAttribute("aria-label", label);
        }
    }

    /** History calls this on every paint; an open block goes back in its place at once. */
    slot(key: string, place: (block: HTMLElement) => void): void {
        this.slots.set(key, place);
        if (this.open?.key === key) place(this.block);
    }

    /** A row or label that left the document: its button and slot go, unless its reply is open. */
    forget(key: string): void {
        if (this.open?.key === key) return;
        this.slots.delete(key);
        this.buttons.delete(key);
    }

    close(): void {
        if (this.timer !== null) {
            this.timers.clearTimeout(this.timer);
            this.timer = null;
        }
        if (this.open !== null) this.unmark(this.open.key);
        this.open = null;
        this.block.remove();
        this.block.replaceChildren();
        this.block.classList.remove("is-reply");
    }

    closeKey(key: string): void {
        if (this.open?.key === key) this.close();
    }

    /** What each button acts on when pressed: a button shown again for another row or selection acts on that. */
    private readonly wired = new WeakMap<HTMLButtonElement, { key: string; scope: AiScope }>();

    private wire(key: string, scope: AiScope, button: HTMLButtonElement): void {
        this.buttons.set(key, button);
        if (this.open?.key === key) this.mark(key);
        const listening = this.wired.has(button);
        this.wired.set(button, { key, scope });
        if (listening) return;
        button.addEventListener("click", () => {
            const now = this.wired.get(button);
            if (now !== undefined) void this.press(now.key, now.scope, button);
        });
    }

    private async press(key: string, scope: AiScope, button: HTMLButtonElement): Promise<void> {
        if (isMenuOpenOn(button)) {
            closePromptMenu();
            return;
        }
        if (scope.kind === "selection" && scope.ids.length === 0 && scope.untypedOnly) {
            this.showReply(key, scope, UNTYPED_ONLY, false);
            return;
        }
        let library: PromptLibrary;
        try {
            library = (await this.send(CMD_GET_PROMPTS)) as PromptLibrary;
        } catch {
            this.showReply(key, scope, NO_PROMPTS, false);
            return;
        }
        openPromptMenu(
            button,
            library,
            (id) => void this.copyWith(key, scope, id),
            () => void this.send(CMD_OPEN_PROMPTS_PAGE).catch(() => undefined),
            CHOOSER_LABEL,
        );
    }

    private async copyWith(key: string, scope: AiScope, promptId: string): Promise<void> {
        let rendered: RenderedPrompt;
        try {
            rendered = (await this.send(CMD_RENDER_HISTORY_PROMPT, { ids: [...scope.ids], promptId })) as RenderedPrompt;
        } catch (reason) {
            const line = typeof reason === "string" && trimText(reason) !== "" ? reason : WENT_WRONG;
            this.showReply(key, scope, line, false);
            return;
        }
        if (typeof rendered?.text !== "string" || rendered.text === "") {
            this.showReply(key, scope, NO_WORDS, false);
            return;
        }
        try {
            await this.copy(rendered.text);
        } catch {
            this.showReply(key, scope, COPY_FAILED, false);
            return;
        }
        const reply = this.showReply(key, scope, copiedLine(scope, rendered.name), true);
        this.timer = this.timers.setTimeout(() => {
            this.timer = null;
            if (this.open?.reply === reply) this.close();
        }, REPLY_MS);
    }

    private showReply(key: string, scope: AiScope, line: string, ok: boolean): object {
        this.close();
        closePromptMenu();
        const reply = {};
        this.open = { key, scope, reply };
        this.mark(key);
        const p = this.doc.createElement("p");
        p.className = `history-ai-reply ${ok ? "is-ok" : "is-fail"}`;
        p.setAttribute("role", ok ? "status" : "alert");
        p.textContent = line;
        this.block.classList.add("is-reply");
        this.block.replaceChildren(p);
        const place = this.slots.get(key);
        if (place !== undefined) place(this.block);
        else this.buttons.get(key)?.insertAdjacentElement("afterend", this.block);
        return reply;
    }

    private mark(key: string): void {
        const button = this.buttons.get(key);
        button?.classList.add("is-open");
        button?.setAttribute("aria-expanded", "true");
    }

    private unmark(key: string): void {
        const button = this.buttons.get(key);
        button?.classList.remove("is-open");
        button?.setAttribute("aria-expanded", "false");
    }
}
