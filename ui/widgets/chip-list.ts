// A list of words drawn as chips in a field: typed in, removed with their
// cross or Backspace, reset to a built-in list, and sent whole on every
// change. A refused send says so, then shows the stored list again unless a
// later send has begun.

import { texts } from "../bridge/transforms.js";
import { makeLimitNote, showLimitNote } from "./length-limit.js";

/** `text` cut to at most `max` characters (code points, so no pair is split). */
export function clampChars(text: string, max: number): string {
    const chars = [...text];
    return chars.length > max ? chars.slice(0, max).join("") : text;
}

export function lower(text: string): string {
    return text.toLowerCase();
}

export interface ChipListOptions {
    doc: Document;
    field: HTMLElement;
    input: HTMLInputElement;
    reset: HTMLButtonElement | null;
    full?: HTMLElement | null;
    max?: number;
    maxChars?: number;
    /** Said under the field while the word typed is `maxChars` long. */
    longNote?: string;
    /** Says that a refused write left the list as it was. */
    notSaved(): void;
    /** Sends the whole list; resolves with the list as stored when the reply carries it. */
    send(list: string[]): Promise<unknown>;
    /** The stored list after a refusal: the override, or the built-in list when it is null. */
    reread(): Promise<string[] | null>;
    /** The command's name, for the console. */
    label: string;
}

export class ChipList {
    private chips: string[] = [];
    private locked = true;
    private sends = 0;
    builtin: string[] | null = null;

    constructor(private readonly o: ChipListOptions) {
        this.setLocked(true);
        o.input.addEventListener("keydown", (event) => this.onKey(event));
        o.input.addEventListener("blur", () => this.addFromInput());
        if (o.maxChars !== undefined) {
            const max = o.maxChars;
            const note = o.longNote === undefined ? null : makeLimitNote(o.doc);
            const sentence = o.longNote ?? "";
            o.input.addEventListener("input", () => {
                const cut = clampChars(o.input.value, max);
                if (cut !== o.input.value) o.input.value = cut;
                if (note !== null) showLimitNote(note, [...cut].length >= max, sentence, o.field);
            });
            if (note !== null) o.input.addEventListener("blur", () => { note.hidden = true; });
        }
        o.reset?.addEventListener("click", () => {
            if (this.locked || this.builtin === null) return;
            this.chips = [...this.builtin];
            this.paint();
            this.commit();
        });
        o.field.addEventListener("click", (event) => {
            const target = event.target as Element | null;
            const remove = target?.closest?.("button.chip-remove");
            if (remove === null || remove === undefined || this.locked) return;
            const index = Number((remove as HTMLElement).dataset.index);
            if (!Number.isInteger(index)) return;
            this.chips.splice(index, 1);
            this.paint();
            this.commit();
        });
    }

    get values(): readonly string[] {
        return this.chips;
    }

    get isLocked(): boolean {
        return this.locked;
    }

    setLocked(locked: boolean): void {
        this.locked = locked;
        this.o.input.disabled = locked;
        if (this.o.reset !== null) this.o.reset.disabled = locked || this.builtin === null;
        for (const b of this.o.field.querySelectorAll<HTMLButtonElement>("button.chip-remove")) b.disabled = locked;
    }

    show(list: readonly string[]): void {
        this.chips = [...list];
        this.paint();
    }

    private onKey(event: KeyboardEvent): void {
        if (this.locked) return;
        if (event.key === "Enter" || event.key === ",") {
            event.preventDefault();
            this.addFromInput();
        } else if (event.key === "Backspace" && this.o.input.value === "" && this.chips.length > 0) {
            event.preventDefault();
            this.chips.pop();
            this.paint();
            this.commit();
        }
    }

    private addFromInput(): void {
        if (this.locked) return;
        const text = this.o.input.value.trim();
        if (text === "") return;
        if (this.chips.some((c) => lower(c) === lower(text))) {
            this.o.input.value = "";
            return;
        }
        if (this.o.max !== undefined && this.chips.length >= this.o.max) {
            if (this.o.full) this.o.full.hidden = false;
            return;
        }
        this.o.input.value = "";
        this.chips.push(text);
        this.paint();
        this.commit();
    }

    private paint(): void {
        const { doc, field, input } = this.o;
        for (const old of field.querySelectorAll(".chip")) old.remove();
        this.chips.forEach((text, index) => {
            const chip = doc.createElement("span");
            chip.className = "chip";
            const label = doc.createElement("span");
            label.className = "chip-text";
            label.textContent = text;
            const remove = doc.createElement("button");
            remove.type = "button";
            remove.className = "chip-remove";
            remove.dataset.index = String(index);
            remove.setAttribute("aria-label", "Remove " + text);
            remove.textContent = "×";
            remove.disabled = this.locked;
            chip.append(label, remove);
            field.insertBefore(chip, input);
        });
        if (this.o.full && (this.o.max === undefined || this.chips.length < this.o.max)) this.o.full.hidden = true;
    }

    private commit(): void {
        this.sends += 1;
        const mine = this.sends;
        this.o
            .send([...this.chips])
            .then((reply) => {
                if (Array.isArray(reply) && mine === this.sends) this.show(texts(reply));
            })
            .catch(async () => {
                console.warn(`[transforms-ui] ${this.o.label} was refused`);
                this.o.notSaved();
                const stored = await this.o.reread();
                if (stored !== null && mine === this.sends) this.show(stored);
            });
    }
}

/** The chip list whose field and input have these ids; null when either is missing. */
export function chipListAt(
    doc: Document,
    ids: { field: string; input: string; reset: string | null; full?: string },
    options: Omit<ChipListOptions, "doc" | "field" | "input" | "reset" | "full" | "reread"> & { reread(list: () => ChipList | null): () => Promise<string[] | null> },
): ChipList | null {
    const field = doc.getElementById(ids.field), input = doc.getElementById(ids.input) as HTMLInputElement | null;
    if (field === null || input === null) return null;
    let self: ChipList | null = null;
    const { reread, ...rest } = options;
    self = new ChipList({
        ...rest,
        doc,
        field,
        input,
        reset: ids.reset === null ? null : (doc.getElementById(ids.reset) as HTMLButtonElement | null),
        ...(ids.full === undefined ? {} : { full: doc.getElementById(ids.full) }),
        reread: reread(() => self),
    });
    return self;
}
