// The Model card's wiring: turns the picker's answers into elements and its
// buttons into commands. The list only shows details; the model changes only
// on "Use this model" or "Try again", since each switch starts a model load
// that cannot be cancelled.

import { CONFIRM_TIMEOUT_MS, ConfirmLatch } from "../../base/confirm-latch.js";
import {
    type Bridge,
    CMD_DELETE_MODEL,
    CMD_DOWNLOAD_MODEL,
    CMD_GET_SETTINGS,
    CMD_LIST_MODEL_CATALOG,
    CMD_LIST_MODELS,
    CMD_MODEL_DOWNLOAD_IN_PROGRESS,
    CMD_SET_MODEL,
    EV_MODEL_DOWNLOAD_PROGRESS,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";
import { builtInOfRows } from "../../bridge/models.js";
import type { Timers } from "../../base/timers.js";
import { refusalWords } from "./model-refusal.js";
import {
    type CatalogView,
    type ModelInfo,
    type ModelStatus,
    type PickerState,
    OWN_FILE,
    activeLabel,
    downloadLine,
    emptyPickerState,
    modelDetail,
    nameOf,
    optionText,
    ownFileFallback,
    pickerGroups,
    settleViewing,
    valueOf,
} from "./model-picker.js";
import { refreshModelListOnFocus } from "./model-list-refresh.js";
import type { ModelCardHooks } from "./page.js";

export interface ModelCardPage {
    switchModel(model: string | null): Promise<boolean>;
    statusProvisional(text: string): void;
    sayNotSaved(keeps: string): void;
    memoryWarning(model: string | null): Promise<string | null>;
}

/** Where the models folder is, in the words the user's system would use. */
export function modelFolderText(platform: string, modelsDir: string | null): string {
    if (/linux/i.test(platform)) return modelsDir ?? "~/.local/share/in.qerv.zelmapp/models";
    if (/mac/i.test(platform)) return "~/Library/Application Support/in.qerv.zelmapp/models";
    return "%LOCALAPPDATA%\\in.qerv.zelmapp\\models";
}

export class ModelCard implements ModelCardHooks {
    state: PickerState = emptyPickerState();
    private readonly latch = new ConfirmLatch();
    private lastPainted = "";
    private pendingRepaint = false;
    // Whether the picker may be open: pressed since the window last came to
    // the front. A list never stays open while its window is in the back, so
    // a repaint on coming back is held only once the user reached for it.
    private pickerTouched = false;
    private page: ModelCardPage | null = null;
    private readonly select: HTMLSelectElement | null;
    private readonly detail: HTMLElement | null;
    private readonly card: HTMLElement | null;

    constructor(
        private readonly doc: Document,
        private readonly bridge: Bridge | null,
        private readonly timers: Timers,
    ) {
        this.select = doc.getElementById("model") as HTMLSelectElement | null;
        this.detail = doc.getElementById("model-detail");
        this.card = doc.getElementById("model-card");
    }

    attach(page: ModelCardPage): void {
        this.page = page;
        this.select?.addEventListener("change", () => {
            this.pickerTouched = false;
            this.choose(this.select?.value ?? "");
        });
        for (const kind of ["pointerdown", "mousedown", "keydown"]) this.select?.addEventListener(kind, () => (this.pickerTouched = true));
        this.select?.addEventListener("blur", () => (this.pickerTouched = false));
        // A repaint held back while focus was inside the card lands once it leaves.
        this.card?.addEventListener("focusout", (event) => {
            const next = (event as FocusEvent).relatedTarget;
            if (this.pendingRepaint && !(next instanceof this.doc.defaultView!.Node && this.card?.contains(next))) {
                this.pendingRepaint = false;
                this.paint();
            }
        });
    }

    async listenToCore(win: Window): Promise<() => Promise<void>> {
        if (this.bridge !== null) {
            await listen(EV_MODEL_DOWNLOAD_PROGRESS, (event) => void this.onProgress(event.payload), this.bridge).catch(() =>
                console.warn("[main] could not listen for model downloads"),
            );
        }
        win.addEventListener("focus", (event) => {
            if (event.target === win) this.pickerTouched = false;
        });
        return refreshModelListOnFocus(win, () => this.refreshOnFocus());
    }

    // --- hooks for the settings page ---------------------------------------

    selectedLabel(): string {
        return activeLabel(this.state);
    }

    statusChanged(status: Record<string, unknown> | null): void {
        this.state.status = status === null ? null : (status as unknown as ModelStatus);
        this.paintDetail();
    }

    forgetStatus(): void {
        this.state.status = null;
    }

    /** Whether this build carries the built-in model, once the first list has come (null: it never did). The fact never changes while the program runs. */
    carriesBuiltIn(): Promise<boolean | null> {
        return this.builtInKnown;
    }
    private settleBuiltIn: (has: boolean | null) => void = () => undefined;
    private readonly builtInKnown = new Promise<boolean | null>((resolve) => {
        this.settleBuiltIn = resolve;
    });

    /** Sends list_models; `loadList` paints its answer. */
    askList(): Promise<unknown> {
        if (this.bridge === null) return Promise.resolve(null);
        const asked = invoke(CMD_LIST_MODELS, undefined, this.bridge);
        asked.catch(() => undefined);
        return asked;
    }

    /** Sends the catalogue's two reads at once; `loadCatalog` paints their answers. */
    askCatalog(): [Promise<unknown>, Promise<unknown>] {
        if (this.bridge === null) return [Promise.resolve(null), Promise.resolve(null)];
        const asked: [Promise<unknown>, Promise<unknown>] = [
            invoke(CMD_LIST_MODEL_CATALOG, undefined, this.bridge),
            invoke(CMD_MODEL_DOWNLOAD_IN_PROGRESS, undefined, this.bridge),
        ];
        for (const a of asked) a.catch(() => undefined);
        return asked;
    }

    /** `asked`: list_models already sent (by `askList`), so its round trip
     *  overlaps others' at load. */
    async loadList(selected: string | null | undefined, asked?: Promise<unknown>): Promise<void> {
        if (this.bridge === null) {
            this.settleBuiltIn(null);
            return;
        }
        let rows: unknown;
        try {
            rows = await (asked ?? this.askList());
        } catch {
            console.warn("[main] list_models was refused");
            this.settleBuiltIn(null);
            return;
        }
        this.settleBuiltIn(builtInOfRows(rows));
        if (!Array.isArray(rows)) return;
        this.state.installed = rows.filter(isRecord) as unknown as ModelInfo[];
        if (selected !== undefined) this.state.selected = selected;
        this.paint();
    }

    async loadCatalog(asked?: [Promise<unknown>, Promise<unknown>]): Promise<void> {
        if (this.bridge === null) return;
        const [catalogAsked, runningAsked] = asked ?? this.askCatalog();
        try {
            const catalog = await catalogAsked;
            if (Array.isArray(catalog)) this.state.catalog = catalog.filter(isRecord) as unknown as CatalogView[];
            const running = await runningAsked;
            if (typeof running !== "string") this.state.download = null;
            else if (this.state.download === null || this.state.download.id !== running) this.state.download = { id: running, pct: null };
        } catch {
            return;
        }
        this.paint();
    }

    // --- painting ------------------------------------------------------------

    paint(): void {
        this.state.viewing = settleViewing(this.state);
        this.paintList();
        this.paintDownloadLine();
        this.paintDetail();
    }

    private paintList(): void {
        const select = this.select;
        if (select === null) return;
        const groups = pickerGroups(this.state);
        const text = JSON.stringify(groups);
        // An open list is never rebuilt when nothing changed.
        if (text !== this.lastPainted || select.options.length === 0) {
            this.lastPainted = text;
            const built = groups.map((group) => {
                const g = this.doc.createElement("optgroup");
                g.label = group.label;
                for (const o of group.options) {
                    const option = this.doc.createElement("option");
                    option.value = o.value;
                    option.textContent = o.text;
                    option.disabled = o.disabled;
                    g.append(option);
                }
                return g;
            });
            select.replaceChildren(...built);
        }
        select.value = this.state.viewing ?? "";
    }

    private paintDownloadLine(): void {
        const line = this.doc.getElementById("model-download-line");
        if (line === null) return;
        const text = downloadLine(this.state);
        line.textContent = text ?? "";
        line.hidden = text === null;
    }

    paintDetail(): void {
        const panel = this.detail;
        const own = this.doc.getElementById("model-own-file");
        const value = this.state.viewing ?? valueOf(this.state.selected);
        if (own !== null) own.hidden = value !== OWN_FILE;
        const fallback = this.doc.getElementById("model-own-fallback");
        if (fallback !== null) fallback.textContent = ownFileFallback(this.state);
        if (panel === null) return;
        // A button of the panel that had the focus is drawn anew: the focus goes to
        // the same action, or the panel's first, or the list, never to the body.
        const active = this.doc.activeElement as HTMLElement | null;
        const focusedAction = active !== null && panel.contains(active) ? (active.dataset.action ?? "") : null;
        const refocus = (): void => {
            if (focusedAction === null || panel.contains(this.doc.activeElement)) return;
            const same = focusedAction === "" ? null : panel.querySelector<HTMLElement>(`[data-action="${focusedAction}"]`);
            (same ?? panel.querySelector<HTMLElement>("button:not(:disabled)") ?? this.select)?.focus();
        };
        const detail = modelDetail(this.state, value);
        panel.hidden = detail === null;
        if (detail === null) {
            panel.replaceChildren();
            refocus();
            return;
        }
        const d = this.doc;
        const make = (tag: string, cls: string, text?: string): HTMLElement => {
            const e = d.createElement(tag);
            e.className = cls;
            if (text !== undefined) e.textContent = text;
            return e;
        };
        const head = make("div", "model-detail-head");
        head.append(make("span", "model-detail-name", detail.name));
        const word = make("span", "model-state", detail.state);
        word.setAttribute("data-tone", detail.tone);
        head.append(word);
        const parts: HTMLElement[] = [head];
        if (detail.facts.length > 0) {
            const facts = make("dl", "model-facts");
            for (const [k, v] of detail.facts) facts.append(make("dt", "", k), make("dd", "", v));
            parts.push(facts);
        }
        parts.push(make("p", "model-note", detail.note));
        for (const w of detail.warnings) parts.push(make("p", "say-warning", w));
        if (detail.success !== null) parts.push(make("p", "say-done", detail.success));
        if (detail.progress !== null) {
            const bar = d.createElement("progress");
            bar.max = 100;
            bar.value = detail.progress.pct;
            parts.push(bar, make("p", "model-progress-label", detail.progress.label));
        }
        const confirm = make("p", "model-confirm", detail.confirm ?? "");
        confirm.setAttribute("role", "status");
        parts.push(confirm);
        const actions = make("div", "model-actions");
        if (detail.unavailable !== null) actions.append(make("span", "model-unavailable", detail.unavailable));
        for (const b of detail.buttons) {
            const cls = b.kind === "download" || b.kind === "retry" ? "btn btn-primary model-download" : b.kind === "delete" ? "btn btn-danger" : "btn btn-primary";
            const button = make("button", cls, b.label) as HTMLButtonElement;
            button.type = "button";
            button.dataset.action = b.kind;
            button.addEventListener("click", () => void this.press(b.kind, value, button));
            actions.append(button);
        }
        parts.push(actions);
        panel.replaceChildren(...parts);
        refocus();
    }

    // --- actions -------------------------------------------------------------

    /** A choice in the list only shows that entry. */
    choose(value: string): void {
        this.latch.disarm();
        this.state.deleteArmed = null;
        this.state.said = null;
        this.state.deleteFailed = null;
        this.state.viewing = value;
        this.paintDetail();
    }

    private async press(kind: string, value: string, button: HTMLButtonElement): Promise<void> {
        const model = value === "" ? null : value;
        if (kind === "use" || kind === "try-again") {
            if (this.page !== null && (await this.page.switchModel(model))) this.state.viewing = value;
            return;
        }
        if (kind === "download" || kind === "retry") return this.download(value, button);
        if (kind === "delete") return this.deletePress(value);
    }

    private async download(id: string, button: HTMLButtonElement): Promise<void> {
        button.disabled = true;
        button.textContent = "Starting…";
        this.state.said = null;
        this.state.downloadError = null;
        try {
            await invoke(CMD_DOWNLOAD_MODEL, { id }, this.bridge);
            this.state.download = { id, pct: null };
            this.paint();
        } catch (rejection) {
            button.disabled = false;
            button.textContent = "Download";
            const words = refusalWords(rejection);
            await this.loadCatalog();
            await this.loadList(this.state.selected);
            this.state.said = { id, text: words.text, tone: words.tone };
            this.paintDetail();
        }
    }

    private async deletePress(id: string): Promise<void> {
        const press = this.latch.press(id);
        if (press.outcome === "armed") {
            this.state.deleteArmed = id;
            this.paintDetail();
            this.timers.setTimeout(() => {
                if (this.latch.disarmIfStill(press.token)) {
                    this.state.deleteArmed = null;
                    this.paintDetail();
                }
            }, CONFIRM_TIMEOUT_MS);
            return;
        }
        this.state.deleteArmed = null;
        const name = nameOf(this.state, id);
        try {
            await invoke(CMD_DELETE_MODEL, { filename: id }, this.bridge);
            this.page?.statusProvisional("Deleted " + name + ".");
        } catch {
            this.state.deleteFailed = id;
        }
        await this.loadCatalog();
        try {
            const s = await invoke(CMD_GET_SETTINGS, undefined, this.bridge);
            await this.loadList(isRecord(s) && typeof s.model === "string" ? s.model : null);
        } catch {
            await this.loadList(this.state.selected);
        }
    }

    private async onProgress(payload: unknown): Promise<void> {
        if (!isRecord(payload) || typeof payload.id !== "string") return;
        const id = payload.id;
        const status = payload.status;
        if (status === "downloading") {
            const total = typeof payload.total === "number" ? payload.total : 0;
            const received = typeof payload.received === "number" ? payload.received : 0;
            const held = this.state.download !== null && this.state.download.id === id ? this.state.download.note : undefined;
            const note = payload.source === "fallback" ? "Primary source unavailable. Trying backup download." : held;
            this.state.download = { id, pct: total > 0 ? (received / total) * 100 : null, ...(note !== undefined ? { note } : {}) };
            this.progressRepaint(id);
        } else if (status === "verifying") {
            const note = this.state.download?.id === id ? this.state.download.note : undefined;
            this.state.download = { id, pct: 100, ...(note !== undefined ? { note } : {}) };
            this.progressRepaint(id);
        } else if (status === "done") {
            this.state.download = null;
            let switched = true;
            try {
                await invoke(CMD_SET_MODEL, { model: id }, this.bridge);
            } catch {
                switched = false;
            }
            await this.loadCatalog();
            if (!switched) {
                try {
                    const s = await invoke(CMD_GET_SETTINGS, undefined, this.bridge);
                    await this.loadList(isRecord(s) && typeof s.model === "string" ? s.model : null);
                } catch {
                    await this.loadList(this.state.selected);
                }
                this.page?.statusProvisional("Downloaded. ZelmApp could not switch to it, so it is still using the previous model.");
                this.page?.sayNotSaved("ZelmApp is still using the previous speech model");
            } else {
                this.state.viewing = id;
                await this.loadList(id);
                const warning = (await this.page?.memoryWarning(id)) ?? null;
                this.page?.statusProvisional(warning ?? "Now using " + nameOf(this.state, id) + " — loading…");
            }
        } else if (status === "error") {
            this.state.download = null;
            const error = typeof payload.error === "string" && payload.error !== "" ? payload.error : "unknown error";
            this.state.downloadError = { id, text: "Download failed: " + error };
            this.paint();
        }
    }

    /** A progress step rewrites that entry's option in place and the details only when shown. */
    private progressRepaint(id: string): void {
        this.paintDownloadLine();
        const option = this.select === null ? undefined : Array.from(this.select.options).find((o) => o.value === id);
        if (option !== undefined) option.textContent = optionText(this.state, id);
        if (this.state.viewing === id) this.paintDetail();
    }

    private async refreshOnFocus(): Promise<void> {
        if (this.bridge === null) return;
        const s = await invoke(CMD_GET_SETTINGS, undefined, this.bridge);
        const rows = await invoke(CMD_LIST_MODELS, undefined, this.bridge);
        if (!Array.isArray(rows)) return;
        const selected = isRecord(s) && typeof s.model === "string" ? s.model : null;
        const installed = rows.filter(isRecord) as unknown as ModelInfo[];
        if (JSON.stringify(installed) === JSON.stringify(this.state.installed) && selected === this.state.selected) return;
        this.state.installed = installed;
        this.state.selected = selected;
        // Held only while the list may be open under the user; it lands when focus leaves the card.
        const active = this.doc.activeElement;
        if (this.pickerTouched && this.card !== null && active !== null && this.card.contains(active)) {
            this.pendingRepaint = true;
            return;
        }
        this.pendingRepaint = false;
        this.paint();
    }
}
