// The Updates card of the About tab, the still dot on the sidebar's About
// link and the calm line on the Home page. All three are a pure function of
// the core's update view: `describe` turns a view into what to show, `render`
// paints it, and every click asks the core and paints whatever it answers.

import {
    type Bridge,
    CMD_CHECK_FOR_UPDATE,
    CMD_DOWNLOAD_UPDATE,
    CMD_GET_SETTINGS,
    CMD_GET_UPDATE_STATE,
    CMD_INSTALL_UPDATE,
    CMD_SET_UPDATE_AUTO_CHECK,
    EV_UPDATE_STATE_CHANGED,
    type UpdateCandidate,
    type UpdateView,
    getBridge,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";
import { navigateTo } from "../shell/navigation.js";
import type { Page } from "../../base/page.js";

export const NO_BUILD_FOR_THIS_SYSTEM =
    "There's no update for this computer yet. Your current version of ZelmApp keeps working.";

export type Progress = { percent: number; text: string } | { text: string };

/** What one view shows. */
export interface View {
    result: string;
    tone: "failed" | "ready" | null;
    lastChecked: string | null;
    notes: string | null;
    canCheck: boolean;
    canDownload: boolean;
    canInstall: boolean;
    canLater: boolean;
    manual: string | null;
    progress: Progress | null;
    exitLoss: string | null;
    kept: string | null;
    candidateId: number | null;
}

const blank = (): View => ({
    result: "",
    tone: null,
    lastChecked: null,
    notes: null,
    canCheck: false,
    canDownload: false,
    canInstall: false,
    canLater: false,
    manual: null,
    progress: null,
    exitLoss: null,
    kept: null,
    candidateId: null,
});

export function isWaitingToInstall(code: string): boolean {
    return code === "busy_dictating" || code === "busy_mic_test" || code === "busy_zelm_pad";
}

function megabytes(bytes: number): string {
    return `${(bytes / 1048576).toFixed(1)} MB`;
}

function notesOf(candidate: UpdateCandidate | null): string | null {
    if (!candidate) return null;
    const trimmed = candidate.notes.trim();
    return trimmed === "" ? null : trimmed;
}

function exitLossText(n: number): string | null {
    if (n <= 0) return null;
    const subject = n === 1 ? `${n} transcript is` : `${n} transcripts are`;
    return (
        `${subject} kept only in memory this session (Save transcripts is off in History) and will be gone when ` +
        "ZelmApp closes to install. Copy anything you need from History first."
    );
}

export function describe(view: UpdateView): View {
    const out = blank();
    switch (view.state) {
        case "idle":
            out.result = view.kept_version
                ? `ZelmApp ${view.kept_version} was downloaded earlier. Check for updates to install it.`
                : "Check for a newer version of ZelmApp.";
            out.canCheck = true;
            break;
        case "checking":
            out.result = "Checking…";
            break;
        case "current":
            out.result = "You're up to date.";
            out.lastChecked = `Last checked ${view.checked_at}`;
            out.canCheck = true;
            break;
        case "no_build_for_this_system":
            out.result = NO_BUILD_FOR_THIS_SYSTEM;
            out.lastChecked = `Last checked ${view.checked_at}`;
            out.canCheck = true;
            break;
        case "available": {
            const v = view.candidate.version;
            out.result = view.kept_copy_failed
                ? `ZelmApp ${v} is available. The copy downloaded earlier didn't pass its check, so it was removed — download it again to install.`
                : `ZelmApp ${v} is available.`;
            out.notes = notesOf(view.candidate);
            out.canCheck = true;
            out.canDownload = true;
            out.manual = view.candidate.release_page;
            out.candidateId = view.candidate.id;
            break;
        }
        case "downloading": {
            out.result = `Downloading ZelmApp ${view.candidate.version}…`;
            out.notes = notesOf(view.candidate);
            out.progress = progressOf(view.downloaded_bytes, view.total_bytes);
            out.candidateId = view.candidate.id;
            break;
        }
        case "verifying":
            out.result = "Verifying update…";
            out.notes = notesOf(view.candidate);
            out.candidateId = view.candidate.id;
            break;
        case "ready": {
            const v = view.candidate.version;
            out.result = view.restored
                ? `Downloaded earlier — ZelmApp ${v} is ready to install.`
                : `ZelmApp ${v} is downloaded and ready to install. It stays downloaded if you close ZelmApp.`;
            out.tone = "ready";
            out.kept = "Kept until you install it or a newer version arrives.";
            out.notes = notesOf(view.candidate);
            out.canInstall = true;
            out.canLater = true;
            out.exitLoss = exitLossText(view.history_in_memory);
            out.candidateId = view.candidate.id;
            break;
        }
        case "preparing_install":
            out.result = "Preparing to install…";
            out.candidateId = view.candidate.id;
            break;
        case "installing":
            out.result = "Installing the update. ZelmApp will close and open again in a few seconds.";
            out.candidateId = view.candidate.id;
            break;
        case "failed":
            describeFailure(view, out);
            break;
    }
    return out;
}

/** A download's progress: a share where its size is known, what has arrived otherwise. */
function progressOf(downloaded: number, total: number | null): Progress {
    return total !== null && total > 0
        ? { percent: Math.min(100, Math.floor((downloaded * 100) / total)), text: `${megabytes(downloaded)} of ${megabytes(total)}` }
        : { text: `${megabytes(downloaded)} so far` };
}

// A failure offers again the step that failed, where there is a candidate to take it with.
function describeFailure(view: Extract<UpdateView, { state: "failed" }>, out: View): void {
    const c = view.candidate;
    out.result = view.message;
    out.tone = isWaitingToInstall(view.code) ? null : "failed";
    out.notes = notesOf(c);
    out.canCheck = true;
    out.canDownload = view.retry === "download" && c !== null;
    out.canInstall = view.retry === "install" && c !== null;
    out.manual = c ? c.release_page : null;
    out.candidateId = c ? c.id : null;
}

/** The sidebar mark while an update is on offer. */
export function aboutMark(view: UpdateView): { tooltip: string; label: string } | null {
    if (view.offered === null) return null;
    const tooltip = `ZelmApp ${view.offered} is available`;
    return { tooltip, label: `About — ${tooltip}` };
}

/** The Home page's one line while an update is on offer. */
export function homeUpdateLine(view: UpdateView): string | null {
    if (view.offered === null) return null;
    if (view.state === "ready") return `ZelmApp ${view.offered} is downloaded and verified`;
    return `ZelmApp ${view.offered} is available`;
}

/** The card's elements, by id. */
export interface CardElements {
    actions: HTMLElement;
    check: HTMLButtonElement;
    download: HTMLButtonElement;
    install: HTMLButtonElement;
    later: HTMLButtonElement;
    result: HTMLElement;
    lastChecked: HTMLElement;
    available: HTMLElement;
    kept: HTMLElement;
    progress: HTMLElement;
    progressBar: HTMLElement;
    progressText: HTMLElement;
    notesWrap: HTMLDetailsElement;
    notes: HTMLElement;
    exitLoss: HTMLElement;
    manual: HTMLAnchorElement;
    auto: HTMLInputElement;
}

const CARD_IDS: Record<keyof CardElements, string> = {
    actions: "update-actions",
    check: "update-check",
    download: "update-download",
    install: "update-install",
    later: "update-later",
    result: "update-result",
    lastChecked: "update-last-checked",
    available: "update-available",
    kept: "update-kept",
    progress: "update-progress",
    progressBar: "update-progress-bar",
    progressText: "update-progress-text",
    notesWrap: "update-notes-wrap",
    notes: "update-notes",
    exitLoss: "update-exit-loss",
    manual: "update-manual",
    auto: "update-auto",
};

export function findCard(doc: Document): CardElements | null {
    const out: Partial<Record<keyof CardElements, HTMLElement>> = {};
    for (const [key, id] of Object.entries(CARD_IDS) as [keyof CardElements, string][]) {
        const el = doc.getElementById(id);
        if (!el) return null;
        out[key] = el;
    }
    return out as CardElements;
}

function showText(el: HTMLElement, text: string | null): void {
    el.textContent = text ?? "";
    el.hidden = text === null || text === "";
}

function offer(button: HTMLButtonElement, offered: boolean): void {
    button.hidden = !offered;
    button.disabled = !offered;
}

export function render(el: CardElements, v: View): void {
    showText(el.result, v.result);
    el.result.classList.toggle("is-failed", v.tone === "failed");
    el.result.classList.toggle("is-ready", v.tone === "ready");
    showText(el.lastChecked, v.lastChecked);
    offer(el.check, v.canCheck);
    offer(el.download, v.canDownload);
    offer(el.install, v.canInstall);
    offer(el.later, v.canLater);
    el.actions.hidden = !(v.canCheck || v.canDownload || v.canInstall || v.canLater);
    if (v.notes !== null) {
        el.notes.textContent = v.notes;
        el.notesWrap.hidden = false;
    } else {
        el.notes.textContent = "";
        el.notesWrap.hidden = true;
        el.notesWrap.open = false;
    }
    if (v.progress !== null) {
        el.progress.hidden = false;
        el.progressText.textContent = v.progress.text;
        if ("percent" in v.progress) {
            el.progress.classList.remove("indeterminate");
            el.progress.setAttribute("aria-valuenow", String(v.progress.percent));
            el.progressBar.style.width = `${v.progress.percent}%`;
        } else {
            el.progress.classList.add("indeterminate");
            el.progress.removeAttribute("aria-valuenow");
            el.progressBar.style.width = "";
        }
    } else {
        el.progress.hidden = true;
    }
    showText(el.exitLoss, v.exitLoss);
    showText(el.kept, v.kept);
    if (v.manual !== null) {
        el.manual.href = v.manual;
        el.manual.hidden = false;
    } else {
        el.manual.hidden = true;
    }
    el.available.hidden = !(v.notes !== null || v.progress !== null || v.exitLoss !== null || v.kept !== null || v.manual !== null);
}

/** What the console gets instead of a raw error value, which may hold a path. */
export function classify(error: unknown): string {
    if (error instanceof Error) return error.name;
    if (typeof error === "string") return "string";
    if (error !== null && typeof error === "object") {
        const ctor = (error as { constructor?: { name?: unknown } }).constructor;
        return ctor && typeof ctor.name === "string" && ctor.name !== "" ? ctor.name : "object";
    }
    return typeof error;
}

const NOT_PAINTED = Symbol("not painted");

/** The painter of one page: the card and the two optional surfaces. */
export class UpdaterPainter {
    latest: UpdateView = { state: "idle", kept_version: null, offered: null, revision: -1 };
    shownRevision = -1;
    private paintedOffered: string | null | typeof NOT_PAINTED = NOT_PAINTED;
    private paintedSentence: string | null | typeof NOT_PAINTED = NOT_PAINTED;

    constructor(
        private readonly card: CardElements,
        private readonly doc: Document,
        private readonly aboutLink: HTMLElement | null,
        private readonly homeLine: HTMLElement | null,
    ) {}

    paint(view: UpdateView): void {
        if (view.revision < this.shownRevision) return;
        this.shownRevision = view.revision;
        this.latest = view;
        render(this.card, describe(view));
        if (this.aboutLink && view.offered !== this.paintedOffered) {
            this.repaintMark(this.aboutLink, aboutMark(view));
            this.paintedOffered = view.offered;
        }
        const sentence = homeUpdateLine(view);
        if (this.homeLine && sentence !== this.paintedSentence) {
            const text = this.homeLine.querySelector<HTMLElement>("#home-update-line-text");
            if (sentence === null) this.homeLine.hidden = true;
            else {
                if (text) text.textContent = sentence;
                this.homeLine.hidden = false;
            }
            this.paintedSentence = sentence;
        }
    }

    private repaintMark(link: HTMLElement, mark: { tooltip: string; label: string } | null): void {
        for (const old of Array.from(link.querySelectorAll(".nav-update-mark"))) old.remove();
        if (mark === null) {
            link.removeAttribute("aria-label");
            return;
        }
        link.setAttribute("aria-label", mark.label);
        const dot = this.doc.createElement("span");
        dot.className = "nav-dot nav-update-mark";
        dot.title = mark.tooltip;
        dot.setAttribute("aria-hidden", "true");
        const spoken = this.doc.createElement("span");
        spoken.className = "sr-only nav-update-mark";
        spoken.textContent = ` — ${mark.tooltip}`;
        link.append(dot, spoken);
    }
}

function isView(value: unknown): value is UpdateView {
    return isRecord(value) && typeof value.state === "string" && typeof value.revision === "number";
}

/** Wires the card once the document is ready. Answers the painter, or null. */
export function initUpdaterUI(doc: Document = document, bridge: Bridge | null = getBridge()): UpdaterPainter | null {
    if (!bridge) return null;
    const card = findCard(doc);
    if (!card) {
        console.warn("[updater-ui] expected DOM nodes missing");
        return null;
    }
    const aboutLink = doc.querySelector<HTMLElement>('.sidebar-link[data-target-tab="about"]');
    const homeLine = doc.getElementById("home-update-line");
    const painter = new UpdaterPainter(card, doc, aboutLink, homeLine);

    invoke<unknown>(CMD_GET_SETTINGS, undefined, bridge).then(
        (settings) => {
            card.auto.checked = isRecord(settings) && settings.update_auto_check === true;
        },
        (e: unknown) => console.error("[updater-ui] get_settings failed:", classify(e)),
    );

    const query = (): void => {
        invoke<unknown>(CMD_GET_UPDATE_STATE, undefined, bridge).then(
            (v) => {
                if (isView(v)) painter.paint(v);
            },
            (e: unknown) => console.warn("[updater-ui] get_update_state failed:", classify(e)),
        );
    };
    const drive = (command: typeof CMD_CHECK_FOR_UPDATE | typeof CMD_DOWNLOAD_UPDATE | typeof CMD_INSTALL_UPDATE,
                   args?: Record<string, unknown>): void => {
        invoke<unknown>(command, args, bridge).then(
            (v) => {
                if (isView(v)) painter.paint(v);
            },
            (e: unknown) => {
                const code = isRecord(e) && typeof e.code === "string" ? e.code : classify(e);
                console.warn(`[updater-ui] ${command} refused:`, code);
                query();
            },
        );
    };

    card.check.addEventListener("click", () => drive(CMD_CHECK_FOR_UPDATE));
    card.download.addEventListener("click", () => {
        const id = describe(painter.latest).candidateId;
        if (id !== null) drive(CMD_DOWNLOAD_UPDATE, { candidateId: id });
    });
    card.install.addEventListener("click", () => {
        const id = describe(painter.latest).candidateId;
        if (id !== null) drive(CMD_INSTALL_UPDATE, { candidateId: id });
    });
    card.later.addEventListener("click", () => {
        card.notesWrap.open = false;
        offer(card.later, false);
    });
    doc.getElementById("home-update-link")?.addEventListener("click", () => navigateTo("about"));
    card.auto.addEventListener("change", () => {
        const wanted = card.auto.checked;
        invoke(CMD_SET_UPDATE_AUTO_CHECK, { enabled: wanted }, bridge).catch((e: unknown) => {
            console.error("[updater-ui] set_update_auto_check failed:", classify(e));
            card.auto.checked = !wanted;
        });
    });

    // The listener first, so a change between it and the query is painted, not lost.
    listen(
        EV_UPDATE_STATE_CHANGED,
        (event) => {
            if (isView(event.payload)) painter.paint(event.payload);
        },
        bridge,
    ).then(query, query);
    doc.addEventListener("visibilitychange", () => {
        if (doc.visibilityState === "visible") query();
    });
    return painter;
}

/** The Updates card, the sidebar's mark and the Home line. */
export function updatesPage(): Page {
    return {
        start: () => {
            if (getBridge()) initUpdaterUI();
        },
    };
}
