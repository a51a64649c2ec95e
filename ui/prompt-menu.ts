// The prompt chooser: one list shared by every surface, so that no two
// windows offer different things. It lists the prompts in the user's order
// with the default marked, then "Manage prompts…"; it hangs under its control
// and closes on a second press, a pick, Escape, Tab, a press elsewhere, or the
// window losing focus or changing size.

import { bridgeInvoke, type Invoke, loadPrompts, type PromptLibrary } from "./prompts.js";

export const PROMPT_MENU_CLASS = "prompt-menu";
export const PROMPT_MENU_ITEM_CLASS = "prompt-menu-item";
export const MANAGE_LABEL = "Manage prompts…";
export const DEFAULT_MENU_LABEL = "Copy with which prompt";

export type MenuRow = { kind: "prompt"; id: string; name: string; isDefault: boolean } | { kind: "manage" };

/** One row per prompt in the library's order, then the manage row. */
export function menuRows(library: PromptLibrary): MenuRow[] {
    const rows: MenuRow[] = library.prompts.map((p) => ({ kind: "prompt", id: p.id, name: p.name, isDefault: p.id === library.default_id }));
    rows.push({ kind: "manage" });
    return rows;
}

export function rowLabel(row: MenuRow): string {
    if (row.kind === "manage") return MANAGE_LABEL;
    return row.isDefault ? `${row.name} (default)` : row.name;
}

interface OpenMenu {
    menu: HTMLElement;
    anchor: HTMLElement;
    close: () => void;
}

let open: OpenMenu | null = null;

/** Closes the open chooser, if any. */
export function closePromptMenu(): void {
    open?.close();
}

/** Whether the open chooser hangs under this control. */
export function isMenuOpenOn(anchor: HTMLElement): boolean {
    return open !== null && sameAnchor(open.anchor, anchor);
}

function sameAnchor(a: HTMLElement, b: HTMLElement): boolean {
    return a === b || (a.id !== "" && a.id === b.id);
}

/** Where the chooser goes: under the control, right-aligned to it, inside the
 *  viewport, and above the control when there is no room below. */
export function menuPlacement(
    anchor: { top: number; bottom: number; right: number },
    menu: { width: number; height: number },
    viewport: { width: number; height: number },
): { left: number; top: number } {
    let left = Math.max(8, Math.min(anchor.right - menu.width, viewport.width - menu.width - 8));
    if (!Number.isFinite(left)) left = 8;
    let top = anchor.bottom + 6;
    if (top + menu.height > viewport.height - 8 && anchor.top - menu.height - 6 > 8) top = anchor.top - menu.height - 6;
    return { left: Math.round(left), top: Math.round(top) };
}

/** Opens the chooser under `anchor`. A second press on the same control
 *  closes it instead. */
export function openPromptMenu(
    anchor: HTMLElement,
    library: PromptLibrary,
    onPick: (id: string) => void,
    onManage: () => void,
    ariaLabel?: string,
): void {
    showMenu(anchor, menuRows(library), onPick, onManage, ariaLabel ?? DEFAULT_MENU_LABEL, null);
}

/** The rows the last chooser showed: the next press draws them, unseen,
 *  while it reads the library. */
let lastRows: MenuRow[] | null = null;

/** A menu with nothing but its separator and "Manage prompts…"; `fillMenu`
 *  puts the prompts in. */
function menuShell(anchor: HTMLElement, ariaLabel: string): HTMLElement {
    const doc = anchor.ownerDocument;
    const menu = doc.createElement("div");
    menu.className = PROMPT_MENU_CLASS;
    menu.setAttribute("role", "menu");
    menu.setAttribute("aria-label", ariaLabel);
    if (anchor.id !== "") menu.dataset.anchor = anchor.id;
    const sep = doc.createElement("div");
    sep.className = "prompt-menu-sep";
    sep.setAttribute("role", "separator");
    menu.append(sep, menuItem(doc, MANAGE_LABEL, `${PROMPT_MENU_ITEM_CLASS} prompt-menu-manage`));
    return menu;
}

function menuItem(doc: Document, label: string, className: string): HTMLButtonElement {
    const item = doc.createElement("button");
    item.type = "button";
    item.className = className;
    item.setAttribute("role", "menuitem");
    // A prompt's name is text the user wrote.
    item.textContent = label;
    return item;
}

/** Makes `menu` show `rows` and answers its items in the rows' order. Only
 *  an item whose text or mark differs is touched, so a menu that already
 *  shows these prompts keeps the style and layout it has. */
function fillMenu(menu: HTMLElement, rows: MenuRow[]): HTMLButtonElement[] {
    const doc = menu.ownerDocument;
    const manage = menu.lastElementChild as HTMLButtonElement;
    const sep = manage.previousElementSibling as HTMLElement;
    const items: HTMLButtonElement[] = [];
    let next = menu.firstElementChild;
    for (const row of rows) {
        if (row.kind === "manage") continue;
        const label = rowLabel(row);
        const className = row.isDefault ? `${PROMPT_MENU_ITEM_CLASS} is-default` : PROMPT_MENU_ITEM_CLASS;
        let item: HTMLButtonElement;
        if (next !== null && next !== sep) {
            item = next as HTMLButtonElement;
            next = item.nextElementSibling;
            if (item.textContent !== label) item.textContent = label;
            if (item.className !== className) item.className = className;
        } else {
            item = menuItem(doc, label, className);
            menu.insertBefore(item, sep);
        }
        items.push(item);
    }
    while (next !== null && next !== sep) {
        const gone = next;
        next = gone.nextElementSibling;
        gone.remove();
    }
    items.push(manage);
    return items;
}

/** A menu of `rows` in the document with its style and layout worked out,
 *  out of sight and of the pointer's reach, and hidden from assistive
 *  technology. It waits off the screen rather than hidden: showing a hidden
 *  menu would restyle every item. Its move onto the screen is never a
 *  transition (reduced motion gives every property one). */
function prepareMenu(anchor: HTMLElement, ariaLabel: string, rows: MenuRow[]): HTMLElement {
    const menu = menuShell(anchor, ariaLabel);
    fillMenu(menu, rows);
    menu.style.transitionProperty = "none";
    menu.style.left = `${OFF_SCREEN}px`;
    menu.setAttribute("aria-hidden", "true");
    anchor.ownerDocument.body.append(menu);
    void menu.offsetWidth;
    return menu;
}

const OFF_SCREEN = -100000;

/** Shows the chooser of `rows` under `anchor`, in `prepared` when a press
 *  drew one while it read the library. */
function showMenu(
    anchor: HTMLElement,
    rows: MenuRow[],
    onPick: (id: string) => void,
    onManage: () => void,
    ariaLabel: string,
    prepared: HTMLElement | null,
): void {
    if (open !== null) {
        const wasHere = sameAnchor(open.anchor, anchor);
        open.close();
        if (wasHere) {
            prepared?.remove();
            return;
        }
    }
    const doc = anchor.ownerDocument;
    const win = doc.defaultView;
    const menu = prepared ?? menuShell(anchor, ariaLabel);
    const items = fillMenu(menu, rows);
    lastRows = rows;
    const focusFirst = items.find((item) => item.classList.contains("is-default")) ?? items[0];
    // One listener on the menu answers a press on any item.
    menu.addEventListener("click", (event) => {
        const at = items.indexOf(event.target as HTMLButtonElement);
        if (at < 0) return;
        const row = rows[at];
        close();
        if (row.kind === "manage") onManage();
        else onPick(row.id);
    });
    if (prepared === null) doc.body.append(menu);

    const a = anchor.getBoundingClientRect();
    const m = menu.getBoundingClientRect();
    const place = menuPlacement(a, m, { width: win?.innerWidth ?? 0, height: win?.innerHeight ?? 0 });
    menu.style.left = `${place.left}px`;
    menu.style.top = `${place.top}px`;
    menu.removeAttribute("aria-hidden");
    anchor.setAttribute("aria-expanded", "true");

    const onKey = (event: KeyboardEvent): void => {
        if (event.key === "Escape") {
            event.preventDefault();
            close();
            anchor.focus();
        } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            const at = items.indexOf(doc.activeElement as HTMLButtonElement);
            const step = event.key === "ArrowDown" ? 1 : -1;
            const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
            items[next].focus();
        } else if (event.key === "Tab") {
            close();
        }
    };
    const onPointer = (event: Event): void => {
        const target = event.target as Node | null;
        if (target !== null && (menu.contains(target) || anchor.contains(target))) return;
        close();
    };
    const onLeave = (): void => close();
    doc.addEventListener("keydown", onKey, true);
    doc.addEventListener("pointerdown", onPointer, true);
    win?.addEventListener("blur", onLeave);
    win?.addEventListener("resize", onLeave);

    const entry: OpenMenu = { menu, anchor, close: () => undefined };
    function close(): void {
        if (open !== entry) return;
        open = null;
        doc.removeEventListener("keydown", onKey, true);
        doc.removeEventListener("pointerdown", onPointer, true);
        win?.removeEventListener("blur", onLeave);
        win?.removeEventListener("resize", onLeave);
        menu.remove();
        anchor.setAttribute("aria-expanded", "false");
    }
    entry.close = close;
    open = entry;
    focusFirst.focus();
}

export interface ChooserHandlers {
    onPick: (id: string) => void;
    onManage: () => void;
    onUnavailable: () => void;
    ariaLabel?: string;
}

/** A "Choose prompt" press: reads the library afresh every time, so a prompt
 *  added a moment ago in another window is listed without any event. While
 *  the read is out, the last chooser's prompts are drawn unseen; when the
 *  library comes back the same, that menu is only placed and shown, and
 *  otherwise only the items that differ are redrawn before it is. */
export async function openPromptChooser(anchor: HTMLElement, handlers: ChooserHandlers, send: Invoke = bridgeInvoke): Promise<void> {
    if (isMenuOpenOn(anchor)) {
        closePromptMenu();
        return;
    }
    // The request leaves before the drawing starts, and a send that throws counts as a refusal.
    const reading = (async () => loadPrompts(send))();
    const ariaLabel = handlers.ariaLabel ?? DEFAULT_MENU_LABEL;
    const prepared = lastRows === null ? null : prepareMenu(anchor, ariaLabel, lastRows);
    let rows: MenuRow[];
    try {
        rows = menuRows(await reading);
    } catch {
        prepared?.remove();
        handlers.onUnavailable();
        return;
    }
    showMenu(anchor, rows, handlers.onPick, handlers.onManage, ariaLabel, prepared);
}
