// The clean-up panel in History's Storage section: three scopes, a preview of
// exactly which recordings a scope would delete, and deleting exactly those
// (or ticking the same rows in select mode). Text is never deleted here.

import { bulkButton, renderResultStrip } from "../../widgets/bulk-bar.js";
import { CLEANUP_AGES, formatDay, recordingsResultText, type BulkReport, type ResultText, unconfirmedResultText } from "../../base/selection.js";
import { cleanupText, CLEANUP_SIZES, type CleanupPreview, DEFAULT_CLEANUP_SIZE, PREVIEW_NOT_REACHED } from "./space.js";
import { formatBytes } from "../../base/recordings-usage-text.js";
import { formatTime, type HistoryPage } from "./page.js";
import { type Bridge, CMD_DELETE_SELECTED_RECORDINGS, CMD_OPEN_RECORDINGS_DIR, CMD_PREVIEW_RECORDINGS_CLEANUP, invoke } from "../../bridge/ipc.js";

type Scope = "size" | "age" | "all";
type ReadyPreview = Extract<CleanupPreview, { state: "ready" }>;

interface PanelState {
    scope: Scope;
    age: string;
    size: string;
    showList: boolean;
    preview: CleanupPreview | null;
    result: ResultText | null;
    busy: boolean;
    folderFailed: boolean;
}

export class HistoryCleanup {
    state: PanelState | null = null;
    private ticket = 0;

    constructor(
        private readonly doc: Document,
        private readonly bridge: Bridge | null,
        private readonly page: HistoryPage,
        private readonly selectRows: (ids: string[]) => void,
        private readonly savingAudio: () => boolean,
    ) {}

    openCleanup(): void {
        this.state = { scope: "size", age: "1m", size: DEFAULT_CLEANUP_SIZE, showList: false, preview: null, result: null, busy: false, folderFailed: false };
        void this.refreshCleanupPreview();
    }

    /** False, doing nothing, while a deletion runs. */
    closeCleanup(): boolean {
        if (this.state?.busy === true) return false;
        this.state = null;
        this.ticket += 1;
        this.paintCleanup();
        return true;
    }

    async refreshCleanupPreview(): Promise<void> {
        const s = this.state;
        if (s === null) return;
        const ticket = ++this.ticket;
        s.preview = null;
        s.showList = false;
        this.paintCleanup();
        const scope =
            s.scope === "all" ? { kind: "all" } : s.scope === "age" ? { kind: "older_than", age: s.age } : { kind: "under_size", target: s.size };
        let preview: CleanupPreview;
        try {
            const answer = await invoke<CleanupPreview | null>(CMD_PREVIEW_RECORDINGS_CLEANUP, { scope }, this.bridge);
            preview = answer !== null && typeof answer === "object" && (answer.state === "ready" || answer.state === "refused") ? answer : { state: "refused", reason: PREVIEW_NOT_REACHED };
        } catch {
            preview = { state: "refused", reason: PREVIEW_NOT_REACHED };
        }
        if (ticket !== this.ticket || this.state !== s) return;
        s.preview = preview;
        this.paintCleanup();
    }

    async runCleanupDelete(ids: string[]): Promise<void> {
        const s = this.state;
        if (s === null || s.busy) return;
        const fixed = [...ids];
        s.busy = true;
        this.paintCleanup();
        const rows = this.page.lastHistoryView?.entries ?? [];
        let result: ResultText;
        try {
            const report = await invoke<BulkReport>(CMD_DELETE_SELECTED_RECORDINGS, { ids: fixed }, this.bridge);
            result = recordingsResultText(report, rows, this.savingAudio());
        } catch {
            result = unconfirmedResultText(fixed);
        }
        s.busy = false;
        if (this.state !== s) return;
        s.result = result;
        this.paintCleanup();
        await this.page.loadHistory();
        this.page.hooks.refreshRecordingsUsage();
    }

    paintCleanup(): void {
        const doc = this.doc;
        const panel = doc.getElementById("recordings-cleanup");
        const opener = doc.getElementById("recordings-cleanup-open");
        if (panel === null) return;
        const s = this.state;
        panel.hidden = s === null;
        if (opener !== null) opener.hidden = s !== null;
        if (s === null) {
            panel.replaceChildren();
            return;
        }
        if (s.result !== null) {
            renderResultStrip(panel, s.result, s.busy, "recordings-cleanup", () => void this.closeCleanup(), (ids) => {
                s.result = null;
                void this.runCleanupDelete(ids);
            });
            return;
        }
        const heading = doc.createElement("h3");
        heading.textContent = "Free up space";
        const area = doc.createElement("div");
        area.id = "recordings-cleanup-preview";
        area.setAttribute("aria-live", "polite");
        const foot = doc.createElement("div");
        foot.className = "recordings-cleanup-foot";
        const cancel = bulkButton(doc, "recordings-cleanup-cancel", "btn btn-secondary", "Cancel", () => void this.closeCleanup());
        cancel.disabled = s.busy;
        foot.append(cancel);
        this.paintPreview(s, area, foot);
        panel.replaceChildren(heading, this.scopeGroup(s), area, foot);
    }

    // The three scopes; choosing one, or another size or age, asks for a new preview.
    private scopeGroup(s: PanelState): HTMLElement {
        const doc = this.doc;
        const group = doc.createElement("div");
        group.className = "recordings-cleanup-scopes";
        group.setAttribute("role", "radiogroup");
        const choose = (scope: Scope): void => {
            s.scope = scope;
            void this.refreshCleanupPreview();
        };
        const radio = (scope: Scope, words: string, select: HTMLSelectElement | null): HTMLLabelElement => {
            const label = doc.createElement("label");
            const r = doc.createElement("input");
            r.type = "radio";
            r.name = "recordings-cleanup-scope";
            r.value = scope;
            r.checked = s.scope === scope;
            r.addEventListener("change", () => choose(scope));
            label.append(r, ` ${words}`);
            if (select !== null) label.append(select);
            return label;
        };
        const dropdown = (id: string, options: ReadonlyArray<{ key: string; label: string }>, value: string, pick: (v: string) => void, scope: Scope): HTMLSelectElement => {
            const sel = doc.createElement("select");
            sel.id = id;
            for (const o of options) {
                const opt = doc.createElement("option");
                opt.value = o.key;
                opt.textContent = o.label;
                sel.append(opt);
            }
            sel.value = value;
            sel.addEventListener("change", () => {
                pick(sel.value);
                choose(scope);
            });
            return sel;
        };
        group.append(
            radio("size", "Delete the oldest recordings until History uses less than ", dropdown("recordings-cleanup-size", CLEANUP_SIZES, s.size, (v) => (s.size = v), "size")),
            radio("age", "Recordings older than ", dropdown("recordings-cleanup-age", CLEANUP_AGES, s.age, (v) => (s.age = v), "age")),
            radio("all", "All recordings (text kept)", null),
        );
        return group;
    }

    private paintPreview(s: PanelState, area: HTMLElement, foot: HTMLElement): void {
        const doc = this.doc;
        const p = s.preview;
        if (p === null) {
            area.textContent = "Checking your recordings…";
            return;
        }
        const ageLabel = CLEANUP_AGES.find((a) => a.key === s.age)?.label ?? s.age;
        const text = cleanupText(p, s.scope === "age" ? ageLabel : null, s.scope === "size" ? s.size : null);
        const head = doc.createElement("p");
        head.className = `recordings-cleanup-headline${text.refused ? " is-refused" : ""}`;
        head.textContent = text.headline;
        area.append(head);
        if (text.refused) {
            area.append(bulkButton(doc, "recordings-cleanup-relist", "linklike", "Try again", () => void this.refreshCleanupPreview()));
            return;
        }
        if (p.state !== "ready") return;
        const detail = doc.createElement("p");
        detail.textContent = text.detail;
        area.append(detail);
        if (text.others !== null) area.append(this.othersLine(s, text.others));
        if (p.items.length > 0) this.paintItems(s, p, area);
        if (text.action !== null) {
            const del = bulkButton(doc, "recordings-cleanup-delete", "btn btn-danger", text.action, () => void this.runCleanupDelete(p.items.map((i) => i.entry_id)));
            del.disabled = s.busy;
            foot.append(del);
        }
    }

    // Recordings the clean-up does not count, with the way to their folder.
    private othersLine(s: PanelState, words: string): HTMLElement {
        const others = this.doc.createElement("p");
        others.append(`${words} `);
        others.append(
            bulkButton(this.doc, "recordings-cleanup-folder", "linklike", "Open the recordings folder", () => {
                invoke(CMD_OPEN_RECORDINGS_DIR, undefined, this.bridge).catch(() => {
                    s.folderFailed = true;
                    this.paintCleanup();
                });
            }),
        );
        if (s.folderFailed) others.append(" ZelmApp couldn't open the folder.");
        return others;
    }

    // The recordings the scope would delete: shown on request, or ticked in select mode instead.
    private paintItems(s: PanelState, p: ReadyPreview, area: HTMLElement): void {
        const doc = this.doc;
        const links = doc.createElement("p");
        links.append(
            bulkButton(doc, "recordings-cleanup-toggle-list", "linklike", s.showList ? "Hide the list" : "Show the list", () => {
                s.showList = !s.showList;
                this.paintCleanup();
            }),
            " · ",
            bulkButton(doc, "recordings-cleanup-select", "linklike", "Select these in History instead", () => {
                if (s.busy) return;
                const ids = p.items.map((i) => i.entry_id);
                this.closeCleanup();
                this.selectRows(ids);
            }),
        );
        area.append(links);
        if (!s.showList) return;
        const byId = new Map((this.page.lastHistoryView?.entries ?? []).map((r) => [r.id, r]));
        const list = doc.createElement("ul");
        list.id = "recordings-cleanup-items";
        for (const item of p.items) {
            const li = doc.createElement("li");
            li.textContent = `${formatDay(item.timestamp_ms)} ${formatTime(item.timestamp_ms)} · ${byId.get(item.entry_id)?.text ?? ""} · ${formatBytes(item.bytes)}`;
            list.append(li);
        }
        area.append(list);
    }
}
