// The live-caption model box under "Show my words while I speak": a pure
// view of one state value (`boxView`), the state transitions from what the
// core reports, and the painting and wiring. Refusals and failures are
// drawn, never logged.

import {
    type Bridge,
    CMD_CANCEL_PREVIEW_MODEL_DOWNLOAD,
    CMD_DOWNLOAD_PREVIEW_MODEL,
    CMD_GET_PREVIEW_MODEL_STATE,
    CMD_REMOVE_PREVIEW_MODEL,
    CMD_SET_SHOW_LIVE_PREVIEW,
    EV_PREVIEW_DOWNLOAD,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";
import { notSavedSentence, type SaveBannerManager } from "../shell/save-banner.js";

const MIB = 1048576;

export type FailReason = "connection" | "files" | "other";

export type BoxState =
    | { kind: "not-offered" }
    | { kind: "none" }
    | { kind: "downloading"; received: number; total: number }
    | { kind: "checking" }
    | { kind: "ready"; justDone: boolean }
    | { kind: "cancelled" }
    | { kind: "failed"; reason: FailReason; receivedAt: number | null }
    | { kind: "busy" }
    | { kind: "no-space"; needed: number; free: number }
    | { kind: "remove-failed" };

export interface BoxView {
    switchEnabled: boolean;
    showReadyLines: boolean;
    doneText: string | null;
    showBox: boolean;
    lead: string;
    progress: number | null;
    checking: boolean;
    progressLabel: string;
    showCancel: boolean;
    say: { text: string; tone: "muted" | "warning" } | null;
    button: string | null;
}

/** Rounded up, at least 1 MB, so a size is never understated. */
export function sizeLabel(bytes: number): string {
    return Math.max(1, Math.ceil(bytes / MIB)) + " MB";
}

const WITHOUT = "Without it, ZelmApp types your words as usual, and nothing shows while you speak.";
const TRY_LATER = "If it keeps happening, the diagnostic file in Data & storage says why.";

export function boxView(state: BoxState, modelBytes: number): BoxView {
    const size = sizeLabel(modelBytes);
    const view: BoxView = {
        switchEnabled: false,
        showReadyLines: false,
        doneText: null,
        showBox: true,
        lead: "Needs a one-time download (" + size + "). The preview uses a small extra speech model that runs on this computer. " + WITHOUT,
        progress: null,
        checking: false,
        progressLabel: "",
        showCancel: false,
        say: null,
        button: "Download (" + size + ")",
    };
    const warn = (text: string) => ({ text, tone: "warning" as const });
    // The model is here: the switch works and the box gives way to the credit line.
    const here: BoxView = { ...view, switchEnabled: true, showReadyLines: true, showBox: false, button: null };
    switch (state.kind) {
        case "not-offered":
            return { ...view, showBox: false, button: null };
        case "none":
            return view;
        case "downloading": {
            const pct = state.total > 0 ? Math.min(100, Math.floor((state.received / state.total) * 100)) : 0;
            return {
                ...view,
                lead: "Downloading the preview model. You can keep using ZelmApp while it runs.",
                progress: pct,
                progressLabel: "Downloading — " + pct + "% · " + Math.round(state.received / MIB) + " of " + size,
                showCancel: true,
                button: null,
            };
        }
        case "checking":
            return { ...view, lead: "Downloading the preview model.", progress: 100, checking: true, progressLabel: "Checking the download…", button: null };
        case "ready":
            return { ...here, doneText: state.justDone ? "Downloaded. Your words will show above the dictation bar next time you dictate." : null };
        case "cancelled":
            return { ...view, say: { text: "Download cancelled. Nothing was kept.", tone: "muted" } };
        case "failed": {
            let text: string;
            if (state.reason === "connection") {
                text =
                    state.receivedAt !== null
                        ? "The connection dropped at " + Math.round(state.receivedAt / MIB) + " of " + size + ". Nothing was kept. Try again when you’re online."
                        : "The connection dropped. Nothing was kept. Try again when you’re online.";
            } else if (state.reason === "files") {
                text = "The downloaded files didn’t match what ZelmApp expected, so they were deleted. Try again. " + TRY_LATER;
            } else {
                text = "The download didn’t finish. Nothing was kept. Try again. " + TRY_LATER;
            }
            return { ...view, say: warn(text), button: "Try again" };
        }
        case "busy":
            return { ...view, say: warn("Another download is running. Try again when it has finished.") };
        case "no-space":
            return {
                ...view,
                say: warn(
                    "Not enough free space. The preview needs " + sizeLabel(state.needed) + " free and the drive has " +
                        Math.floor(state.free / MIB) + " MB. Free some space, then try again.",
                ),
                button: "Try again",
            };
        case "remove-failed":
            return { ...here, say: warn("The preview model could not be removed. Close ZelmApp and try again.") };
    }
}

export interface PreviewModelView {
    offered?: unknown;
    installed?: unknown;
    downloading?: unknown;
    size_bytes?: unknown;
}

export function initialState(view: PreviewModelView): BoxState {
    if (view.offered !== true) return { kind: "not-offered" };
    if (view.installed === true) return { kind: "ready", justDone: false };
    if (view.downloading === true) return { kind: "downloading", received: 0, total: typeof view.size_bytes === "number" ? view.size_bytes : 0 };
    return { kind: "none" };
}

export function onDownloadEvent(payload: unknown, highestSeen: number | null): BoxState {
    const p = isRecord(payload) ? payload : {};
    switch (p.status) {
        case "downloading":
            return {
                kind: "downloading",
                received: typeof p.received === "number" ? p.received : 0,
                total: typeof p.total === "number" ? p.total : 0,
            };
        case "checking":
            return { kind: "checking" };
        case "done":
            return { kind: "ready", justDone: true };
        case "cancelled":
            return { kind: "cancelled" };
        case "failed": {
            const reason: FailReason = p.reason === "connection" || p.reason === "files" ? p.reason : "other";
            return { kind: "failed", reason, receivedAt: reason === "connection" ? highestSeen : null };
        }
        default:
            return { kind: "failed", reason: "other", receivedAt: null };
    }
}

export function onRefusal(rejection: unknown): BoxState {
    const r = isRecord(rejection) ? rejection : {};
    switch (r.kind) {
        case "already_installed":
            return { kind: "ready", justDone: false };
        case "this_one_downloading":
            return { kind: "downloading", received: 0, total: 0 };
        case "another_downloading":
            return { kind: "busy" };
        case "not_enough_space":
            return {
                kind: "no-space",
                needed: typeof r.needed_bytes === "number" ? r.needed_bytes : 0,
                free: typeof r.free_bytes === "number" ? r.free_bytes : 0,
            };
        default:
            return { kind: "failed", reason: "other", receivedAt: null };
    }
}

export interface BoxElements {
    toggle: HTMLInputElement | null;
    hint: HTMLElement | null;
    credit: HTMLElement | null;
    done: HTMLElement | null;
    removeSay: HTMLElement | null;
    box: HTMLElement | null;
    lead: HTMLElement | null;
    progress: HTMLProgressElement | null;
    progline: HTMLElement | null;
    label: HTMLElement | null;
    cancel: HTMLElement | null;
    say: HTMLElement | null;
    button: HTMLButtonElement | null;
    remove: HTMLElement | null;
}

export function boxElements(doc: Document): BoxElements {
    const get = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T | null;
    return {
        toggle: get<HTMLInputElement>("show-live-preview"),
        hint: get("show-live-preview-hint"),
        credit: get("preview-credit"),
        done: get("preview-dl-done"),
        removeSay: get("preview-remove-say"),
        box: get("preview-dl-box"),
        lead: get("preview-dl-lead"),
        progress: get<HTMLProgressElement>("preview-dl-progress"),
        progline: get("preview-dl-progline"),
        label: get("preview-dl-label"),
        cancel: get("preview-dl-cancel"),
        say: get("preview-dl-say"),
        button: get<HTMLButtonElement>("preview-dl-button"),
        remove: get("preview-remove"),
    };
}

function showText(el: HTMLElement | null, text: string | null): void {
    if (el === null) return;
    el.textContent = text ?? "";
    el.hidden = text === null;
}

export function paintBox(e: BoxElements, view: BoxView, stored: boolean): void {
    if (e.toggle !== null) {
        e.toggle.disabled = !view.switchEnabled;
        // Greyed out or not, the switch shows what is saved: the words show
        // as soon as the model is here when the setting is on.
        e.toggle.checked = stored;
    }
    if (e.hint !== null) e.hint.hidden = !view.showReadyLines;
    if (e.credit !== null) e.credit.hidden = !view.showReadyLines;
    showText(e.done, view.doneText);
    showText(e.removeSay, view.showReadyLines && view.say !== null ? view.say.text : null);
    if (e.box !== null) e.box.hidden = !view.showBox;
    if (e.lead !== null) e.lead.textContent = view.lead;
    if (e.progress !== null) {
        e.progress.hidden = view.progress === null;
        e.progress.value = view.progress ?? 0;
        e.progress.classList.toggle("is-checking", view.checking);
    }
    if (e.progline !== null) e.progline.hidden = view.progress === null;
    if (e.label !== null) e.label.textContent = view.progressLabel;
    if (e.cancel !== null) e.cancel.hidden = !view.showCancel;
    showText(e.say, !view.showReadyLines && view.say !== null ? view.say.text : null);
    if (e.say !== null) e.say.setAttribute("data-tone", view.say?.tone ?? "muted");
    if (e.button !== null) {
        e.button.hidden = view.button === null;
        if (view.button !== null) e.button.textContent = view.button;
    }
}

export const LIVE_PREVIEW_NOT_SAVED = notSavedSentence("Live keeps the previous setting for showing your words");

/** The box wired to the core. */
export class PreviewBox {
    state: BoxState = { kind: "none" };
    stored = true;
    size = 0;
    private highest: number | null = null;
    private readonly e: BoxElements;

    constructor(
        doc: Document,
        private readonly bridge: Bridge | null,
        private readonly banner: SaveBannerManager,
    ) {
        this.e = boxElements(doc);
    }

    paint(): void {
        paintBox(this.e, boxView(this.state, this.size), this.stored);
    }

    setStored(value: boolean): void {
        this.stored = value;
        this.paint();
    }

    async load(): Promise<void> {
        try {
            const view = await invoke(CMD_GET_PREVIEW_MODEL_STATE, undefined, this.bridge);
            const v = isRecord(view) ? (view as PreviewModelView) : {};
            if (typeof v.size_bytes === "number") this.size = v.size_bytes;
            this.state = initialState(v);
            if (this.e.remove !== null) this.e.remove.textContent = "Remove the preview model (" + sizeLabel(this.size) + ")";
        } catch {
            this.state = { kind: "not-offered" };
        }
        this.paint();
    }

    async wire(): Promise<void> {
        this.e.button?.addEventListener("click", () => void this.download());
        this.e.cancel?.addEventListener("click", () => {
            invoke(CMD_CANCEL_PREVIEW_MODEL_DOWNLOAD, undefined, this.bridge).catch(() => undefined);
        });
        this.e.remove?.addEventListener("click", () => void this.remove());
        this.e.toggle?.addEventListener("change", () => void this.toggle());
        if (this.bridge === null) return;
        await listen(EV_PREVIEW_DOWNLOAD, (event) => this.onEvent(event.payload), this.bridge).catch(() =>
            console.warn("[main] could not listen for the preview download"),
        );
    }

    onEvent(payload: unknown): void {
        if (isRecord(payload) && payload.status === "downloading" && typeof payload.received === "number") {
            this.highest = Math.max(this.highest ?? 0, payload.received);
        }
        this.state = onDownloadEvent(payload, this.highest);
        // The core switched it on.
        if (isRecord(payload) && payload.status === "done") this.stored = true;
        this.paint();
    }

    private async download(): Promise<void> {
        this.highest = null;
        this.state = { kind: "downloading", received: 0, total: this.size };
        this.paint();
        try {
            await invoke(CMD_DOWNLOAD_PREVIEW_MODEL, undefined, this.bridge);
        } catch (rejection) {
            this.state = onRefusal(rejection);
            this.paint();
        }
    }

    private async remove(): Promise<void> {
        try {
            await invoke(CMD_REMOVE_PREVIEW_MODEL, undefined, this.bridge);
            this.stored = false;
            this.state = { kind: "none" };
        } catch {
            this.state = { kind: "remove-failed" };
        }
        this.paint();
    }

    private async toggle(): Promise<void> {
        const toggle = this.e.toggle;
        if (toggle === null || this.bridge === null) return;
        const wanted = toggle.checked;
        try {
            await invoke(CMD_SET_SHOW_LIVE_PREVIEW, { enabled: wanted }, this.bridge);
            this.stored = wanted;
        } catch {
            toggle.checked = !wanted;
            this.banner.show(LIVE_PREVIEW_NOT_SAVED);
        }
    }
}
