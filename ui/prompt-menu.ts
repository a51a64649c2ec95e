// The prompt chooser opened under a "Choose prompt" control: the library's
// prompts in the user's order, the default marked, "Manage prompts…" last.
// One chooser at a time; a second press on its control closes it.

import { CMD_GET_PROMPTS, getBridge, invoke, type Bridge } from "./ipc.js";

export const PROMPT_MENU_CLASS = "prompt-menu";
export const PROMPT_MENU_ITEM_CLASS = "prompt-menu-item";

interface LibraryView {
    prompts: { id: string; name: string }[];
    default_id?: string | null;
}

let open: { menu: HTMLElement; anchorId: string; close: () => void } | null = null;

export function closePromptMenu(): void {
    open?.close();
}

export function openPromptMenu(
    anchor: HTMLElement,
    library: LibraryView,
    onPick: (id: string) => void,
    onManage: () => void,
    ariaLabel?: string,
): void {
    const sameAnchor = open !== null && open.anchorId === anchor.id;
    closePromptMenu();
    if (sameAnchor) return;
    const doc = anchor.ownerDocument;
    const menu = doc.createElement("div");
    menu.className = PROMPT_MENU_CLASS;
    menu.setAttribute("role", "menu");
    menu.setAttribute("aria-label", ariaLabel ?? "Copy with which prompt");
    menu.dataset.anchor = anchor.id;
    const item = (label: string, cls: string, run: () => void) => {
        const b = doc.createElement("button");
        b.type = "button";
        b.className = `${PROMPT_MENU_ITEM_CLASS}${cls ? " " + cls : ""}`;
        b.setAttribute("role", "menuitem");
        b.textContent = label;
        b.addEventListener("click", (e) => {
            e.stopPropagation();
            closePromptMenu();
            run();
        });
        menu.append(b);
    };
    for (const p of library.prompts ?? []) {
        const isDefault = p.id === library.default_id;
        item(isDefault ? `${p.name} (default)` : p.name, isDefault ? "is-default" : "", () => onPick(p.id));
    }
    const sep = doc.createElement("div");
    sep.className = "prompt-menu-sep";
    sep.setAttribute("role", "separator");
    menu.append(sep);
    item("Manage prompts…", "prompt-menu-manage", onManage);
    const rect = anchor.getBoundingClientRect();
    menu.style.position = "fixed";
    menu.style.left = `${Math.round(rect.left)}px`;
    menu.style.top = `${Math.round(rect.bottom + 4)}px`;
    doc.body.append(menu);
    anchor.setAttribute("aria-expanded", "true");
    const onDoc = (e: Event) => {
        if (!menu.contains(e.target as Node) && e.target !== anchor) closePromptMenu();
    };
    const onKey = (e: KeyboardEvent) => {
        if (e.key === "Escape") closePromptMenu();
    };
    doc.addEventListener("mousedown", onDoc, true);
    doc.addEventListener("keydown", onKey);
    const close = () => {
        menu.remove();
        anchor.setAttribute("aria-expanded", "false");
        doc.removeEventListener("mousedown", onDoc, true);
        doc.removeEventListener("keydown", onKey);
        if (open?.menu === menu) open = null;
    };
    open = { menu, anchorId: anchor.id, close };
    (menu.querySelector("button") as HTMLButtonElement | null)?.focus();
}

export async function openPromptChooser(
    anchor: HTMLElement,
    handlers: { onPick: (id: string) => void; onManage: () => void; onUnavailable: () => void },
    ariaLabel?: string,
    bridge: Bridge | null = getBridge(),
): Promise<void> {
    if (open !== null && open.anchorId === anchor.id) {
        closePromptMenu();
        return;
    }
    let library: LibraryView;
    try {
        library = await invoke<LibraryView>(CMD_GET_PROMPTS, undefined, bridge);
        if (!library || !Array.isArray(library.prompts)) throw new Error("unreadable");
    } catch {
        handlers.onUnavailable();
        return;
    }
    openPromptMenu(anchor, library, handlers.onPick, handlers.onManage, ariaLabel);
}
