// Your Voice: the headline numbers, the 26-week activity grid, the typing
// baseline, the collection switch, a reset, the one-time milestone banner and
// the share card. Every paint comes from a fresh `get_stats` reply.

import type { StatsReport } from "../../bridge/history-entry.js";
import { requestInlineConfirm, RESET_STATS_CONFIRM } from "./inline-confirm.js";
import {
    type Bridge,
    CMD_ACKNOWLEDGE_MILESTONE,
    CMD_GET_STATS,
    CMD_RESET_STATS,
    CMD_SET_STATS_ENABLED,
    CMD_SET_TYPING_BASELINE_WPM,
    EV_TRANSCRIPTION,
    getBridge,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";
import { announceNotSaved } from "../shell/save-banner.js";
import { grouped, openShareCard, pageShareDeps } from "./share-card.js";
import { startLater } from "../shell/deferred-start.js";
import type { Page } from "../../base/page.js";

export const BASELINE_MIN_WPM = 20;
export const BASELINE_MAX_WPM = 200;
export const GRID_WEEKS = 26;


export function timeSavedText(ms: number): string {
    const seconds = Math.max(0, Math.round(ms / 1000));
    if (seconds < 60) return `${seconds} sec`;
    const minutes = Math.round(seconds / 60);
    if (minutes < 60) return `${minutes} min`;
    const hours = ms / 3_600_000;
    return `${hours < 10 ? hours.toFixed(1) : String(Math.round(hours))} hrs`;
}

export function timeSavedTitle(report: StatsReport): string {
    const t = report.total_words / Math.max(1, report.typing_baseline_wpm);
    const d = report.total_dictation_ms / 60000;
    return `Estimate: ${grouped(report.total_words)} words ÷ ${report.typing_baseline_wpm} wpm typing (~${t.toFixed(1)} min) minus your actual dictation time (~${d.toFixed(1)} min).`;
}

/** A typed baseline: null for no number, else clamped into 20..200. */
export function parseBaseline(text: string): number | null {
    if (!/^\s*[+-]?\d+\s*$/.test(text)) return null;
    const n = Number.parseInt(text, 10);
    return Math.min(BASELINE_MAX_WPM, Math.max(BASELINE_MIN_WPM, n));
}

export function localDayKey(d: Date): string {
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export interface GridCell {
    key: string;
    date: Date;
    count: number;
    level: number | "void";
}

export function gridLevel(count: number, max: number): number {
    if (count <= 0 || max <= 0) return 0;
    return Math.max(1, Math.ceil((count / max) * 4));
}

/** 26 columns of 7 days, oldest on the left, cells keyed by calendar day (so
 *  a daylight-saving change never shifts a count onto the wrong day). */
export function activityGrid(perDay: Readonly<Record<string, number>>, now: Date): GridCell[] {
    const max = Object.values(perDay).reduce((m, v) => Math.max(m, v), 0);
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    const dow = today.getDay();
    const back = (GRID_WEEKS - 1) * 7 + dow;
    const cells: GridCell[] = [];
    for (let i = 0; i < GRID_WEEKS * 7; i += 1) {
        // Calendar arithmetic, not milliseconds: every cell is a local midnight.
        const date = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back + i);
        const key = localDayKey(date);
        const count = perDay[key] ?? 0;
        cells.push({ key, date, count, level: date.getTime() > today.getTime() ? "void" : gridLevel(count, max) });
    }
    return cells;
}

function mediumDate(d: Date): string {
    return d.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}

const IDS = [
    "stat-since", "stats-milestone", "milestone-text", "milestone-share", "milestone-dismiss", "stats-empty", "stats-body",
    "stat-words", "stat-time-saved", "stat-wpm", "stat-sessions", "stat-fixes-figure", "stat-fixes", "stat-heatmap",
    "stat-share", "stat-baseline", "stat-enabled", "stat-paused-note", "stat-reset-row", "stat-reset", "stat-reset-confirm-mount",
] as const;
type Id = (typeof IDS)[number];

export class StatsPage {
    latest: StatsReport | null = null;
    private readonly acknowledged = new Set<number>();

    constructor(
        private readonly doc: Document,
        private readonly el: Readonly<Record<Id, HTMLElement>>,
        private readonly bridge: Bridge | null,
        private readonly now: () => Date = () => new Date(),
        private readonly share: (report: StatsReport) => void = () => undefined,
    ) {
        el["milestone-dismiss"].addEventListener("click", () => (el["stats-milestone"].hidden = true));
        el["milestone-share"].addEventListener("click", () => this.openShare());
        el["stat-share"].addEventListener("click", () => this.openShare());
        el["stat-baseline"].addEventListener("change", () => void this.baselineChanged());
        el["stat-enabled"].addEventListener("change", () => void this.switchChanged());
        el["stat-reset"].addEventListener("click", () => this.askReset());
    }

    private get baseline(): HTMLInputElement {
        return this.el["stat-baseline"] as HTMLInputElement;
    }
    private get enabled(): HTMLInputElement {
        return this.el["stat-enabled"] as HTMLInputElement;
    }

    async refresh(): Promise<void> {
        let report: StatsReport;
        try {
            report = await invoke<StatsReport>(CMD_GET_STATS, undefined, this.bridge);
        } catch {
            console.error("[stats-ui] get_stats was refused");
            return;
        }
        // No report at all (no statistics kept here): what is shown stays.
        if (!isRecord(report)) return;
        this.latest = report;
        this.paint(report);
        this.checkMilestone(report);
    }

    paint(report: StatsReport): void {
        const el = this.el;
        this.enabled.checked = report.enabled;
        this.baseline.value = String(report.typing_baseline_wpm);
        el["stat-paused-note"].hidden = report.enabled;
        if (report.total_words === 0) {
            el["stats-empty"].hidden = false;
            el["stats-body"].hidden = true;
            return;
        }
        el["stats-empty"].hidden = true;
        el["stats-body"].hidden = false;
        el["stat-words"].textContent = grouped(report.total_words);
        el["stat-time-saved"].textContent = timeSavedText(report.time_saved_ms);
        el["stat-time-saved"].title = timeSavedTitle(report);
        el["stat-wpm"].textContent = report.dictation_wpm > 0 ? String(Math.round(report.dictation_wpm)) : "—";
        el["stat-sessions"].textContent = grouped(report.total_sessions);
        el["stat-fixes"].textContent = grouped(report.total_fixes);
        el["stat-fixes-figure"].hidden = !(report.total_fixes > 0);
        el["stat-since"].textContent = report.first_recorded_ms === null ? "" : `since ${mediumDate(new Date(report.first_recorded_ms))}`;
        this.paintGrid(report.per_day);
    }

    paintGrid(perDay: Readonly<Record<string, number>>): void {
        const host = this.el["stat-heatmap"];
        host.replaceChildren();
        const grid = this.doc.createElement("div");
        grid.className = "heatmap-grid";
        for (const cell of activityGrid(perDay, this.now())) {
            const node = this.doc.createElement("span");
            node.className = "heatmap-cell";
            node.dataset.level = String(cell.level);
            node.dataset.day = cell.key;
            if (cell.level !== "void") {
                const date = mediumDate(cell.date);
                const word = cell.count === 1 ? "word" : "words";
                node.title = `${grouped(cell.count)} ${word} · ${date}`;
            }
            grid.appendChild(node);
        }
        const legend = this.doc.createElement("div");
        legend.className = "heatmap-legend";
        legend.append("Less");
        for (let level = 0; level <= 4; level += 1) {
            const sample = this.doc.createElement("span");
            sample.className = "heatmap-cell";
            sample.dataset.level = String(level);
            legend.appendChild(sample);
        }
        legend.append("More");
        host.append(grid, legend);
    }

    private checkMilestone(report: StatsReport): void {
        const m = report.pending_milestone;
        if (m === null || m === undefined || this.acknowledged.has(m)) return;
        this.acknowledged.add(m);
        this.el["milestone-text"].textContent = `You've dictated ${grouped(m)} words with your voice.`;
        this.el["stats-milestone"].hidden = false;
        invoke(CMD_ACKNOWLEDGE_MILESTONE, { milestone: m }, this.bridge).catch(() =>
            console.error("[stats-ui] acknowledge_milestone was refused"),
        );
    }

    private openShare(): void {
        if (this.latest !== null && this.latest.total_words > 0) this.share(this.latest);
    }

    async baselineChanged(): Promise<void> {
        const wpm = parseBaseline(this.baseline.value);
        if (wpm === null) {
            if (this.latest !== null) this.baseline.value = String(this.latest.typing_baseline_wpm);
            return;
        }
        this.baseline.value = String(wpm);
        try {
            await invoke(CMD_SET_TYPING_BASELINE_WPM, { wpm }, this.bridge);
        } catch {
            if (this.latest !== null) this.baseline.value = String(this.latest.typing_baseline_wpm);
            const win = this.doc.defaultView;
            if (win !== null) announceNotSaved(win, "time saved is still worked out from your previous typing speed");
        }
        await this.refresh();
    }

    async switchChanged(): Promise<void> {
        const on = this.enabled.checked;
        try {
            await invoke(CMD_SET_STATS_ENABLED, { enabled: on }, this.bridge);
            this.el["stat-paused-note"].hidden = on;
        } catch {
            console.error("[stats-ui] set_stats_enabled was refused");
            this.enabled.checked = !on;
        }
    }

    askReset(): void {
        const button = this.el["stat-reset"];
        requestInlineConfirm(
            { document: this.doc, replaces: this.el["stat-reset-row"], mount: this.el["stat-reset-confirm-mount"], returnFocus: button },
            RESET_STATS_CONFIRM,
            () => {
                invoke(CMD_RESET_STATS, undefined, this.bridge)
                    .catch(() => console.error("[stats-ui] reset_stats was refused"))
                    .then(() => this.refresh());
            },
        );
    }
}

export function initStats(doc: Document, bridge: Bridge | null = getBridge()): StatsPage | null {
    const found = {} as Record<Id, HTMLElement>;
    for (const id of IDS) {
        const el = doc.getElementById(id);
        if (el === null) {
            console.warn("[stats-ui] expected DOM nodes missing");
            return null;
        }
        found[id] = el;
    }
    const page = new StatsPage(doc, found, bridge, () => new Date(), (report) => void openShareCard(report, pageShareDeps(doc, bridge)));
    if (bridge === null) return page;
    void page.refresh();
    listen(EV_TRANSCRIPTION, () => void page.refresh(), bridge).catch(() => console.warn("[stats-ui] could not listen for transcriptions"));
    // The grid was drawn while the page was hidden; the shell asks for a fresh one when it shows.
    doc.defaultView?.addEventListener("zelmapp-redraw-heatmap", () => {
        if (page.latest !== null && page.latest.total_words > 0) page.paintGrid(page.latest.per_day);
    });
    return page;
}

/** Your Voice, started when the pages not in view start. */
export function yourVoicePage(doc: Document): Page {
    return { start: () => startLater(() => void initStats(doc)) };
}
