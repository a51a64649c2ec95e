// The Cleanup page's "No punctuation in these apps" list: one chip per stored
// program name, and the picker panel that offers the programs dictated into
// recently or one chosen from disk. The list is replaced whole on every
// change, so "+ Add app" stays disabled until the stored list is painted.

import {
    type Bridge,
    CMD_GET_APP_CHOICES,
    CMD_GET_SETTINGS,
    CMD_PICK_APP,
    CMD_SET_NO_PUNCTUATION_APPS,
    invoke,
    isRecord,
} from "../../bridge/ipc.js";
import { announceNotSaved } from "../shell/save-banner.js";
import { type Timers, realTimers } from "../../base/timers.js";
import { waitForBridge } from "../../bridge/transforms.js";
import { startLater } from "../shell/deferred-start.js";
import type { Page } from "../../base/page.js";

export const BRIDGE_READY_RETRIES = 20;
export const BRIDGE_READY_DELAY_MS = 50;
export const KEEPS_APPS = "ZelmApp keeps the app list it had";

/** The stored file name, shown exactly as stored. */
export function appDisplayName(exe: string): string {
    return exe;
}

/** `current` followed by each chosen name not already present (compared lower-cased), in order. */
export function withAdded(current: readonly string[], chosen: readonly string[]): string[] {
    const out = [...current];
    const seen = new Set(out.map((name) => name.toLowerCase()));
    for (const name of chosen) {
        const key = name.toLowerCase();
        if (seen.has(key)) continue;
        seen.add(key);
        out.push(name);
    }
    return out;
}

function names(value: unknown): string[] {
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}


export class PunctuationApps {
    private stored: string[] = [];
    private recent: string[] = [];
    private picked: string[] = [];
    private readonly chips: HTMLElement | null;
    private readonly add: HTMLButtonElement | null;
    private readonly picker: HTMLElement | null;
    private readonly rows: HTMLElement | null;
    private readonly none: HTMLElement | null;

    constructor(private readonly doc: Document, private readonly win: Window, private readonly bridge: Bridge) {
        this.chips = doc.getElementById("no-punct-apps");
        this.add = doc.getElementById("no-punct-add") as HTMLButtonElement | null;
        this.picker = doc.getElementById("no-punct-picker");
        this.rows = doc.getElementById("no-punct-recent");
        this.none = doc.getElementById("no-punct-recent-empty");
        if (this.add !== null) this.add.disabled = true;
        this.add?.addEventListener("click", () => void this.openPicker());
        doc.getElementById("no-punct-cancel")?.addEventListener("click", () => this.closePicker());
        doc.getElementById("no-punct-choose")?.addEventListener("click", () => void this.choose());
        doc.getElementById("no-punct-confirm")?.addEventListener("click", () => void this.confirm());
        this.chips?.addEventListener("click", (event) => {
            const remove = (event.target as Element | null)?.closest?.("button.chip-remove") as HTMLElement | null | undefined;
            if (remove === null || remove === undefined) return;
            const index = Number(remove.dataset.index);
            if (!Number.isInteger(index)) return;
            const next = this.stored.filter((_, i) => i !== index);
            void this.save(next);
        });
    }

    async hydrate(): Promise<boolean> {
        try {
            const settings = await invoke(CMD_GET_SETTINGS, undefined, this.bridge);
            this.paint(names(isRecord(settings) ? settings.no_punctuation_apps : null));
            if (this.add !== null) this.add.disabled = false;
            return true;
        } catch {
            console.warn("[punctuation-apps] get_settings was refused");
            return false;
        }
    }

    paint(list: readonly string[]): void {
        this.stored = [...list];
        if (this.chips === null) return;
        this.chips.replaceChildren();
        this.stored.forEach((name, index) => {
            const chip = this.doc.createElement("span");
            chip.className = "chip";
            const text = this.doc.createElement("span");
            text.className = "chip-text";
            text.textContent = appDisplayName(name);
            const remove = this.doc.createElement("button");
            remove.type = "button";
            remove.className = "chip-remove";
            remove.dataset.index = String(index);
            remove.setAttribute("aria-label", "Remove " + name);
            remove.textContent = "×";
            chip.append(text, remove);
            this.chips?.append(chip);
        });
    }

    private async openPicker(): Promise<void> {
        let canDetect = true;
        this.recent = [];
        try {
            const choices = await invoke(CMD_GET_APP_CHOICES, undefined, this.bridge);
            if (isRecord(choices)) {
                this.recent = names(choices.recent);
                canDetect = choices.can_detect !== false;
            }
        } catch {
            console.warn("[punctuation-apps] get_app_choices was refused");
        }
        const note = this.doc.getElementById("no-punct-platform");
        if (note !== null) note.hidden = canDetect;
        this.picked = [];
        this.paintRows();
        if (this.picker !== null) this.picker.hidden = false;
    }

    private closePicker(): void {
        if (this.picker !== null) this.picker.hidden = true;
        this.recent = [];
        this.picked = [];
    }

    private paintRows(): void {
        if (this.rows === null) return;
        const storedKeys = new Set(this.stored.map((n) => n.toLowerCase()));
        this.rows.replaceChildren();
        const all = withAdded(this.recent, this.picked);
        for (const name of all) {
            const already = storedKeys.has(name.toLowerCase());
            const label = this.doc.createElement("label");
            label.className = "no-punct-row";
            const box = this.doc.createElement("input");
            box.type = "checkbox";
            box.value = name;
            box.checked = already || this.picked.includes(name);
            box.disabled = already;
            const text = this.doc.createElement("span");
            text.textContent = appDisplayName(name) + (already ? " (already added)" : "");
            label.append(box, text);
            this.rows.append(label);
        }
        if (this.none !== null) this.none.hidden = all.length > 0;
    }

    private async choose(): Promise<void> {
        let name: unknown;
        try {
            name = await invoke(CMD_PICK_APP, undefined, this.bridge);
        } catch {
            console.warn("[punctuation-apps] pick_app was refused");
            return;
        }
        if (typeof name !== "string" || name === "") return;
        // Rows ticked so far stay ticked when the list is drawn again.
        const ticked = this.tickedNew();
        this.picked = withAdded(withAdded(this.picked, ticked), [name]);
        this.paintRows();
    }

    private tickedNew(): string[] {
        if (this.rows === null) return [];
        return [...this.rows.querySelectorAll<HTMLInputElement>("input[type=checkbox]")]
            .filter((b) => b.checked && !b.disabled)
            .map((b) => b.value);
    }

    private async confirm(): Promise<void> {
        const next = withAdded(this.stored, this.tickedNew());
        this.closePicker();
        await this.save(next);
    }

    private async save(list: string[]): Promise<void> {
        try {
            const reply = await invoke(CMD_SET_NO_PUNCTUATION_APPS, { apps: list }, this.bridge);
            this.paint(Array.isArray(reply) ? names(reply) : list);
        } catch {
            console.warn("[punctuation-apps] set_no_punctuation_apps was refused");
            announceNotSaved(this.win, KEEPS_APPS);
            await this.hydrate();
        }
    }
}

export async function initPunctuationApps(doc: Document, win: Window, timers: Timers = realTimers): Promise<PunctuationApps | null> {
    const bridge = await waitForBridge(win, timers, BRIDGE_READY_RETRIES, BRIDGE_READY_DELAY_MS);
    if (bridge === null) return null;
    const apps = new PunctuationApps(doc, win, bridge);
    await apps.hydrate();
    return apps;
}

/** The "No punctuation in these apps" list, started when the pages not in view start. */
export function punctuationAppsPage(doc: Document, win: Window): Page {
    return {
        start: () => {
            if (doc.getElementById("no-punct-apps") !== null) startLater(() => void initPunctuationApps(doc, win));
        },
    };
}
