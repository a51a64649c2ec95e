// Home: a greeting, the dictation shortcut as keycaps, two ways in, a small
// statistics peek and the six latest dictations, each copied with one press.
// Home refreshes only while it shows and catches up when shown again, so a
// hidden window does not pull all of History after every dictation.

import { copyText } from "../../bridge/clipboard.js";
import { announceCopy, createCopyFeedback, showCopyFeedback } from "../../widgets/copy-feedback.js";
import { dayLabel } from "../../base/day-label.js";
import type { HistoryEntry, StatsReport } from "../../bridge/history-entry.js";
import { isDictation } from "../../base/history-row.js";
import { type Bridge, CMD_GET_HISTORY, CMD_GET_SETTINGS, CMD_GET_STATS, EV_HISTORY_CHANGED, EV_TRANSCRIPTION, getBridge, invoke, isRecord, listen } from "../../bridge/ipc.js";
import { onPageShown, routeAtLoadTaken } from "../shell/navigation.js";
import { pageHidden } from "../../base/list-window.js";
import { onShortcutChanged } from "../../base/shortcut-sync.js";
import type { Page } from "../../base/page.js";

export const HOME_RECENT_ROWS = 6;
export const DEFAULT_SHORTCUT = "Ctrl+Shift+U";
export const RECENT_EMPTY = "Nothing yet — press your shortcut and speak. Your voice stays on this device.";

export function greeting(hour: number): string {
    if (!Number.isFinite(hour)) return "Welcome back";
    if (hour < 12) return "Good morning";
    if (hour < 18) return "Good afternoon";
    return "Good evening";
}

export function keycapParts(shortcut: string, mac: boolean): string[] {
    return shortcut.split("+").map((part) => {
        switch (part.trim().toLowerCase()) {
            case "cmdorctrl":
            case "commandorcontrol":
                return mac ? "Cmd" : "Ctrl";
            case "ctrl":
            case "control":
                return "Ctrl";
            case "cmd":
            case "command":
                return "Cmd";
            case "meta":
            case "super":
                return mac ? "Cmd" : "Win";
            case "alt":
                return mac ? "Option" : "Alt";
            case "shift":
                return "Shift";
            default:
                return part;
        }
    });
}

export function compactCount(n: number): string {
    if (n < 1000) return String(Math.round(n));
    const k = n / 1000;
    const shown = k >= 10 ? String(Math.round(k)) : k.toFixed(1).replace(/\.0$/, "");
    return `${shown}K`;
}

export function homeTimeSaved(ms: number): string {
    if (!Number.isFinite(ms) || ms <= 0) return "—";
    const minutes = Math.round(ms / 60000);
    if (minutes < 1) return "<1 min";
    if (minutes < 60) return `${minutes} min`;
    const hours = ms / 3_600_000;
    const shown = hours < 10 ? hours.toFixed(1).replace(/\.0$/, "") : String(Math.round(hours));
    return `${shown} hr`;
}

export function wpmText(wpm: number): string {
    return Number.isFinite(wpm) && wpm > 0 ? String(Math.round(wpm)) : "—";
}

export function clockTime(ms: number): string {
    return new Date(ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

interface HomeElements {
    greeting: HTMLElement;
    keys: HTMLElement;
    dictate: HTMLElement;
    settings: HTMLElement;
    stats: HTMLElement;
    gotoStats: HTMLElement;
    words: HTMLElement;
    saved: HTMLElement;
    wpm: HTMLElement;
    recent: HTMLElement;
}

const IDS: Readonly<Record<keyof HomeElements, string>> = {
    greeting: "home-greeting",
    keys: "home-keys",
    dictate: "home-act-dictate",
    settings: "home-act-settings",
    stats: "home-stats",
    gotoStats: "home-goto-stats",
    words: "home-stat-words",
    saved: "home-stat-saved",
    wpm: "home-stat-wpm",
    recent: "home-recent",
};

function clickSidebar(doc: Document, tab: string): void {
    doc.querySelector<HTMLElement>(`.sidebar-link[data-target-tab="${tab}"]`)?.click();
}

export class HomePage {
    private shortcutReads = 0;
    private stale = { recent: false, stats: false };

    constructor(
        private readonly doc: Document,
        private readonly el: HomeElements,
        private readonly bridge: Bridge | null,
        private readonly now: () => Date = () => new Date(),
        private readonly mac: boolean = false,
    ) {
        el.dictate.addEventListener("click", () => clickSidebar(doc, "zelmpad"));
        el.settings.addEventListener("click", () => clickSidebar(doc, "general"));
        el.gotoStats.addEventListener("click", () => clickSidebar(doc, "stats"));
    }

    private hidden(): boolean {
        return pageHidden(this.doc.getElementById("home-page")?.classList);
    }

    paintGreeting(): void {
        const at = this.now();
        this.el.greeting.textContent = greeting(at.getHours());
    }

    async readShortcut(): Promise<void> {
        const mine = ++this.shortcutReads;
        let shortcut = DEFAULT_SHORTCUT;
        try {
            const settings = await invoke<{ shortcut?: unknown }>(CMD_GET_SETTINGS, undefined, this.bridge);
            if (typeof settings?.shortcut === "string" && settings.shortcut !== "") shortcut = settings.shortcut;
        } catch {
            console.error("[home-ui] get_settings was refused");
        }
        if (mine !== this.shortcutReads) return;
        const parts = keycapParts(shortcut, this.mac);
        this.el.keys.replaceChildren();
        parts.forEach((part, i) => {
            if (i > 0) {
                const plus = this.doc.createElement("span");
                plus.className = "keycap-plus";
                plus.textContent = "+";
                this.el.keys.appendChild(plus);
            }
            const cap = this.doc.createElement("kbd");
            cap.className = "keycap";
            cap.textContent = part;
            this.el.keys.appendChild(cap);
        });
    }

    async refreshStats(): Promise<void> {
        if (this.hidden()) {
            this.stale.stats = true;
            return;
        }
        this.stale.stats = false;
        let report: StatsReport;
        try {
            report = await invoke<StatsReport>(CMD_GET_STATS, undefined, this.bridge);
        } catch {
            console.error("[home-ui] get_stats was refused");
            return;
        }
        // No report at all (no statistics kept here): what is shown stays.
        if (!isRecord(report)) return;
        if (!report.enabled || !(report.total_words > 0)) {
            this.el.stats.hidden = true;
            return;
        }
        this.el.stats.hidden = false;
        this.el.words.textContent = compactCount(report.total_words);
        this.el.saved.textContent = homeTimeSaved(report.time_saved_ms);
        this.el.wpm.textContent = wpmText(report.dictation_wpm);
    }

    async refreshRecent(): Promise<void> {
        if (this.hidden()) {
            this.stale.recent = true;
            return;
        }
        this.stale.recent = false;
        let rows: HistoryEntry[];
        try {
            const reply = await invoke<HistoryEntry[]>(CMD_GET_HISTORY, undefined, this.bridge);
            rows = Array.isArray(reply) ? reply : [];
        } catch {
            console.error("[home-ui] get_history was refused");
            return;
        }
        const recent = rows.filter(isDictation).slice(-HOME_RECENT_ROWS).reverse();
        const list = this.el.recent;
        list.replaceChildren();
        if (recent.length === 0) {
            const empty = this.doc.createElement("li");
            empty.className = "home-recent-empty";
            empty.textContent = RECENT_EMPTY;
            list.appendChild(empty);
            return;
        }
        const nowMs = this.now().getTime();
        let previous: string | null = null;
        for (const row of recent) {
            const label = dayLabel(row.timestamp_ms, nowMs);
            if (label !== previous) {
                const head = this.doc.createElement("li");
                head.className = "home-recent-day";
                head.textContent = label;
                list.appendChild(head);
                previous = label;
            }
            list.appendChild(this.recentRow(row));
        }
    }

    private recentRow(row: HistoryEntry): HTMLLIElement {
        const li = this.doc.createElement("li");
        li.className = "home-recent-item";
        const button = this.doc.createElement("div");
        button.className = "home-recent-row";
        button.setAttribute("role", "button");
        button.tabIndex = 0;
        button.title = "Click to copy";
        const text = this.doc.createElement("span");
        text.className = "home-recent-text";
        text.textContent = row.text;
        const word = createCopyFeedback(this.doc);
        const time = this.doc.createElement("span");
        time.className = "home-recent-time";
        time.textContent = clockTime(row.timestamp_ms);
        button.append(text, word, time);
        const copy = async (): Promise<void> => {
            let ok = true;
            try {
                await copyText(row.text, this.bridge);
            } catch {
                ok = false;
                console.error("[home-ui] clipboard write was refused");
            }
            showCopyFeedback(word, ok);
            announceCopy(ok, this.doc);
        };
        button.addEventListener("click", () => void copy());
        button.addEventListener("keydown", (event) => {
            if (event.key !== "Enter" && event.key !== " ") return;
            event.preventDefault();
            void copy();
        });
        li.appendChild(button);
        return li;
    }

    /** Shown again: catch up on whatever was skipped while hidden. */
    caughtUp(): void {
        this.paintGreeting();
        if (this.stale.recent) void this.refreshRecent();
        if (this.stale.stats) void this.refreshStats();
    }
}

export function initHome(doc: Document, bridge: Bridge | null = getBridge()): HomePage | null {
    const found: Partial<HomeElements> = {};
    for (const [key, id] of Object.entries(IDS) as Array<[keyof HomeElements, string]>) {
        const el = doc.getElementById(id);
        if (el === null) {
            console.warn("[home-ui] expected DOM nodes missing");
            return null;
        }
        found[key] = el;
    }
    const mac = typeof navigator !== "undefined" && /Mac/i.test(navigator.platform ?? "");
    const home = new HomePage(doc, found as HomeElements, bridge, () => new Date(), mac);
    home.paintGreeting();
    onPageShown((tab) => {
        if (tab === "home") home.caughtUp();
    });
    if (bridge === null) return home;
    void home.readShortcut();
    void home.refreshStats();
    // The recent rows come from the whole History: a window opened onto
    // another page (History, ZelmPad) would read and parse every row first,
    // ahead of what that page asks for.
    void routeAtLoadTaken().then(() => home.refreshRecent());
    onShortcutChanged(() => void home.readShortcut());
    listen(
        EV_TRANSCRIPTION,
        () => {
            void home.refreshRecent();
            void home.refreshStats();
        },
        bridge,
    ).catch(() => console.warn("[home-ui] could not listen for transcriptions"));
    // Clearing or trimming History takes the rows off Home at once; statistics do not change with it.
    listen(EV_HISTORY_CHANGED, () => void home.refreshRecent(), bridge).catch(() =>
        console.warn("[home-ui] could not listen for History changes"),
    );
    return home;
}

/** Home. */
export function homePage(doc: Document): Page {
    return { start: () => void initHome(doc) };
}
