// The About card and the Data & storage card: what program this is, where its
// data lives, the folder buttons and what they say when a folder cannot be
// opened, the files that still hold the user's text, the open-source notices
// and the optional build features. Rejection texts are never shown or
// logged: they may hold a path with the user's account name.

import {
    type Bridge,
    CMD_COPY_TO_CLIPBOARD,
    CMD_GET_APP_VERSION,
    CMD_GET_BUILD_FEATURES,
    CMD_GET_BUILD_ID,
    CMD_GET_DATA_DIR,
    CMD_GET_DISK_LEFTOVERS,
    CMD_GET_OPEN_SOURCE_NOTICES,
    CMD_GET_UPDATE_CHANNEL,
    CMD_OPEN_DATA_DIR,
    CMD_OPEN_MODELS_DIR,
    CMD_OPEN_NOTES_DIR,
    CMD_OPEN_NOTICES_FOLDER,
    EV_STAGING_LEFTOVERS,
    generationFresh,
    invoke,
    isRecord,
    pokeAndQuery,
    type DataPaths,
} from "../../bridge/ipc.js";
import { changeNotesDir, resetNotesDir, type NotesDirDeps } from "../../base/notes-folder.js";
import { FOLDER_NOT_OPENED } from "../shell/save-banner.js";

export type { DataPaths };

export type FolderKey = "data_dir" | "notes_dir" | "models_dir";

const FOLDER_WORDS: Record<FolderKey, string> = {
    data_dir: "the data folder",
    notes_dir: "the notes folder",
    models_dir: "the models folder",
};

/** What a failed folder button says, depending on whether its location is known. */
export function folderFailure(folder: FolderKey, known: boolean): string {
    return (
        "Couldn’t open " + FOLDER_WORDS[folder] +
        (known ? ". You can copy its location and paste it into your file manager." : ". It may have been moved, or its drive may be offline.")
    );
}

export function leftoversSentence(warning: string): string {
    return "Some files still hold your text and ZelmApp could not remove them: " + warning;
}

/** The channel word: nothing for stable, the answer as it is otherwise, "channel unknown" for none. */
export function channelWord(answer: unknown): string | null {
    if (typeof answer !== "string" || answer === "") return "channel unknown";
    return answer === "stable" ? null : answer;
}

/** Shows elements marked for a build feature only when the build has it. */
export function applyBuildFeatures(doc: Document, aiRun: boolean): void {
    for (const el of Array.from(doc.querySelectorAll<HTMLElement>("[data-ai-run]"))) el.hidden = !aiRun;
    for (const el of Array.from(doc.querySelectorAll<HTMLElement>("[data-no-ai-run]"))) el.hidden = aiRun;
}

export class AboutAndData {
    paths: DataPaths | null = null;
    private shownGeneration = -1;
    private noticesDrawn = false;

    constructor(
        private readonly doc: Document,
        private readonly bridge: Bridge | null,
    ) {}

    private el<T extends HTMLElement = HTMLElement>(id: string): T | null {
        return this.doc.getElementById(id) as T | null;
    }

    wire(): void {
        this.wireFolder("open-data-dir", "open-data-dir-status", CMD_OPEN_DATA_DIR, "data_dir");
        this.wireFolder("open-notes-dir", "open-notes-dir-status", CMD_OPEN_NOTES_DIR, "notes_dir");
        this.wireFolder("model-open-folder", "model-open-folder-status", CMD_OPEN_MODELS_DIR, "models_dir");
        for (const [id, cmd] of [
            ["leftovers-open-data", CMD_OPEN_DATA_DIR],
            ["leftovers-open-notes", CMD_OPEN_NOTES_DIR],
        ] as const) {
            this.el(id)?.addEventListener("click", () => {
                const status = this.el("leftovers-status");
                if (status !== null) status.textContent = "";
                invoke(cmd, undefined, this.bridge).catch(() => {
                    if (status !== null) status.textContent = FOLDER_NOT_OPENED;
                });
            });
        }
        this.el("change-notes-dir")?.addEventListener("click", () => void changeNotesDir(this.notesDirDeps()));
        this.el("reset-notes-dir")?.addEventListener("click", () => void resetNotesDir(this.notesDirDeps()));
        const notices = this.el<HTMLDetailsElement>("about-notices");
        notices?.addEventListener("toggle", () => {
            if (notices.open && !this.noticesDrawn) void this.drawNotices();
        });
        this.el("about-notices-open")?.addEventListener("click", () => void this.openNoticesFolder());
    }

    // What the notes folder's "Change folder…" and "Use default" need of the page.
    private notesDirDeps(): NotesDirDeps {
        const bridge = this.bridge;
        const win = this.doc.defaultView;
        return {
            invoke: bridge === null ? null : (cmd, args) => invoke(cmd as Parameters<typeof invoke>[0], args, bridge),
            paint: (paths) => this.applyDataPaths(paths),
            alert: (sentence) => win?.alert(sentence),
            dispatch: (event) => win?.dispatchEvent(new Event(event)),
            logError: (line) => console.error(line),
        };
    }

    /** Every folder status line is cleared whenever the page is shown again. */
    clearFolderStatus(): void {
        for (const id of ["open-data-dir-status", "open-notes-dir-status", "model-open-folder-status"]) this.el(id)?.replaceChildren();
    }

    private wireFolder(buttonId: string, statusId: string, cmd: typeof CMD_OPEN_DATA_DIR | typeof CMD_OPEN_NOTES_DIR | typeof CMD_OPEN_MODELS_DIR, folder: FolderKey): void {
        this.el(buttonId)?.addEventListener("click", async () => {
            const status = this.el(statusId);
            status?.replaceChildren();
            try {
                await invoke(cmd, undefined, this.bridge);
            } catch {
                console.warn("[main] opening a folder was refused");
                if (status !== null) this.sayFolderFailure(status, folder);
            }
        });
    }

    private sayFolderFailure(status: HTMLElement, folder: FolderKey): void {
        const known = this.paths !== null && typeof this.paths[folder] === "string" && this.paths[folder] !== "";
        const line = this.doc.createElement("span");
        line.textContent = folderFailure(folder, known);
        status.replaceChildren(line);
        if (!known) return;
        const copy = this.doc.createElement("button");
        copy.type = "button";
        copy.className = "linklike";
        copy.textContent = "Copy location";
        const said = this.doc.createElement("span");
        said.className = "copy-said";
        copy.addEventListener("click", async () => {
            // The location as it stands at this moment.
            const text = this.paths?.[folder] ?? "";
            try {
                await invoke(CMD_COPY_TO_CLIPBOARD, { text }, this.bridge);
                said.textContent = "Copied";
            } catch {
                said.textContent = "Couldn’t copy";
            }
        });
        status.append(" ", copy, " ", said);
    }

    async loadPaths(): Promise<DataPaths | null> {
        if (this.bridge === null) return null;
        try {
            const paths = await invoke(CMD_GET_DATA_DIR, undefined, this.bridge);
            if (!isRecord(paths)) return null;
            this.applyDataPaths(paths as unknown as DataPaths);
            return this.paths;
        } catch {
            console.warn("[main] get_data_dir was refused");
            return null;
        }
    }

    /** Paints the data folder and the notes folder, each also as its tooltip. */
    applyDataPaths(paths: DataPaths): void {
        if (!isRecord(paths)) return;
        this.paths = paths;
        for (const [id, key] of [
            ["data-dir-path", "data_dir"],
            ["notes-dir-path", "notes_dir"],
        ] as const) {
            const el = this.el(id);
            const value = paths[key];
            if (el !== null && typeof value === "string") {
                el.textContent = value;
                el.title = value;
            }
        }
    }

    /** Listens first, then asks, so a leftovers event sent in between is not lost. */
    async watchLeftovers(): Promise<void> {
        await pokeAndQuery(
            EV_STAGING_LEFTOVERS,
            () => this.askLeftovers(),
            () => console.warn("[main] could not listen for leftovers"),
            this.bridge,
        );
    }

    async askLeftovers(): Promise<void> {
        let report: unknown;
        try {
            report = await invoke(CMD_GET_DISK_LEFTOVERS, undefined, this.bridge);
        } catch {
            console.warn("[main] get_disk_leftovers was refused");
            return;
        }
        this.showLeftovers(report);
    }

    /** Replies can cross: one older than what is shown is dropped. */
    showLeftovers(report: unknown): void {
        if (!isRecord(report) || typeof report.generation !== "number") return;
        if (!generationFresh(this.shownGeneration < 0 ? null : this.shownGeneration, report.generation)) return;
        this.shownGeneration = report.generation;
        const notice = this.el("leftovers-notice");
        const text = this.el("leftovers-text");
        if (notice === null || text === null) return;
        if (typeof report.warning !== "string") {
            text.textContent = "";
            notice.hidden = true;
            return;
        }
        text.textContent = leftoversSentence(report.warning);
        notice.hidden = false;
    }

    async loadAbout(): Promise<void> {
        const version = this.el("about-version");
        const build = this.el("about-build");
        const channel = this.el("about-channel");
        if (build !== null) build.textContent = "build unknown";
        if (this.bridge === null) return;
        await Promise.all([
            invoke(CMD_GET_APP_VERSION, undefined, this.bridge).then(
                (v) => {
                    if (version !== null && typeof v === "string" && v !== "") version.textContent = "v" + v;
                },
                () => console.warn("[main] get_app_version was refused"),
            ),
            invoke(CMD_GET_BUILD_ID, undefined, this.bridge).then(
                (b) => {
                    if (build !== null && typeof b === "string" && b !== "") build.textContent = b;
                },
                () => undefined,
            ),
            invoke(CMD_GET_UPDATE_CHANNEL, undefined, this.bridge).then(
                (c) => this.paintChannel(channel, channelWord(c)),
                () => this.paintChannel(channel, channelWord(null)),
            ),
            invoke(CMD_GET_BUILD_FEATURES, undefined, this.bridge).then(
                (f) => applyBuildFeatures(this.doc, isRecord(f) && f.ai_run === true),
                () => applyBuildFeatures(this.doc, false),
            ),
        ]);
    }

    private paintChannel(channel: HTMLElement | null, word: string | null): void {
        if (channel === null) return;
        channel.textContent = word ?? "";
        channel.hidden = word === null;
    }

    async drawNotices(): Promise<void> {
        const list = this.el("about-notices-list");
        const status = this.el("about-notices-status");
        try {
            const rows = await invoke(CMD_GET_OPEN_SOURCE_NOTICES, undefined, this.bridge);
            if (!Array.isArray(rows) || list === null) return;
            list.replaceChildren(
                ...rows.filter(isRecord).map((row) => {
                    const li = this.doc.createElement("li");
                    const name = this.doc.createElement("span");
                    name.className = "notice-name";
                    name.textContent = String(row.name ?? "");
                    li.append(name);
                    if (typeof row.by === "string" && row.by !== "") {
                        const by = this.doc.createElement("span");
                        by.className = "notice-by";
                        by.textContent = row.by;
                        li.append(" ", by);
                    }
                    const licences = this.doc.createElement("span");
                    licences.className = "notice-licences";
                    licences.textContent = Array.isArray(row.licences) ? row.licences.join(", ") : "";
                    li.append(" ", licences);
                    return li;
                }),
            );
            this.noticesDrawn = true;
        } catch {
            console.warn("[main] get_open_source_notices was refused");
            if (status !== null) status.textContent = "The list could not be read. The full license texts are still in the folder.";
        }
    }

    private async openNoticesFolder(): Promise<void> {
        const status = this.el("about-notices-status");
        if (status !== null) status.textContent = "";
        try {
            await invoke(CMD_OPEN_NOTICES_FOLDER, undefined, this.bridge);
        } catch {
            console.warn("[main] open_notices_folder was refused");
            if (status !== null) status.textContent = "Couldn’t open the folder. It is the notices folder inside ZelmApp’s install folder.";
        }
    }
}
