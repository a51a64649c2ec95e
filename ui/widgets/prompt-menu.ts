// The prompt chooser: one list shared by every surface, so that no two
// windows offer different things. It lists the prompts in the user's order
// with the default marked, then "Manage prompts…"; it hangs under its control
// and closes on a second press, a pick, Escape, a press elsewhere, or the
// window losing focus or changing size. Tab goes round its items.

import { bridgeInvoke, type Invoke, loadPrompts, type PromptLibrary } from "../bridge/prompts.js";
import { holdFocus } from "./focus-hold.js";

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
    close: (giveBack?: boolean) => void;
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

// Puts the filled menu on screen under (or above) its anchor.
function showMenu(menu: HTMLElement, anchor: HTMLElement, ariaLabel: string): void {
    const doc = anchor.ownerDocument;
    const win = doc.defaultView;
    setAttr(menu, "aria-label", ariaLabel);
    if (anchor.id !== "") setAttr(menu, "data-anchor", anchor.id);
    else menu.removeAttribute("data-anchor");
    menu.className = PROMPT_MENU_CLASS;
    if (!menu.isConnected) doc.body.append(menu);

    const a = anchor.getBoundingClientRect();
    const m = menu.getBoundingClientRect();
    const place = menuPlacement(a, m, { width: win?.innerWidth ?? 0, height: win?.innerHeight ?? 0 });
    menu.style.left = `${place.left}px`;
    menu.style.top = `${place.top}px`;
    // A kept menu opens scrolled to its top, as a new one does.
    menu.scrollTop = 0;
    anchor.setAttribute("aria-expanded", "true");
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
    if (open !== null) {
        const wasHere = sameAnchor(open.anchor, anchor);
        open.close();
        if (wasHere) return;
    }
    const doc = anchor.ownerDocument;
    const win = doc.defaultView;
    const rows = menuRows(library);
    const menu = takeParked(doc) ?? menuShell(doc);
    const items = fillMenu(menu, rows);
    showMenu(menu, anchor, ariaLabel ?? DEFAULT_MENU_LABEL);

    // One listener on the menu answers a press on any item.
    const onClick = (event: Event): void => {
        const at = items.indexOf(event.target as HTMLButtonElement);
        if (at < 0) return;
        const row = rows[at];
        // The focus goes back to the control before the pick, which may move it on.
        close(true);
        if (row.kind === "manage") onManage();
        else onPick(row.id);
    };
    const onKey = (event: KeyboardEvent): void => {
        if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            const at = items.indexOf(doc.activeElement as HTMLButtonElement);
            const step = event.key === "ArrowDown" ? 1 : -1;
            const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
            items[next].focus();
        }
    };
    const onPointer = (event: Event): void => {
        const target = event.target as Node | null;
        if (target !== null && (menu.contains(target) || anchor.contains(target))) return;
        close();
    };
    const onLeave = (): void => close();
    menu.addEventListener("click", onClick);
    doc.addEventListener("keydown", onKey, true);
    doc.addEventListener("pointerdown", onPointer, true);
    win?.addEventListener("blur", onLeave);
    win?.addEventListener("resize", onLeave);

    const entry: OpenMenu = { menu, anchor, close: () => undefined };
    const hold = holdFocus(menu, {
        initial: items.find((item) => item.classList.contains("is-default")) ?? items[0],
        opener: anchor,
        onEscape: () => close(true),
    });
    function close(giveBack = false): void {
        if (open !== entry) return;
        open = null;
        menu.removeEventListener("click", onClick);
        doc.removeEventListener("keydown", onKey, true);
        doc.removeEventListener("pointerdown", onPointer, true);
        win?.removeEventListener("blur", onLeave);
        win?.removeEventListener("resize", onLeave);
        park(menu);
        hold.release(giveBack);
        anchor.setAttribute("aria-expanded", "false");
    }
    entry.close = close;
    open = entry;
}

// A closed chooser's menu stays in its document, off the screen with its
// items skipped (content-visibility: hidden: out of reach of the pointer, the
// focus and assistive technology, and their style and layout kept), so that
// the next press, when the library comes back with the same prompts, only has
// to show it: drawing the items anew costs a style and layout pass per item.
// Only items whose text or mark changed are redrawn.
const PARKED_CLASS = "prompt-menu-parked";
const OFF_SCREEN = "-100000px";
const parked = new WeakMap<Document, HTMLElement>();

function park(menu: HTMLElement): void {
    const doc = menu.ownerDocument;
    // The focus leaves the menu as it would leave a removed one.
    if (menu.contains(doc.activeElement)) (doc.activeElement as HTMLElement).blur();
    menu.className = PARKED_CLASS;
    menu.style.left = OFF_SCREEN;
    parked.set(doc, menu);
}

/** The document's kept menu while it is still the body's last element,
 *  where a new menu would go (so it stacks and tabs as one); otherwise it is
 *  dropped. */
function takeParked(doc: Document): HTMLElement | null {
    const menu = parked.get(doc) ?? null;
    parked.delete(doc);
    if (menu === null) return null;
    if (menu.parentElement === doc.body && menu.nextElementSibling === null) return menu;
    menu.remove();
    return null;
}

/** A menu with nothing but its separator and "Manage prompts…"; `fillMenu`
 *  puts the prompts in. */
function menuShell(doc: Document): HTMLElement {
    const menu = doc.createElement("div");
    menu.setAttribute("role", "menu");
    // It moves onto the screen from where it was kept, and that is never a
    // transition (reduced motion gives every property one).
    menu.style.transitionProperty = "none";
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
 *  an item whose text or mark differs is touched, so the items a menu already
 *  shows keep the style and layout they have. */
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
        if (next !== sep && next !== null) {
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
    while (next !== sep && next !== null) {
        const gone = next;
        next = gone.nextElementSibling;
        gone.remove();
    }
    items.push(manage);
    return items;
}

function setAttr(el: Element, name: string, value: string): void {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

export interface ChooserHandlers {
    onPick: (id: string) => void;
    onManage: () => void;
    onUnavailable: () => void;
    ariaLabel?: string;
}

/** A "Choose prompt" press: reads the library afresh every time, so a prompt
 *  added a moment ago in another window is listed without any event. The
 *  menu shows what this read answered; the kept menu of an earlier press only
 *  saves redrawing the items that already show it. */
export async function openPromptChooser(anchor: HTMLElement, handlers: ChooserHandlers, send: Invoke = bridgeInvoke): Promise<void> {
    if (isMenuOpenOn(anchor)) {
        closePromptMenu();
        return;
    }
    let library: PromptLibrary;
    try {
        library = await loadPrompts(send);
    } catch {
        handlers.onUnavailable();
        return;
    }
    openPromptMenu(anchor, library, handlers.onPick, handlers.onManage, handlers.ariaLabel);
}
