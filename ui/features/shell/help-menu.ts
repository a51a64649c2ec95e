// The help control at the foot of the sidebar: a popover of questions, each
// opening the built-in guide at its section, plus the support address as a
// mail link and as a copy. It is summoned, never offered: it opens only when
// the user asks.

import { type Bridge, CMD_OPEN_HELP, getBridge, invoke } from "../../bridge/ipc.js";
import { copyText } from "../../bridge/clipboard.js";
import { type Timers, realTimers } from "../../base/timers.js";
import type { Page } from "../../base/page.js";
import { type FocusHold, holdFocus } from "../../widgets/focus-hold.js";

/** How long a copy confirmation replaces an entry's hint. */
export const COPIED_LINGER_MS = 1600;

/** The guide's sections a help entry may name; nothing else reaches open_help. */
export type HelpTopic = "whats-new" | "shortcuts" | "microphone" | "languages" | "support";
const TOPICS: readonly HelpTopic[] = ["whats-new", "shortcuts", "microphone", "languages", "support"];

export function helpTopic(value: string | undefined): HelpTopic | null {
    return value !== undefined && (TOPICS as readonly string[]).includes(value) ? (value as HelpTopic) : null;
}


export class HelpMenu {
    private readonly hintTimers = new Map<Element, unknown>();
    private hold: FocusHold | null = null;

    constructor(
        private readonly doc: Document,
        private readonly trigger: HTMLElement,
        private readonly popover: HTMLElement,
        private readonly bridge: Bridge | null,
        private readonly timers: Timers,
    ) {}

    get isOpen(): boolean {
        return !this.popover.hidden;
    }

    open(moveFocus: boolean): void {
        this.popover.hidden = false;
        this.trigger.setAttribute("aria-expanded", "true");
        this.hold?.release(false);
        this.hold = holdFocus(this.popover, { moveFocus, opener: this.trigger, onEscape: () => this.close(true) });
    }

    /** With `giveBack`, a focus inside the popover returns to the Help button. */
    close(giveBack = false): void {
        this.popover.hidden = true;
        this.trigger.setAttribute("aria-expanded", "false");
        this.hold?.release(giveBack);
        this.hold = null;
    }

    wire(): void {
        this.trigger.addEventListener("click", (event) => {
            if (this.isOpen) return this.close();
            // A click from the keyboard has no pointer count: the focus follows.
            this.open((event as MouseEvent).detail === 0);
        });
        this.doc.addEventListener("click", (event) => {
            const target = event.target as Node | null;
            if (!this.isOpen || target === null) return;
            if (this.trigger.contains(target) || this.popover.contains(target)) return;
            this.close();
        });
        this.popover.addEventListener("click", (event) => {
            const entry = (event.target as Element | null)?.closest?.(".help-entry") as HTMLElement | null | undefined;
            if (entry === null || entry === undefined || !this.popover.contains(entry)) return;
            const address = entry.dataset.helpCopy;
            if (address !== undefined) {
                event.preventDefault();
                void this.copy(entry, address);
                return;
            }
            if (entry instanceof this.doc.defaultView!.HTMLAnchorElement) {
                // The link opener hands the address to the mail program.
                this.close(true);
                return;
            }
            const topic = helpTopic(entry.dataset.helpTopic);
            invoke(CMD_OPEN_HELP, { topic }, this.bridge).catch(() => console.warn("[help-menu] could not open help"));
            this.close(true);
        });
    }

    private async copy(entry: HTMLElement, address: string): Promise<void> {
        const hint = entry.querySelector<HTMLElement>(".help-entry-hint");
        if (hint === null) return;
        if (hint.dataset.ownText === undefined) hint.dataset.ownText = hint.textContent ?? "";
        try {
            await copyText(address, this.bridge);
            hint.textContent = "Copied";
        } catch {
            console.warn("[help-menu] clipboard write failed");
            hint.textContent = "Couldn't copy — the address is above";
        }
        const previous = this.hintTimers.get(hint);
        if (previous !== undefined) this.timers.clearTimeout(previous);
        this.hintTimers.set(
            hint,
            this.timers.setTimeout(() => {
                this.hintTimers.delete(hint);
                hint.textContent = hint.dataset.ownText ?? "";
            }, COPIED_LINGER_MS),
        );
    }
}

export function initHelpMenu(doc: Document, bridge: Bridge | null = getBridge(), timers: Timers = realTimers): HelpMenu | null {
    const trigger = doc.getElementById("help-trigger");
    const popover = doc.getElementById("help-popover");
    if (trigger === null || popover === null) return null;
    const menu = new HelpMenu(doc, trigger, popover, bridge, timers);
    menu.wire();
    // No stale state may leave it open after start-up.
    menu.close();
    return menu;
}

/** The help control at the foot of the sidebar. */
export function helpMenuPage(doc: Document): Page {
    return { start: () => void initHelpMenu(doc) };
}
