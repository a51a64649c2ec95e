// The notes window's formatting toolbar, its shortcuts, list continuation on
// Enter (which stands down while dictated text may still be arriving) and the
// Preview pane. The text rules are in markdown-edit and markdown-render.

import {
    continueList,
    cycleHeading,
    diffEdit,
    toggleInline,
    toggleLinePrefix,
    type EditState,
} from "./markdown-edit.js";
import { IMAGE_TITLE, renderMarkdown } from "../../base/markdown-render.js";

export type FormatCommand = "bold" | "italic" | "heading" | "bullet" | "numbered" | "task" | "quote" | "code";

/** The Mac forms are kept behind this; the program runs on Linux. */
export const isMac = false;

/** After a dictation's text stops arriving, Enter still does not continue a
 *  list for this long; every key that reaches the note in that time starts it again. */
export const DELIVERY_SETTLE_MS = 500;

interface ButtonShape {
    command: FormatCommand;
    label: string;
    key: string;
    shift: boolean;
    id: string;
}

const BUTTONS: ButtonShape[] = [
    { command: "bold", label: "Bold", key: "B", shift: false, id: "zelmpad-fmt-bold" },
    { command: "italic", label: "Italic", key: "I", shift: false, id: "zelmpad-fmt-italic" },
    { command: "heading", label: "Heading", key: "H", shift: true, id: "zelmpad-fmt-heading" },
    { command: "bullet", label: "Bulleted list", key: "8", shift: true, id: "zelmpad-fmt-bullet" },
    { command: "numbered", label: "Numbered list", key: "7", shift: true, id: "zelmpad-fmt-numbered" },
    { command: "task", label: "Checklist", key: "9", shift: true, id: "zelmpad-fmt-task" },
    { command: "quote", label: "Quote", key: ".", shift: true, id: "zelmpad-fmt-quote" },
    { command: "code", label: "Code", key: "E", shift: false, id: "zelmpad-fmt-code" },
];
const PREVIEW = { label: "Preview", key: "P", shift: true, id: "zelmpad-fmt-preview" };

/** The shortcut as written: Ctrl+Shift+8, or ⌘⇧8 on a Mac. */
export function keysLabel(key: string, shift: boolean, mac = isMac): string {
    if (mac) return `⌘${shift ? "⇧" : ""}${key}`;
    return `Ctrl+${shift ? "Shift+" : ""}${key}`;
}

function keyShortcutAttr(key: string, shift: boolean, mac = isMac): string {
    return `${mac ? "Meta" : "Control"}+${shift ? "Shift+" : ""}${key}`;
}

export function applyCommand(state: EditState, command: FormatCommand): EditState {
    switch (command) {
        case "bold":
        case "italic":
        case "code":
            return toggleInline(state, command);
        case "heading":
            return cycleHeading(state);
        default:
            return toggleLinePrefix(state, command);
    }
}

type KeyFacts = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

/** Letters by the character the key types (so a layout that moves B still
 *  uses B); the shifted digits and the period by physical key, since Shift
 *  changes their character differently on every layout. Alt never takes part:
 *  AltGr arrives as Ctrl+Alt. */
export function shortcutFor(e: KeyFacts, mac = isMac): FormatCommand | "preview" | null {
    const mod = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
    if (!mod || e.altKey) return null;
    const key = (e.key ?? "").toLowerCase();
    if (!e.shiftKey) {
        if (key === "b") return "bold";
        if (key === "i") return "italic";
        if (key === "e") return "code";
        return null;
    }
    if (key === "h") return "heading";
    if (key === "p") return "preview";
    switch (e.code) {
        case "Digit8":
            return "bullet";
        case "Digit7":
            return "numbered";
        case "Digit9":
            return "task";
        case "Period":
            return "quote";
    }
    return null;
}

export function isImeKey(e: Pick<KeyboardEvent, "isComposing" | "keyCode">): boolean {
    return e.isComposing === true || e.keyCode === 229;
}

// ---------------------------------------------------------------------------
// The delivery gate

export interface DeliveryActivity {
    active: boolean;
    session_id: number;
}

/** What is known of text delivery, and since when things have been quiet.
 *  Unknown is never taken as safe. */
export class DeliveryGate {
    last: DeliveryActivity | null = null;
    quietSince = 0;

    setDelivery(answer: DeliveryActivity | null | undefined, now: number): void {
        if (!answer || typeof answer.active !== "boolean" || typeof answer.session_id !== "number") {
            this.last = null;
            return;
        }
        const prev = this.last;
        if (prev && answer.session_id < prev.session_id) return;
        if (!answer.active && (!prev || prev.active || prev.session_id !== answer.session_id)) this.quietSince = now;
        this.last = { active: answer.active, session_id: answer.session_id };
    }

    /** A non-idle state for a known session is itself evidence of delivery. */
    setAppState(state: string | null | undefined, sessionId: number | null | undefined, now: number): void {
        if (state === null || state === undefined || state === "idle") return;
        if (typeof sessionId !== "number") return;
        this.setDelivery({ active: true, session_id: sessionId }, now);
    }

    keySeen(now: number): void {
        if (this.last && !this.last.active && now - this.quietSince < DELIVERY_SETTLE_MS) this.quietSince = now;
    }

    allowed(now: number): boolean {
        return listContinuationAllowed(this, now);
    }
}

export function listContinuationAllowed(gate: Pick<DeliveryGate, "last" | "quietSince">, now: number): boolean {
    return gate.last !== null && !gate.last.active && now - gate.quietSince >= DELIVERY_SETTLE_MS;
}

// ---------------------------------------------------------------------------
// The Preview's way into the page

const ALLOWED_TAGS = new Set([
    "P", "BR", "H1", "H2", "H3", "H4", "H5", "H6", "HR", "BLOCKQUOTE", "PRE", "CODE",
    "UL", "OL", "LI", "STRONG", "EM", "DEL", "SPAN", "INPUT",
]);
const ALLOWED_CLASSES = new Set(["md-too-long", "md-task", "md-image", "md-link", "md-link-url"]);

function attributeAllowed(el: Element, name: string, value: string): boolean {
    switch (name) {
        case "class":
            return ALLOWED_CLASSES.has(value);
        case "title":
            return value === IMAGE_TITLE;
        case "start":
            return el.tagName === "OL" && /^\d{1,9}$/.test(value);
        case "type":
            return el.tagName === "INPUT" && value === "checkbox";
        case "disabled":
        case "checked":
            return el.tagName === "INPUT";
        default:
            return false;
    }
}

/** The one way the Preview's string reaches the page: parsed in a template,
 *  and refused whole when it holds a tag or an attribute the renderer never
 *  writes (a check box must also be disabled). Answers whether it was shown. */
export function paintPreview(el: Element, html: string): boolean {
    const doc = el.ownerDocument;
    const template = doc.createElement("template");
    template.innerHTML = html;
    for (const node of template.content.querySelectorAll("*")) {
        const ok =
            ALLOWED_TAGS.has(node.tagName) &&
            node.getAttributeNames().every((n) => attributeAllowed(node, n, node.getAttribute(n) ?? "")) &&
            (node.tagName !== "INPUT" || (node.getAttribute("type") === "checkbox" && node.hasAttribute("disabled")));
        if (!ok) {
            console.error("[note-format] the preview held markup it may not show");
            el.textContent = "";
            return false;
        }
    }
    el.replaceChildren(template.content);
    return true;
}

// ---------------------------------------------------------------------------
// The toolbar

export interface FormattingOptions {
    body: HTMLTextAreaElement;
    toolbar: HTMLElement | null;
    preview: HTMLElement | null;
    onEdited: () => void;
    clock: { now(): number };
}

export interface NoteFormatting {
    refresh(): void;
    setAppState(state: string | null | undefined, sessionId?: number | null): void;
    setDelivery(activity: DeliveryActivity | null | undefined): void;
    /** Whether Preview shows. */
    readonly previewing: boolean;
}

export function initNoteFormatting(opts: FormattingOptions): NoteFormatting {
    const formatting = new NoteFormattingBar(opts);
    formatting.start();
    return formatting;
}

class NoteFormattingBar implements NoteFormatting {
    private readonly doc: Document;
    private readonly gate = new DeliveryGate();
    private appState: string | null | undefined = null;
    private showingPreview = false;
    private readonly commandButtons: HTMLButtonElement[] = [];
    private previewButton: HTMLButtonElement | null = null;
    private readonly previewKeys = keysLabel(PREVIEW.key, PREVIEW.shift);

    constructor(private readonly opts: FormattingOptions) {
        this.doc = opts.body.ownerDocument;
    }

    get previewing(): boolean {
        return this.showingPreview;
    }

    start(): void {
        const { toolbar, body } = this.opts;
        if (toolbar) this.buildToolbar(toolbar);
        body.addEventListener("keydown", (e) => this.bodyKey(e));
        this.doc.addEventListener("keydown", (e) => {
            if (!this.opts.preview || !this.previewButton) return;
            if (shortcutFor(e) !== "preview") return;
            e.preventDefault();
            this.setPreview(!this.showingPreview, true);
        });
    }

    refresh(): void {
        if (this.showingPreview) this.paint();
    }

    setAppState(state: string | null | undefined, sessionId?: number | null): void {
        this.appState = state;
        this.gate.setAppState(state, sessionId, this.opts.clock.now());
        if (this.showingPreview && state !== null && state !== undefined && state !== "idle") {
            // The words of a dictation go to the focused field; a hidden one would lose them.
            const preview = this.opts.preview;
            const inPreview = preview !== null && preview.contains(this.doc.activeElement);
            this.setPreview(false, inPreview);
        }
    }

    setDelivery(activity: DeliveryActivity | null | undefined): void {
        this.gate.setDelivery(activity, this.opts.clock.now());
    }

    private readState(): EditState {
        const body = this.opts.body;
        const len = body.value.length;
        const start = typeof body.selectionStart === "number" ? body.selectionStart : len;
        const end = typeof body.selectionEnd === "number" ? body.selectionEnd : len;
        return { text: body.value, start, end };
    }

    // Writes through the editing commands where it can, so the edit can be undone.
    private apply(next: EditState): void {
        const { body } = this.opts;
        const doc = this.doc;
        if (body.value !== next.text) {
            const d = diffEdit(body.value, next.text);
            let done = false;
            try {
                if (doc.activeElement !== body) body.focus();
                body.setSelectionRange(d.from, d.to);
                done = d.insert === "" ? doc.execCommand("delete", false) : doc.execCommand("insertText", false, d.insert);
            } catch {
                done = false;
            }
            // Setting the value empties the undo history, so only as a fallback.
            if (!done || body.value !== next.text) body.value = next.text;
        }
        body.setSelectionRange(next.start, next.end);
    }

    private run(command: FormatCommand): void {
        if (this.showingPreview) return;
        const before = this.opts.body.value;
        this.apply(applyCommand(this.readState(), command));
        if (this.opts.body.value !== before) this.opts.onEdited();
    }

    private paint(): void {
        if (this.opts.preview) paintPreview(this.opts.preview, renderMarkdown(this.opts.body.value));
    }

    private setPreview(on: boolean, focus: boolean): void {
        const { preview, body } = this.opts;
        const button = this.previewButton;
        if (!preview || !button) return;
        this.showingPreview = on;
        body.hidden = on;
        preview.hidden = !on;
        for (const b of this.commandButtons) b.disabled = on;
        button.setAttribute("aria-pressed", on ? "true" : "false");
        button.textContent = on ? "Edit" : "Preview";
        button.title = on ? `Back to editing (${this.previewKeys})` : `Preview the formatting (${this.previewKeys})`;
        if (on) {
            this.paint();
            if (focus) preview.focus();
        } else {
            preview.textContent = "";
            if (focus) body.focus();
        }
    }

    private button(id: string, label: string, title: string, keys: string): HTMLButtonElement {
        const b = this.doc.createElement("button");
        b.type = "button";
        b.id = id;
        b.className = "zelmpad-fmt-btn";
        b.title = title;
        b.setAttribute("aria-label", label);
        b.setAttribute("aria-keyshortcuts", keys);
        // A press must not take focus from the note, so its selection survives.
        b.addEventListener("mousedown", (e) => e.preventDefault());
        return b;
    }

    private buildToolbar(toolbar: HTMLElement): void {
        const doc = this.doc;
        for (const shape of BUTTONS) {
            const b = this.button(shape.id, shape.label, `${shape.label} (${keysLabel(shape.key, shape.shift)})`, keyShortcutAttr(shape.key, shape.shift));
            b.dataset.command = shape.command;
            b.append(buttonFace(doc, shape.command));
            b.addEventListener("click", () => this.run(shape.command));
            toolbar.append(b);
            this.commandButtons.push(b);
            if (shape.command === "heading") {
                const sep = doc.createElement("span");
                sep.className = "zelmpad-fmt-sep";
                sep.setAttribute("role", "separator");
                toolbar.append(sep);
            }
        }
        if (!this.opts.preview) return;
        const gap = doc.createElement("span");
        gap.className = "zelmpad-fmt-gap";
        toolbar.append(gap);
        const previewButton = this.button(PREVIEW.id, PREVIEW.label, "", keyShortcutAttr(PREVIEW.key, PREVIEW.shift));
        this.previewButton = previewButton;
        previewButton.classList.add("zelmpad-fmt-preview");
        previewButton.removeAttribute("aria-label");
        previewButton.addEventListener("click", () => this.setPreview(!this.showingPreview, true));
        toolbar.append(previewButton);
        this.setPreview(false, false);
    }

    // Enter continues a list only while no dictated text may still arrive;
    // the other keys are the formatting shortcuts.
    private bodyKey(e: KeyboardEvent): void {
        if (isImeKey(e)) return;
        const now = this.opts.clock.now();
        const allowed = this.gate.allowed(now);
        this.gate.keySeen(now);
        if (e.key === "Enter") {
            if (e.shiftKey || e.ctrlKey || e.metaKey || e.altKey) return;
            if (this.appState !== "idle" || !allowed) return;
            const next = continueList(this.readState());
            if (!next) return;
            e.preventDefault();
            this.apply(next);
            this.opts.onEdited();
            return;
        }
        const cmd = shortcutFor(e);
        if (cmd && cmd !== "preview") {
            e.preventDefault();
            this.run(cmd);
        }
    }
}

const SVG_NS = "http://www.w3.org/2000/svg";
const LINE_ICONS: Partial<Record<FormatCommand, string[]>> = {
    bullet: ["M9 7h11M9 12h11M9 17h11", "M4.5 7h.01M4.5 12h.01M4.5 17h.01"],
    numbered: ["M10 7h10M10 12h10M10 17h10", "M4 5.5h1.5v4", "M4 14.5h2.5l-2.5 3h2.5"],
    task: ["M4 5.5h4v4H4z", "M4 14.5h4v4H4z", "M11 7.5h9M11 16.5h9"],
    quote: ["M5 6v12", "M9 8h10M9 12h10M9 16h7"],
    code: ["M8.5 7 3.5 12l5 5", "M15.5 7l5 5-5 5"],
};
const LETTERS: Partial<Record<FormatCommand, string>> = { bold: "B", italic: "I", heading: "H" };

function buttonFace(doc: Document, command: FormatCommand): Node {
    const letter = LETTERS[command];
    if (letter) {
        const span = doc.createElement("span");
        span.className = `zelmpad-fmt-letter zelmpad-fmt-${command}`;
        span.setAttribute("aria-hidden", "true");
        span.textContent = letter;
        return span;
    }
    const svg = doc.createElementNS(SVG_NS, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("aria-hidden", "true");
    for (const d of LINE_ICONS[command] ?? []) {
        const p = doc.createElementNS(SVG_NS, "path");
        p.setAttribute("d", d);
        svg.append(p);
    }
    return svg;
}
