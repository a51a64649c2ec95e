import type { Page } from "../../base/page.js";
// The theme choice of the main, help and notes windows: System, Light or
// Dark, kept in the pages' local storage and never sent to the core.
// theme-init.js has already applied it before the first paint; this module
// re-applies it, binds the choice buttons and follows the system while the
// choice is "system".

export const THEME_KEY = "zelm-theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export type ThemePref = "system" | "light" | "dark";
export type Theme = "light" | "dark";

export interface StorageLike {
    getItem(key: string): string | null;
    setItem(key: string, value: string): void;
}

export type StorageSource = () => StorageLike | null;
export type MatchMedia = (query: string) => MediaQueryList;

export function isThemePref(value: unknown): value is ThemePref {
    return value === "system" || value === "light" || value === "dark";
}

/** The stored preference; anything else, or storage that cannot be read, is "system". */
export function readPref(storage: StorageSource): ThemePref {
    try {
        const stored = storage()?.getItem(THEME_KEY);
        return isThemePref(stored) ? stored : "system";
    } catch {
        return "system";
    }
}

/** "system" follows the dark-scheme query; a failing query means light. */
export function resolve(pref: ThemePref, matchMedia: MatchMedia | undefined): Theme {
    if (pref !== "system") return pref;
    try {
        return matchMedia !== undefined && matchMedia(DARK_QUERY).matches ? "dark" : "light";
    } catch {
        return "light";
    }
}

/** Marks the choice button of `pref` as selected and the others as not. */
export function markChoices(doc: Document, pref: ThemePref): void {
    for (const button of Array.from(doc.querySelectorAll("[data-theme-choice]"))) {
        const chosen = button.getAttribute("data-theme-choice") === pref;
        button.classList.toggle("active", chosen);
        // Plain buttons in a group: pressed is theirs to carry, checked belongs to radios.
        button.setAttribute("aria-pressed", chosen ? "true" : "false");
    }
}

export function initThemeUI(
    doc: Document = document,
    win: Window = window,
    storage: StorageSource = () => win.localStorage,
): void {
    const matchMedia: MatchMedia | undefined =
        typeof win.matchMedia === "function" ? (query) => win.matchMedia(query) : undefined;
    const apply = (pref: ThemePref): void => {
        doc.documentElement.setAttribute("data-theme", resolve(pref, matchMedia));
        markChoices(doc, pref);
    };
    apply(readPref(storage));

    // One listener on the document also serves choice buttons drawn later.
    doc.addEventListener("click", (event) => {
        const target = event.target as Element | null;
        const button = target?.closest?.("[data-theme-choice]");
        if (!button) return;
        const choice = button.getAttribute("data-theme-choice");
        if (!isThemePref(choice)) return;
        try {
            storage()?.setItem(THEME_KEY, choice);
        } catch {
            // Storage refused: the choice applies to this page until it reloads.
        }
        apply(choice);
    });

    if (matchMedia === undefined) return;
    let query: MediaQueryList;
    try {
        query = matchMedia(DARK_QUERY);
    } catch {
        return;
    }
    const follow = (): void => {
        const pref = readPref(storage);
        if (pref === "system") apply(pref);
    };
    if (typeof query.addEventListener === "function") query.addEventListener("change", follow);
    else if (typeof query.addListener === "function") query.addListener(follow);
}

/** The theme control of a window. */
export function themePage(doc: Document, win: Window): Page {
    return { start: () => initThemeUI(doc, win) };
}
