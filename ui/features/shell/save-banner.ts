// The banner that says a settings change did not reach the disk. The core
// raises and clears it with its save events; controls whose own command was
// refused raise it with a sentence built from a fixed phrase, never from the
// rejection (which may hold a path with the user's name).

import {
    type Bridge,
    CMD_GET_SAVE_BANNER,
    CMD_OPEN_DATA_DIR,
    EV_SETTINGS_SAVE_FAILED,
    EV_SETTINGS_SAVE_OK,
    getBridge,
    invoke,
    isRecord,
    listen,
} from "../../bridge/ipc.js";

/** The window event by which modules that do not own the banner raise it;
 *  its detail is the whole sentence. */
export const NOT_SAVED_EVENT = "zelmapp-setting-not-saved";

/** Shown when a save-failed event comes without its sentence. */
export const NOT_SAVED_FALLBACK = "That change was not saved.";

/** The one sentence for every folder button of the main page that failed;
 *  it points at the paths at the top of the Data & storage card. */
export const FOLDER_NOT_OPENED = "That folder could not be opened. Its path is at the top of this card.";

/** What a refused control says: `keeps` tells what stays in effect. */
export function notSavedSentence(keeps: string): string {
    return "That change was not saved, so " + keeps + ". Try again, or restart ZelmApp if it keeps happening.";
}

export interface SaveBannerManager {
    show(message: string): void;
    setSettingNotSaved(text: string | null): void;
    getSettingNotSaved(): string | null;
    clear(): void;
}

export function createSaveBannerManager(banner: HTMLElement | null, text: HTMLElement | null): SaveBannerManager {
    let settingNotSaved: string | null = null;
    return {
        show(message) {
            if (banner === null || text === null) return;
            text.textContent = message;
            banner.hidden = false;
        },
        setSettingNotSaved(value) {
            settingNotSaved = value;
        },
        getSettingNotSaved() {
            return settingNotSaved;
        },
        clear() {
            if (banner !== null) banner.hidden = true;
            settingNotSaved = null;
        },
    };
}

/** For modules that do not own the banner: asks the main page to show it. */
export function announceNotSaved(win: Window, keeps: string): void {
    announceBannerSentence(win, notSavedSentence(keeps));
}

/** Raises the banner with a whole fixed sentence (a few controls have their own). */
export function announceBannerSentence(win: Window, sentence: string): void {
    const Custom = (win as Window & typeof globalThis).CustomEvent;
    win.dispatchEvent(new Custom(NOT_SAVED_EVENT, { detail: sentence }));
}

// The page's banner, once initSaveBanner has found its markup.
let pageBanner: SaveBannerManager | null = null;

/** Shows the not-saved sentence with `keeps` in the page's banner. */
export function sayNotSaved(keeps: string): void {
    pageBanner?.show(notSavedSentence(keeps));
}

/** The page's banner manager, or null before initSaveBanner or without its markup. */
export function saveBanner(): SaveBannerManager | null {
    return pageBanner;
}

/**
 * Wires the banner: the one actions row beside the text, the core's two save
 * events, the window event of the other modules, and the question at load
 * (a failure announced before the page listened would be lost otherwise).
 */
export function initSaveBanner(
    doc: Document,
    win: Window,
    bridge: Bridge | null = getBridge(),
): { manager: SaveBannerManager; ready: Promise<void> } {
    const banner = doc.getElementById("settings-save-banner");
    const text = doc.getElementById("settings-save-banner-text");
    const manager = createSaveBannerManager(banner, text);
    pageBanner = manager;

    if (banner !== null && text !== null && banner.querySelector(".notice-actions") === null) {
        const row = doc.createElement("div");
        row.className = "notice-actions";
        const open = doc.createElement("button");
        open.type = "button";
        open.className = "notice-action";
        open.textContent = "Open the data folder";
        const status = doc.createElement("span");
        status.className = "notice-status";
        status.setAttribute("role", "status");
        status.setAttribute("aria-live", "polite");
        open.addEventListener("click", () => {
            status.textContent = "";
            invoke(CMD_OPEN_DATA_DIR, undefined, bridge).catch(() => {
                status.textContent = FOLDER_NOT_OPENED;
            });
        });
        row.append(open, status);
        text.after(row);
    }

    win.addEventListener(NOT_SAVED_EVENT, (event) => {
        const detail = (event as CustomEvent<unknown>).detail;
        if (typeof detail === "string") manager.show(detail);
    });

    return { manager, ready: listenAndAsk(manager, bridge) };
}

async function listenAndAsk(manager: SaveBannerManager, bridge: Bridge | null): Promise<void> {
    if (bridge === null) return;
    // The question goes out behind the registrations, without waiting for
    // their answers: the core takes them in order, so a failure it does not
    // report comes as an event.
    const listening = Promise.all([
        listen(
            EV_SETTINGS_SAVE_FAILED,
            (event) => {
                const message = isRecord(event.payload) ? event.payload.message : undefined;
                console.warn("[settings-save-failed]", typeof message === "string" ? message : NOT_SAVED_FALLBACK);
                manager.show(typeof message === "string" && message !== "" ? message : NOT_SAVED_FALLBACK);
            },
            bridge,
        ).catch(() => console.warn("[main] could not listen for failed saves")),
        listen(EV_SETTINGS_SAVE_OK, () => manager.clear(), bridge).catch(() =>
            console.warn("[main] could not listen for saves"),
        ),
    ]);
    const asked = invoke(CMD_GET_SAVE_BANNER, undefined, bridge).then(
        (sentence) => {
            if (typeof sentence === "string" && sentence !== "") manager.show(sentence);
        },
        () => console.warn("[main] get_save_banner was refused"),
    );
    await Promise.all([listening, asked]);
}
