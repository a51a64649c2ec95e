// The "What leaves this PC" page: every status on it is painted from one
// answer of the core and nothing else. A query that failed reads "Couldn't
// check"; the page never says something is off, or that nothing was
// downloaded, unless the core said so. It only reads, and logs nothing.

import {
    type Bridge,
    CMD_GET_NETWORK_HOSTS,
    CMD_GET_PREVIEW_MODEL_STATE,
    CMD_GET_SETTINGS,
    CMD_GET_UPDATE_STATE,
    CMD_LIST_MODEL_CATALOG,
    CMD_MODEL_DOWNLOAD_IN_PROGRESS,
    EV_MODEL_DOWNLOAD_PROGRESS,
    EV_PREVIEW_DOWNLOAD,
    EV_UPDATE_STATE_CHANGED,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";
import { coalesced } from "../../base/coalesce.js";

export const COULDNT_CHECK = "Couldn't check";

export type Tone = "on" | "off" | "good" | "wait" | "unknown";

export interface Status {
    chip: string;
    tone: Tone;
    line: string | null;
}

/** One query's answer, or none when it failed. */
export type Answer<T> = { ok: true; value: T } | { ok: false };

const none: Status = { chip: COULDNT_CHECK, tone: "unknown", line: null };

export function modelDownloadsStatus(catalog: Answer<unknown>, preview: Answer<unknown>, running: Answer<unknown>): Status {
    if (!catalog.ok || !preview.ok || !running.ok || !Array.isArray(catalog.value) || !isRecord(preview.value)) return none;
    const rows = catalog.value.filter(isRecord);
    const p = preview.value;
    if (p.downloading === true) return { chip: "Downloading", tone: "wait", line: "The live preview model is downloading" };
    if (typeof running.value === "string") return { chip: "Downloading", tone: "wait", line: "A speech model is downloading" };
    const installed = rows.filter((r) => r.installed === true).map((r) => String(r.label ?? ""));
    if (p.installed === true) {
        return {
            chip: "Downloaded",
            tone: "good",
            line: "On this PC: the live preview model" + (installed.length > 0 ? ", " + installed.join(", ") : ""),
        };
    }
    if (rows.length === 0) {
        return p.offered === true
            ? { chip: "Nothing downloaded", tone: "off", line: "The live preview model is offered under its switch in Settings" }
            : { chip: "Nothing to download", tone: "off", line: "This version offers no model to download." };
    }
    if (installed.length === 0) return { chip: "Nothing downloaded", tone: "off", line: null };
    return { chip: installed.length + " downloaded", tone: "good", line: "On this PC: " + installed.join(", ") };
}

function candidateVersion(u: Record<string, unknown>): string | null {
    return isRecord(u.candidate) && typeof u.candidate.version === "string" ? u.candidate.version : null;
}

export function updateCheckStatus(settings: Answer<unknown>, update: Answer<unknown>): Status {
    let chip: string;
    let tone: Tone;
    const auto = settings.ok && isRecord(settings.value) ? settings.value.update_auto_check : undefined;
    if (auto === true) [chip, tone] = ["On at launch", "on"];
    else if (auto === false) [chip, tone] = ["Off at launch", "off"];
    else [chip, tone] = [COULDNT_CHECK, "unknown"];
    let line: string;
    if (!update.ok || !isRecord(update.value)) line = "Couldn't check when it last ran";
    else {
        const u = update.value;
        const at = typeof u.checked_at === "string" ? u.checked_at : "";
        switch (u.state) {
            case "idle":
                line = "Not checked since ZelmApp started";
                break;
            case "checking":
                line = "Checking now";
                break;
            case "current":
                line = "Last checked " + at + ": up to date";
                break;
            case "no_build_for_this_system":
                line = "Last checked " + at + ": no build for this system";
                break;
            case "failed":
                line = "The last check or download didn't finish";
                break;
            default: {
                const version = candidateVersion(u);
                line = version !== null ? "The last check found version " + version : "Checked since ZelmApp started";
            }
        }
    }
    return { chip, tone, line };
}

export function updateDownloadStatus(update: Answer<unknown>): Status {
    if (!update.ok || !isRecord(update.value)) return none;
    const u = update.value;
    const version = candidateVersion(u) ?? "";
    switch (u.state) {
        case "downloading":
            return { chip: "Downloading " + version, tone: "wait", line: null };
        case "verifying":
            return { chip: "Checking " + version, tone: "wait", line: "Checking its signature" };
        case "ready":
            return {
                chip: "Downloaded, not installed",
                tone: "wait",
                line:
                    u.restored === true
                        ? "Version " + version + ", kept from an earlier download; its signature is checked when you install"
                        : "Version " + version + ", signature checked",
            };
        case "checking":
            return { chip: "Checking for updates", tone: "unknown", line: null };
        case "preparing_install":
        case "installing":
            return { chip: "Installing " + version, tone: "wait", line: null };
        case "failed":
            return u.retry === "install" && candidateVersion(u) !== null
                ? { chip: "Downloaded, not installed", tone: "wait", line: "Version " + version }
                : { chip: "Nothing downloaded", tone: "off", line: null };
        case "idle":
            return typeof u.kept_version === "string"
                ? { chip: "Kept from earlier", tone: "wait", line: "Version " + u.kept_version + ", not installed; a check must find it before it can be" }
                : { chip: "Nothing downloaded", tone: "off", line: null };
        case "available":
            return { chip: "Nothing downloaded", tone: "off", line: "Version " + version + " is available" };
        case "current":
        case "no_build_for_this_system":
            return { chip: "Nothing downloaded", tone: "off", line: null };
        default:
            return none;
    }
}

export interface Hosts {
    model: string;
    backup: string;
    update: string;
}

export function hostsFrom(answer: Answer<unknown>): Hosts {
    const h = answer.ok && isRecord(answer.value) ? answer.value : {};
    const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : COULDNT_CHECK);
    return { model: text(h.model), backup: text(h.model_backup), update: text(h.update) };
}

async function ask<T = unknown>(run: () => Promise<T>): Promise<Answer<T>> {
    try {
        return { ok: true, value: await run() };
    } catch {
        return { ok: false };
    }
}

export class WhatLeavesPage {
    /** Asks for a refresh; a burst of requests while one runs makes one more run. */
    readonly request: () => Promise<void>;
    private active = false;

    constructor(
        private readonly doc: Document,
        private readonly bridge: Bridge | null,
    ) {
        this.request = coalesced(() => this.refreshOnce());
    }

    async refreshOnce(): Promise<void> {
        const b = this.bridge;
        const [hosts, catalog, preview, running, settings, update] = await Promise.all([
            ask(() => invoke(CMD_GET_NETWORK_HOSTS, undefined, b)),
            ask(() => invoke(CMD_LIST_MODEL_CATALOG, undefined, b)),
            ask(() => invoke(CMD_GET_PREVIEW_MODEL_STATE, undefined, b)),
            ask(() => invoke(CMD_MODEL_DOWNLOAD_IN_PROGRESS, undefined, b)),
            ask(() => invoke(CMD_GET_SETTINGS, undefined, b)),
            ask(() => invoke(CMD_GET_UPDATE_STATE, undefined, b)),
        ]);
        // All slots together, once every query has answered.
        this.paint("model-download", modelDownloadsStatus(catalog, preview, running));
        this.paint("update-check", updateCheckStatus(settings, update));
        this.paint("update-download", updateDownloadStatus(update));
        const h = hostsFrom(hosts);
        for (const [attr, value] of [
            ["model", h.model],
            ["model-backup", h.backup],
            ["update", h.update],
        ] as const) {
            for (const el of Array.from(this.doc.querySelectorAll(`#what-leaves-page [data-host="${attr}"]`))) el.textContent = value;
        }
    }

    private paint(card: string, status: Status): void {
        const chip = this.doc.getElementById("leaves-" + card + "-chip");
        const line = this.doc.getElementById("leaves-" + card + "-line");
        if (chip !== null) {
            chip.textContent = status.chip;
            chip.setAttribute("data-tone", status.tone);
        }
        if (line !== null) {
            line.textContent = status.line ?? "";
            line.hidden = status.line === null;
        }
    }

    /** The page was shown (true) or hidden (false). Showing refreshes. */
    setActive(active: boolean): void {
        this.active = active;
        if (active) void this.request();
    }

    async listenToCore(): Promise<void> {
        if (this.bridge === null) return;
        const poke = () => {
            if (this.active) void this.request();
        };
        await Promise.all(
            ([EV_UPDATE_STATE_CHANGED, EV_PREVIEW_DOWNLOAD, EV_MODEL_DOWNLOAD_PROGRESS] as const).map((ev) => listen(ev, poke, this.bridge).catch(() => undefined)),
        );
    }

    /** Doors: a page tab, optionally "#" and a card; they work without the core. */
    wireDoors(navigate: (tab: string) => boolean, reveal: (tab: string, card: string) => void): void {
        for (const door of Array.from(this.doc.querySelectorAll<HTMLElement>("#what-leaves-page [data-door]"))) {
            door.addEventListener("click", (event) => {
                event.preventDefault();
                const target = door.getAttribute("data-door") ?? "";
                const hash = target.indexOf("#");
                const tab = hash < 0 ? target : target.slice(0, hash);
                const card = hash < 0 ? "" : target.slice(hash + 1);
                if (navigate(tab) && card !== "") reveal(tab, card);
            });
        }
    }
}
