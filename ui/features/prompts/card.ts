// The Prompts card, the only place where prompts are written: it lists every
// prompt in the user's order, edits, adds, duplicates, deletes and reorders
// them, picks the default and resets the library. The card keeps no copy of
// the library between paints: every change is a whole-list write, and what
// the core answers is what is drawn. What the user is typing in the editor is
// the one thing the card holds on its own, and no repaint drops it.

import {
    BUILTIN_DEFAULT_ID,
    BUILTIN_IDS,
    bridgeInvoke,
    charCount,
    copyName,
    type CustomPrompt,
    customPrompts,
    draftProblem,
    grouped,
    hasPlaceholder,
    type Invoke,
    isLibrary,
    loadPrompts,
    moveBy,
    moveTo,
    newPromptId,
    type PromptEntry,
    type PromptLibrary,
    refusalSentence,
    resetPrompts,
    savePromptOrder,
    savePrompts,
    trimText,
} from "../../bridge/prompts.js";
import { startLater } from "../shell/deferred-start.js";
import type { Page } from "../../base/page.js";

/** The set-aside line: empty for none. */
export function setAsideSentence(count: number): string {
    if (!(count > 0)) return "";
    const one = count === 1;
    const who = one ? "One prompt" : `${count} prompts`;
    const it = one ? "it" : "them";
    const itIs = one ? "It is" : "They are";
    return (
        `${who} in your settings file couldn't be used — probably edited by hand — so ZelmApp set ${it} aside. ` +
        `${itIs} still in the file, unchanged. "Reset to built-in prompts" removes ${it}.`
    );
}

/** Whether the library is exactly what a reset would give: the built-ins in
 *  their own order, the built-in default and nothing set aside. Only then
 *  has Reset nothing to do. */
export function isBuiltinView(library: PromptLibrary): boolean {
    return (
        library.set_aside === 0 &&
        library.default_id === BUILTIN_DEFAULT_ID &&
        library.prompts.length === BUILTIN_IDS.length &&
        library.prompts.every((p, i) => p.builtin && p.id === BUILTIN_IDS[i])
    );
}

const RESET_LABEL = "Reset to built-in prompts";
const RESET_ARMED_LABEL = "Remove your prompts? Click again";
const DELETE_LABEL = "Delete";
const DELETE_ARMED_LABEL = "Delete? Click again";

/** The editor's live content: what the user typed, where the caret was and
 *  whether Delete is armed. `id` is null for a new prompt. */
interface EditorState {
    id: string | null;
    name: string;
    body: string;
    deleteArmed: boolean;
    /** The field to focus and its selection, when the editor is drawn next. */
    focus: { field: "name" | "body"; start: number; end: number } | null;
}

export interface CardOptions {
    doc?: Document;
    win?: Window;
    invoke?: Invoke;
    /** The random source of fresh ids. */
    random?: () => string;
}

export class PromptsCard {
    /** Settles once the first read has been painted (or has failed). */
    readonly ready: Promise<void>;

    private library: PromptLibrary | null = null;
    private editor: EditorState | null = null;
    private resetArmed = false;
    private readonly shown = new Set<string>();
    private focusAfterMove: { id: string; arrow: "up" | "down" } | null = null;
    /** The control that opened the editor (its focus key, or "add"), where the focus goes back once it closes. */
    private editorOpener: string | null = null;
    private drag: { row: HTMLElement; from: number; name: string; pointer: number } | null = null;

    constructor(
        private readonly doc: Document,
        win: Window,
        private readonly list: HTMLElement,
        private readonly addButton: HTMLButtonElement,
        private readonly resetButton: HTMLButtonElement,
        private readonly statusLine: HTMLElement,
        private readonly setAsideLine: HTMLElement | null,
        private readonly send: Invoke,
        private readonly random: (() => string) | undefined,
    ) {
        addButton.addEventListener("click", () => this.openEditor({ id: null, name: "", body: "" }));
        resetButton.addEventListener("click", () => void this.pressReset());
        doc.addEventListener("pointerdown", (event) => this.disarmOutside(event.target as Node | null), true);
        win.addEventListener("focus", () => {
            // Another window may have changed the library; what is being
            // typed or dragged here is not redrawn under the user.
            if (this.editor === null && this.drag === null) void this.reload();
        });
        this.ready = this.reload();
    }

    // ---- reading and writing ----

    private async reload(): Promise<void> {
        try {
            this.library = checked(await loadPrompts(this.send));
        } catch {
            this.setStatus("Couldn't read your prompts.");
            console.warn("[prompts-ui] could not read the prompts");
            return;
        }
        this.paint();
    }

    private async writePrompts(custom: CustomPrompt[], defaultId: string | null, done: string, onRefused?: () => void): Promise<boolean> {
        try {
            this.library = checked(await savePrompts(custom, defaultId, this.send));
        } catch (reason) {
            onRefused?.();
            this.paint();
            this.setStatus(refusalSentence(reason, "Couldn't save your prompts."));
            return false;
        }
        this.paint();
        this.setStatus(done);
        return true;
    }

    private async writeOrder(ids: string[], done: string): Promise<void> {
        try {
            this.library = checked(await savePromptOrder(ids, this.send));
            this.paint();
            this.setStatus(done);
        } catch {
            this.focusAfterMove = null;
            this.paint();
            this.setStatus("Couldn't save the order of your prompts.");
            console.warn("[prompts-ui] the order was refused");
        }
    }

    private async pressReset(): Promise<void> {
        if (!this.resetArmed) {
            this.resetArmed = true;
            this.paintReset();
            return;
        }
        this.resetArmed = false;
        this.editor = null;
        try {
            this.library = checked(await resetPrompts(this.send));
        } catch {
            this.paint();
            this.setStatus("Couldn't reset your prompts.");
            console.warn("[prompts-ui] reset was refused");
            return;
        }
        this.paint();
        this.setStatus("Back to the built-in prompts.");
    }

    private setStatus(text: string): void {
        this.statusLine.textContent = text;
    }

    // ---- painting ----

    /** Redraws the card from the last library the core answered. */
    paint(): void {
        const library = this.library;
        if (library === null) return;
        this.captureEditor();
        if (this.setAsideLine !== null) {
            const sentence = setAsideSentence(library.set_aside);
            this.setAsideLine.textContent = sentence;
            this.setAsideLine.hidden = sentence === "";
        }
        const focusKey = this.focusedKey();
        const items: HTMLElement[] = [];
        let editorDrawn = false;
        for (const entry of library.prompts) {
            if (this.editor !== null && this.editor.id === entry.id) {
                items.push(this.editorItem(library, this.editor));
                editorDrawn = true;
            } else {
                items.push(this.rowItem(library, entry));
            }
        }
        // A new prompt's editor comes last; so does one whose prompt went away
        // in another window, so that what was typed is still there.
        if (this.editor !== null && !editorDrawn) items.push(this.editorItem(library, this.editor));
        this.list.replaceChildren(...items);

        this.addButton.disabled = this.editor !== null || customPrompts(library).length >= library.limits.max_prompts;
        this.paintReset();
        this.restoreFocus(focusKey);
    }

    private paintReset(): void {
        const b = this.resetButton;
        b.textContent = this.resetArmed ? RESET_ARMED_LABEL : RESET_LABEL;
        b.classList.toggle("is-armed", this.resetArmed);
        b.disabled = this.library === null || isBuiltinView(this.library);
    }

    private rowItem(library: PromptLibrary, entry: PromptEntry): HTMLElement {
        const doc = this.doc;
        const ids = library.prompts.map((p) => p.id);
        const at = ids.indexOf(entry.id);
        const isDefault = entry.id === library.default_id;
        const editing = this.editor !== null;

        const li = doc.createElement("li");
        li.className = "prompt-row";
        li.dataset.id = entry.id;
        li.classList.toggle("is-default", isDefault);
        const head = doc.createElement("div");
        head.className = "prompt-row-head";

        const grip = doc.createElement("span");
        grip.className = "prompt-grip";
        grip.textContent = "⋮⋮";
        grip.title = "Drag to move";
        grip.setAttribute("aria-hidden", "true");
        if (editing) grip.classList.add("is-off");
        else this.wireDrag(grip, li, at, entry.name);
        const name = doc.createElement("span");
        name.className = "prompt-name";
        name.textContent = entry.name;
        head.append(grip, name);
        if (isDefault) head.append(tag(doc, "Default", "prompt-tag is-default-tag"));
        head.append(tag(doc, entry.builtin ? "Built-in" : "Yours", "prompt-tag"));
        const spacer = doc.createElement("span");
        spacer.className = "prompt-spacer";
        head.append(spacer);

        if (!isDefault) {
            const make = this.button("Make default", `default:${entry.id}`, () => {
                void this.writePrompts(customPrompts(library), entry.id, `"Copy with prompt" now uses ${entry.name}.`);
            });
            make.title = "Use this prompt when you press Copy with prompt";
            head.append(make);
        }
        let text: HTMLElement | null = null;
        if (entry.builtin) {
            const show = this.button(this.shown.has(entry.id) ? "Hide" : "Show", `show:${entry.id}`, () => {
                // In place: a repaint is not needed to show a text.
                if (this.shown.has(entry.id)) {
                    this.shown.delete(entry.id);
                    li.querySelector(".prompt-text")?.remove();
                    show.textContent = "Show";
                    show.setAttribute("aria-expanded", "false");
                } else {
                    this.shown.add(entry.id);
                    li.append(promptText(doc, entry.body));
                    show.textContent = "Hide";
                    show.setAttribute("aria-expanded", "true");
                }
            });
            show.setAttribute("aria-expanded", String(this.shown.has(entry.id)));
            const dup = this.button("Duplicate", `dup:${entry.id}`, () => {
                this.openEditor({ id: null, name: copyName(entry.name, library), body: entry.body });
            });
            dup.title = "Make your own editable copy of this prompt";
            head.append(show, dup);
            if (this.shown.has(entry.id)) text = promptText(doc, entry.body);
        } else {
            head.append(this.button("Edit", `edit:${entry.id}`, () => this.openEditor({ id: entry.id, name: entry.name, body: entry.body })));
        }
        const up = this.button("↑", `up:${entry.id}`, () => this.move(entry, -1, "up"));
        up.setAttribute("aria-label", `Move ${entry.name} up`);
        up.disabled = editing || at === 0;
        const down = this.button("↓", `down:${entry.id}`, () => this.move(entry, 1, "down"));
        down.setAttribute("aria-label", `Move ${entry.name} down`);
        down.disabled = editing || at === ids.length - 1;
        up.classList.add("prompt-arrow");
        down.classList.add("prompt-arrow");
        head.append(up, down);
        li.append(head);
        if (text !== null) li.append(text);
        return li;
    }

    private editorItem(library: PromptLibrary, state: EditorState): HTMLElement {
        const doc = this.doc;
        const li = doc.createElement("li");
        li.className = "prompt-row prompt-editor";
        if (state.id !== null) li.dataset.id = state.id;

        const nameInput = doc.createElement("input");
        nameInput.type = "text";
        nameInput.className = "prompt-name-input";
        nameInput.placeholder = "e.g. Meeting notes";
        nameInput.dataset.focus = "name";
        // No maxlength: it would count UTF-16 units, and the rule counts
        // characters. The problem line and Save hold the limit instead.
        nameInput.value = state.name;
        const bodyInput = doc.createElement("textarea");
        bodyInput.rows = 8;
        bodyInput.className = "prompt-body-input";
        bodyInput.placeholder = `Write your instructions. Put ${library.placeholder} where the note should go.`;
        bodyInput.dataset.focus = "body";
        bodyInput.value = state.body;

        const hint = doc.createElement("p");
        hint.className = "hint prompt-editor-hint";
        const hintText = doc.createElement("span");
        const insert = this.button(`Insert ${library.placeholder}`, "insert", () => {
            const start = bodyInput.selectionStart ?? bodyInput.value.length;
            const end = bodyInput.selectionEnd ?? start;
            const v = bodyInput.value;
            bodyInput.value = v.slice(0, start) + library.placeholder + v.slice(end);
            const caret = start + library.placeholder.length;
            bodyInput.focus();
            bodyInput.setSelectionRange(caret, caret);
            refresh();
        });
        insert.className = "linklike prompt-insert";
        const count = doc.createElement("span");
        count.className = "prompt-count";
        hint.append(hintText, insert, count);

        const problem = doc.createElement("p");
        problem.className = "prompt-problem";
        problem.setAttribute("aria-live", "polite");

        const foot = doc.createElement("div");
        foot.className = "prompt-editor-foot";
        if (state.id !== null) {
            const del = this.button(state.deleteArmed ? DELETE_ARMED_LABEL : DELETE_LABEL, "delete", () => void this.pressDelete());
            del.className = "btn btn-ghost prompt-delete";
            del.classList.toggle("is-armed", state.deleteArmed);
            foot.append(del);
        }
        const spacer = doc.createElement("span");
        spacer.className = "prompt-spacer";
        const cancel = this.button("Cancel", "cancel", () => {
            this.editor = null;
            this.paint();
        });
        // Escape is Cancel, as in a dialog.
        li.addEventListener("keydown", (event) => {
            if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
            event.preventDefault();
            cancel.click();
        });
        const save = this.button("Save prompt", "save", () => void this.save());
        save.className = "btn btn-primary prompt-save";
        foot.append(spacer, cancel, save);

        const refresh = (): void => {
            state.name = nameInput.value;
            state.body = bodyInput.value;
            const lim = library.limits;
            hintText.textContent = hasPlaceholder(state.body, library)
                ? `Your note goes where ${library.placeholder} is. `
                : `No ${library.placeholder} yet — your note will be added at the end. `;
            count.textContent = ` ${grouped(charCount(state.body))} / ${grouped(lim.max_body_chars)} characters`;
            const p = draftProblem(state, library, state.id !== null && this.stillListed(state.id) ? state.id : null);
            problem.textContent = p ?? "";
            save.disabled = p !== null;
        };
        nameInput.addEventListener("input", refresh);
        bodyInput.addEventListener("input", refresh);
        refresh();

        li.append(field(doc, "Name", nameInput), field(doc, "Prompt", bodyInput), hint, problem, foot);
        return li;
    }

    private button(label: string, focusKey: string, onPress: () => void): HTMLButtonElement {
        const b = this.doc.createElement("button");
        b.type = "button";
        b.className = "btn btn-ghost prompt-action";
        b.textContent = label;
        b.dataset.focus = focusKey;
        b.addEventListener("click", onPress);
        return b;
    }

    // ---- the editor ----

    private openEditor(seed: { id: string | null; name: string; body: string }): void {
        const active = this.doc.activeElement;
        this.editorOpener = active === this.addButton ? "add" : this.focusedKey();
        this.editor = { ...seed, deleteArmed: false, focus: { field: "name", start: seed.name.length, end: seed.name.length } };
        // The line told how the last change ended; beside a new draft and its
        // problem line, "Prompt added." would read as this draft's outcome.
        this.setStatus("");
        this.paint();
    }

    private stillListed(id: string): boolean {
        return this.library?.prompts.some((p) => p.id === id && !p.builtin) ?? false;
    }

    /** Reads what the drawn editor holds (text, caret, focus) into its state
     *  before the list is rebuilt. */
    private captureEditor(): void {
        const state = this.editor;
        const drawn = this.list.querySelector(".prompt-editor");
        if (state === null || drawn === null) return;
        const name = drawn.querySelector<HTMLInputElement>(".prompt-name-input");
        const body = drawn.querySelector<HTMLTextAreaElement>(".prompt-body-input");
        if (name !== null) state.name = name.value;
        if (body !== null) state.body = body.value;
        const active = this.doc.activeElement;
        for (const [field, el] of [["name", name], ["body", body]] as const) {
            if (el !== null && active === el) {
                state.focus = { field, start: el.selectionStart ?? el.value.length, end: el.selectionEnd ?? el.value.length };
            }
        }
    }

    private async save(): Promise<void> {
        const library = this.library;
        const state = this.editor;
        if (library === null || state === null) return;
        const name = trimText(state.name);
        const body = state.body;
        const editing = state.id !== null && this.stillListed(state.id) ? state.id : null;
        if (draftProblem({ name, body }, library, editing) !== null) return;
        const custom = customPrompts(library);
        let done: string;
        if (state.id !== null && editing !== null) {
            const i = custom.findIndex((p) => p.id === state.id);
            custom[i] = { id: state.id, name, body };
            done = "Prompt saved.";
        } else {
            custom.push({ id: state.id ?? newPromptId(this.random), name, body });
            done = state.id !== null ? "Prompt saved." : "Prompt added.";
        }
        const draft: EditorState = { ...state, deleteArmed: false, focus: { field: "name", start: state.name.length, end: state.name.length } };
        this.editor = null;
        await this.writePrompts(custom, library.default_id, done, () => {
            // Nothing typed is lost: the editor opens again on the draft.
            this.editor = draft;
        });
    }

    private async pressDelete(): Promise<void> {
        const library = this.library;
        const state = this.editor;
        if (library === null || state === null || state.id === null) return;
        if (!state.deleteArmed) {
            state.deleteArmed = true;
            this.paintDelete();
            return;
        }
        const id = state.id;
        const custom = customPrompts(library).filter((p) => p.id !== id);
        const defaultId = library.default_id === id ? null : library.default_id;
        const draft: EditorState = { ...state, deleteArmed: false, focus: null };
        this.captureEditor();
        draft.name = state.name;
        draft.body = state.body;
        this.editor = null;
        await this.writePrompts(custom, defaultId, "Prompt deleted.", () => {
            this.editor = draft;
        });
    }

    private paintDelete(): void {
        const del = this.list.querySelector<HTMLButtonElement>(".prompt-editor .prompt-delete");
        if (del === null || this.editor === null) return;
        del.textContent = this.editor.deleteArmed ? DELETE_ARMED_LABEL : DELETE_LABEL;
        del.classList.toggle("is-armed", this.editor.deleteArmed);
    }

    private disarmOutside(target: Node | null): void {
        const inside = (el: Element | null): boolean => el !== null && target !== null && el.contains(target);
        if (this.resetArmed && !inside(this.resetButton)) {
            this.resetArmed = false;
            this.paintReset();
        }
        if (this.editor?.deleteArmed && !inside(this.list.querySelector(".prompt-editor .prompt-delete"))) {
            this.editor.deleteArmed = false;
            this.paintDelete();
        }
    }

    // ---- moving ----

    private move(entry: PromptEntry, delta: number, arrow: "up" | "down"): void {
        if (this.library === null || this.editor !== null) return;
        const next = moveBy(
            this.library.prompts.map((p) => p.id),
            entry.id,
            delta,
        );
        if (next === null) return;
        this.focusAfterMove = { id: entry.id, arrow };
        void this.writeOrder(next, `${entry.name} moved ${arrow}.`);
    }

    private wireDrag(grip: HTMLElement, row: HTMLElement, from: number, name: string): void {
        grip.addEventListener("pointerdown", (event) => {
            if (event.button !== 0 || this.editor !== null || this.drag !== null) return;
            event.preventDefault();
            if (typeof grip.setPointerCapture === "function") {
                try {
                    grip.setPointerCapture(event.pointerId);
                } catch {
                    // A pointer that is already gone: the release ends the drag all the same.
                }
            }
            row.classList.add("is-dragging");
            this.drag = { row, from, name: trimText(name) === "" ? "Prompt" : name, pointer: event.pointerId };
            // The grip may never hear the release (its capture lost on the way, the
            // button let go outside the window): the document hears it too, and a move
            // with no button held ends the drag, so no row stays lifted and no
            // later drag is refused.
            this.doc.addEventListener("pointerup", end, true);
            this.doc.addEventListener("pointercancel", end, true);
            this.doc.addEventListener("pointermove", released, true);
        });
        const released = (event: PointerEvent): void => {
            if (event.pointerType === "mouse" && (event.buttons & 1) === 0) end(event);
        };
        grip.addEventListener("pointermove", (event) => {
            if (this.drag?.row !== row || event.pointerId !== this.drag.pointer) return;
            if (event.pointerType === "mouse" && (event.buttons & 1) === 0) return;
            event.preventDefault();
            const others = Array.from(this.list.children).filter((el) => el !== row) as HTMLElement[];
            let at = others.findIndex((el) => {
                const r = el.getBoundingClientRect();
                return r.top + r.height / 2 > event.clientY;
            });
            if (at < 0) at = others.length;
            if (Array.from(this.list.children).indexOf(row) === at) return;
            // The other rows move around the dragged one: a node taken out of
            // the document, even for a moment, loses the pointer capture.
            for (const el of others.slice(0, at)) this.list.insertBefore(el, row);
            for (const el of others.slice(at)) this.list.append(el);
        });
        const end = (event: PointerEvent): void => {
            const drag = this.drag;
            if (drag?.row !== row || event.pointerId !== drag.pointer) return;
            this.doc.removeEventListener("pointerup", end, true);
            this.doc.removeEventListener("pointercancel", end, true);
            this.doc.removeEventListener("pointermove", released, true);
            this.drag = null;
            row.classList.remove("is-dragging");
            const to = Array.from(this.list.children).indexOf(row);
            const next = this.library === null ? null : moveTo(this.library.prompts.map((p) => p.id), drag.from, to);
            if (next === null) this.paint();
            else void this.writeOrder(next, `${drag.name} moved.`);
        };
        grip.addEventListener("pointerup", end);
        grip.addEventListener("pointercancel", end);
        grip.addEventListener("lostpointercapture", end);
    }

    // ---- focus across repaints ----

    private focusedKey(): string | null {
        const active = this.doc.activeElement as HTMLElement | null;
        if (active === null || !this.list.contains(active)) return null;
        const key = active.dataset?.focus;
        if (key === undefined) return null;
        const row = active.closest<HTMLElement>(".prompt-row");
        return row?.classList.contains("prompt-editor") ? `editor:${key}` : key;
    }

    private restoreFocus(key: string | null): void {
        const byKey = (k: string): HTMLElement | null => this.list.querySelector<HTMLElement>(`[data-focus="${cssEscape(k)}"]`);
        if (this.focusAfterMove !== null) {
            const { id, arrow } = this.focusAfterMove;
            this.focusAfterMove = null;
            const first = byKey(`${arrow}:${id}`) as HTMLButtonElement | null;
            const other = byKey(`${arrow === "up" ? "down" : "up"}:${id}`) as HTMLButtonElement | null;
            (first !== null && !first.disabled ? first : other)?.focus();
            return;
        }
        // The editor's field takes the focus when the editor is first drawn,
        // and keeps it, with its selection, when it had it before the repaint.
        const editor = this.list.querySelector<HTMLElement>(".prompt-editor");
        const state = this.editor;
        if (editor !== null && state !== null && state.focus !== null) {
            const { field, start, end } = state.focus;
            state.focus = null;
            const input = editor.querySelector<HTMLInputElement | HTMLTextAreaElement>(`[data-focus="${field}"]`);
            if (input !== null) {
                input.focus();
                input.setSelectionRange(start, end);
                return;
            }
        }
        // The editor closed (Cancel, Escape, a save or a delete, perhaps after the
        // core's answer): the focus goes back to what opened it, or to "+ New prompt".
        const active = this.doc.activeElement;
        const lost = active === null || active === this.doc.body || !active.isConnected;
        if (editor === null && this.editorOpener !== null && (lost || key?.startsWith("editor:") === true)) {
            const opener = this.editorOpener;
            this.editorOpener = null;
            const back = opener === "add" ? this.addButton : byKey(opener);
            const target = back !== null && !(back as HTMLButtonElement).disabled ? back : !this.addButton.disabled ? this.addButton : this.list.querySelector<HTMLElement>("button:not(:disabled)");
            target?.focus();
            return;
        }
        if (key === null) return;
        const target = key.startsWith("editor:") ? editor?.querySelector<HTMLElement>(`[data-focus="${cssEscape(key.slice(7))}"]`) : byKey(key);
        target?.focus();
    }
}

/** An answer that is not a library counts as a refusal. */
function checked(answer: unknown): PromptLibrary {
    if (!isLibrary(answer)) throw new Error("not a prompt library");
    return answer;
}

/** A caption above its control, one label for both. */
function field(doc: Document, caption: string, control: HTMLElement): HTMLElement {
    const label = doc.createElement("label");
    label.className = "prompt-field";
    const span = doc.createElement("span");
    span.textContent = caption;
    label.append(span, control);
    return label;
}

function tag(doc: Document, text: string, className: string): HTMLElement {
    const span = doc.createElement("span");
    span.className = className;
    span.textContent = text;
    return span;
}

function promptText(doc: Document, body: string): HTMLElement {
    const pre = doc.createElement("pre");
    pre.className = "prompt-text";
    pre.textContent = body;
    return pre;
}

function cssEscape(text: string): string {
    return text.replace(/["\\]/g, "\\$&");
}

/** Starts the card on a page that has it; null, and nothing done, when a part is missing. */
export function setupPromptsCard(options: CardOptions = {}): PromptsCard | null {
    const doc = options.doc ?? document;
    const win = options.win ?? doc.defaultView ?? window;
    const list = doc.getElementById("prompts-list");
    const add = doc.getElementById("prompts-add");
    const reset = doc.getElementById("prompts-reset");
    const status = doc.getElementById("prompts-status");
    if (list === null || add === null || reset === null || status === null) return null;
    return new PromptsCard(
        doc,
        win,
        list,
        add as HTMLButtonElement,
        reset as HTMLButtonElement,
        status,
        doc.getElementById("prompts-set-aside"),
        options.invoke ?? bridgeInvoke,
        options.random,
    );
}

/** The Prompts card, started when the pages not in view start. */
export function promptsCardPage(doc: Document): Page {
    return {
        start: () => {
            if (doc.getElementById("prompts-section") !== null) startLater(() => void setupPromptsCard());
        },
    };
}
