// The shareable picture of the user's numbers, drawn on the device in a
// 1200 × 630 logical space and saved or copied at twice that. Nothing is
// posted anywhere: the user chooses where it goes.

import type { StatsReport } from "../../bridge/history-entry.js";
import { type Bridge, CMD_SAVE_STATS_CARD, getBridge, invoke } from "../../bridge/ipc.js";
import { holdFocus } from "../../widgets/focus-hold.js";

export const CARD_WIDTH = 1200;
export const CARD_HEIGHT = 630;
export const EXPORT_SCALE = 2;
export const SAFFRON = "#E8650A";
export const MARIGOLD = "#F5A623";
export const MIDNIGHT = "#0E0B1A";
export const IVORY = "#FEF9F4";
export const SOFT_INK = "rgba(254, 249, 244, 0.72)";

// The product owner's footer addresses and script mark; none are set, so none are drawn.
export const PRODUCT_WEB_ADDRESS = "";
export const PRODUCT_SOCIAL_ADDRESSES = "";
export const PRODUCT_SCRIPT_MARK = "";

const SORA = '"Sora", "Segoe UI", system-ui, sans-serif';
const DM_SANS = '"DM Sans", "Segoe UI", system-ui, sans-serif';
const DEVA = '"Noto Serif Devanagari", "Nirmala UI", serif';

/** The parts of a 2D context the card uses, so a stub can stand in for it. */
export type CardContext = Pick<
    CanvasRenderingContext2D,
    | "fillStyle"
    | "strokeStyle"
    | "lineWidth"
    | "font"
    | "textAlign"
    | "textBaseline"
    | "fillRect"
    | "fillText"
    | "measureText"
    | "save"
    | "restore"
    | "scale"
    | "setTransform"
    | "beginPath"
    | "roundRect"
    | "clip"
    | "stroke"
    | "drawImage"
    | "createLinearGradient"
    | "createRadialGradient"
>;

/** A whole number with its thousands grouped ("3,210"), the same on every desktop:
 *  the default locale of a web view may be one that groups nothing. */
export function grouped(n: number): string {
    return Math.round(n).toLocaleString("en-US");
}

export function heroOf(report: StatsReport): { big: string; line: string } {
    const hours = report.time_saved_ms / 3_600_000;
    if (hours >= 1) return { big: `${hours.toFixed(1)} hrs`, line: "saved with my voice" };
    return { big: grouped(report.total_words), line: "words dictated by voice" };
}

export function figuresOf(report: StatsReport): Array<{ value: string; label: string }> {
    return [
        { value: grouped(report.total_words), label: "words" },
        { value: grouped(report.total_sessions), label: "sessions" },
        { value: report.dictation_wpm > 0 ? `${Math.round(report.dictation_wpm)} wpm` : "—", label: "speaking pace" },
    ];
}

export function drawCard(ctx: CardContext, report: StatsReport, scale: number, iconImage: CanvasImageSource | null): void {
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.textBaseline = "alphabetic";
    ctx.textAlign = "left";
    ctx.fillStyle = MIDNIGHT;
    ctx.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);
    const glow = ctx.createRadialGradient(CARD_WIDTH, 0, 0, CARD_WIDTH, 0, 1080);
    glow.addColorStop(0, "rgba(232, 101, 10, 0.42)");
    glow.addColorStop(1, "rgba(232, 101, 10, 0)");
    ctx.fillStyle = glow;
    ctx.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);

    let x = 80;
    if (iconImage !== null) {
        ctx.save();
        ctx.beginPath();
        ctx.roundRect(80, 68, 64, 64, 15);
        ctx.clip();
        ctx.drawImage(iconImage, 80, 68, 64, 64);
        ctx.restore();
        ctx.beginPath();
        ctx.roundRect(80.5, 68.5, 63, 63, 14.5);
        ctx.strokeStyle = "rgba(255, 255, 255, 0.12)";
        ctx.lineWidth = 1;
        ctx.stroke();
        x = 170;
    }
    if (PRODUCT_SCRIPT_MARK !== "") {
        ctx.font = `600 44px ${DEVA}`;
        ctx.fillStyle = IVORY;
        ctx.fillText(PRODUCT_SCRIPT_MARK, x, 108);
    }
    ctx.font = `700 30px ${SORA}`;
    ctx.fillStyle = IVORY;
    ctx.fillText("ZelmApp", x + 110, 104);

    const hero = heroOf(report);
    const heroFill = ctx.createLinearGradient(80, 0, 780, 0);
    heroFill.addColorStop(0, SAFFRON);
    heroFill.addColorStop(1, MARIGOLD);
    ctx.font = `700 150px ${SORA}`;
    ctx.fillStyle = heroFill;
    ctx.fillText(hero.big, 76, 330);
    ctx.font = `500 40px ${DM_SANS}`;
    ctx.fillStyle = IVORY;
    ctx.fillText(hero.line, 80, 390);

    let fx = 80;
    for (const figure of figuresOf(report)) {
        ctx.font = `700 38px ${SORA}`;
        ctx.fillStyle = IVORY;
        ctx.fillText(figure.value, fx, 470);
        const valueWidth = ctx.measureText(figure.value).width;
        ctx.font = `400 22px ${DM_SANS}`;
        ctx.fillStyle = SOFT_INK;
        ctx.fillText(figure.label, fx, 500);
        const labelWidth = Math.max(120, ctx.measureText(figure.label).width);
        fx += Math.max(valueWidth, labelWidth) + 70;
    }

    ctx.font = `400 24px ${DM_SANS}`;
    ctx.fillStyle = SOFT_INK;
    ctx.fillText("Voice typing that never leaves my machine.", 80, 556);
    ctx.textAlign = "right";
    if (PRODUCT_WEB_ADDRESS !== "") {
        ctx.font = `500 24px ${DM_SANS}`;
        ctx.fillStyle = SAFFRON;
        ctx.fillText(PRODUCT_WEB_ADDRESS, 1120, 538);
    }
    if (PRODUCT_SOCIAL_ADDRESSES !== "") {
        ctx.font = `400 19px ${DM_SANS}`;
        ctx.fillStyle = SOFT_INK;
        ctx.fillText(PRODUCT_SOCIAL_ADDRESSES, 1120, 568);
    }
    ctx.textAlign = "left";
}

export interface ShareCardDeps {
    doc: Document;
    bridge: Bridge | null;
    setTimeout(run: () => void, ms: number): unknown;
    loadFonts(): Promise<void>;
    loadIcon(): Promise<CanvasImageSource | null>;
    writeImage(blob: Blob): Promise<void>;
}

function withDeadline<T>(work: Promise<T>, ms: number, setTimer: (run: () => void, ms: number) => unknown): Promise<void> {
    return new Promise((resolve) => {
        setTimer(resolve, ms);
        work.then(() => resolve(), () => resolve());
    });
}

let openCard: { close(): void } | null = null;

/** The dialog's elements, put on the page. */
function buildDialog(doc: Document): {
    overlay: HTMLElement;
    dialog: HTMLElement;
    preview: HTMLCanvasElement;
    save: HTMLButtonElement;
    copy: HTMLButtonElement;
    close: HTMLButtonElement;
} {
    const overlay = doc.createElement("div");
    overlay.className = "share-card-overlay";
    const dialog = doc.createElement("div");
    dialog.className = "share-card-dialog";
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    dialog.setAttribute("aria-label", "Share your ZelmApp stats");
    const heading = doc.createElement("h2");
    heading.textContent = "Share your ZelmApp stats";
    const lead = doc.createElement("p");
    lead.className = "hint";
    lead.textContent = "A picture of your numbers — generated here, on your device. Nothing is posted; share it wherever you like.";
    const preview = doc.createElement("canvas");
    preview.className = "share-card-preview";
    const buttons = doc.createElement("div");
    buttons.className = "share-card-buttons";
    const mk = (text: string, cls: string): HTMLButtonElement => {
        const b = doc.createElement("button");
        b.type = "button";
        b.className = `btn ${cls}`;
        b.textContent = text;
        buttons.appendChild(b);
        return b;
    };
    const save = mk("Save PNG", "btn-primary share-card-save");
    const copy = mk("Copy image", "btn-secondary share-card-copy");
    const close = mk("Close", "btn-ghost share-card-close");
    dialog.append(heading, lead, preview, buttons);
    overlay.appendChild(dialog);
    doc.body.appendChild(overlay);
    return { overlay, dialog, preview, save, copy, close };
}

/** Save PNG and Copy image, each of the full-size picture. */
function wireExports(save: HTMLButtonElement, copy: HTMLButtonElement, exportCanvas: HTMLCanvasElement, deps: ShareCardDeps): void {
    const later = (button: HTMLButtonElement, word: string, ms: number): void => {
        deps.setTimeout(() => {
            button.textContent = word;
        }, ms);
    };
    save.addEventListener("click", async () => {
        if (deps.bridge === null) {
            save.textContent = "Unavailable";
            later(save, "Save PNG", 1600);
            return;
        }
        save.disabled = true;
        const url = exportCanvas.toDataURL("image/png");
        const pngBase64 = url.slice(url.indexOf(",") + 1);
        try {
            const path = await invoke<string | null>(CMD_SAVE_STATS_CARD, { pngBase64 }, deps.bridge);
            if (typeof path === "string") {
                save.textContent = "Saved ✓";
                console.info("[share-card] stats card saved");
            } else save.textContent = "Save PNG";
        } catch {
            save.textContent = "Save failed";
            console.error("[share-card] save_stats_card was refused");
        }
        save.disabled = false;
        later(save, "Save PNG", 1800);
    });
    copy.addEventListener("click", async () => {
        try {
            const blob = await new Promise<Blob>((resolve, reject) =>
                exportCanvas.toBlob((b) => (b !== null ? resolve(b) : reject(new Error("no image"))), "image/png"),
            );
            await deps.writeImage(blob);
            copy.textContent = "Copied!";
        } catch {
            copy.textContent = "Save instead";
            console.error("[share-card] copying the card image failed");
        }
        later(copy, "Copy image", 1600);
    });
}

export async function openShareCard(report: StatsReport, deps: ShareCardDeps): Promise<HTMLElement> {
    openCard?.close();
    const { doc } = deps;
    // What opened the card, taken before the wait for fonts and icon lets the focus move.
    const opener = doc.activeElement as HTMLElement | null;
    await withDeadline(deps.loadFonts(), 600, deps.setTimeout);
    let iconImage: CanvasImageSource | null = null;
    try {
        iconImage = await deps.loadIcon();
    } catch {
        iconImage = null;
    }
    const exportCanvas = doc.createElement("canvas");
    exportCanvas.width = CARD_WIDTH * EXPORT_SCALE;
    exportCanvas.height = CARD_HEIGHT * EXPORT_SCALE;
    const exportCtx = exportCanvas.getContext("2d");
    if (exportCtx !== null) drawCard(exportCtx, report, EXPORT_SCALE, iconImage);

    const { overlay, dialog, preview, save, copy, close } = buildDialog(doc);
    const win = doc.defaultView;
    const card = {
        close(): void {
            overlay.remove();
            hold.release(true);
            if (openCard === card) openCard = null;
        },
    };
    const hold = holdFocus(dialog, { initial: save, onEscape: () => card.close(), opener: opener !== doc.body ? opener : null });
    openCard = card;
    overlay.addEventListener("click", (event) => {
        if (event.target === overlay) card.close();
    });
    close.addEventListener("click", () => card.close());

    const paintPreview = (): void => {
        const ratio = win?.devicePixelRatio ?? 1;
        const width = Math.max(1, Math.round((preview.clientWidth || 600) * ratio));
        const scale = width / CARD_WIDTH;
        preview.width = width;
        preview.height = Math.round(CARD_HEIGHT * scale);
        const ctx = preview.getContext("2d");
        if (ctx !== null) drawCard(ctx, report, scale, iconImage);
    };
    paintPreview();
    win?.requestAnimationFrame?.(paintPreview);
    wireExports(save, copy, exportCanvas, deps);
    return overlay;
}

/** The real collaborators of the card in the main window. */
export function pageShareDeps(doc: Document, bridge: Bridge | null = getBridge()): ShareCardDeps {
    const win = doc.defaultView as (Window & typeof globalThis) | null;
    return {
        doc,
        bridge,
        setTimeout: (run, ms) => setTimeout(run, ms),
        loadFonts: async () => {
            const fonts = doc.fonts;
            if (fonts === undefined) return;
            await Promise.all([fonts.load(`700 150px ${SORA}`), fonts.load(`500 40px ${DM_SANS}`), fonts.load(`600 44px ${DEVA}`)]);
        },
        loadIcon: () =>
            new Promise((resolve) => {
                if (win === null) return resolve(null);
                const img = new win.Image();
                img.onload = () => resolve(img);
                img.onerror = () => resolve(null);
                img.src = "images/icon.png";
            }),
        writeImage: async (blob) => {
            const clipboard = win?.navigator.clipboard;
            const Item = (win as unknown as { ClipboardItem?: typeof ClipboardItem } | null)?.ClipboardItem;
            if (clipboard === undefined || typeof clipboard.write !== "function" || Item === undefined) throw new Error("no clipboard");
            await clipboard.write([new Item({ "image/png": blob })]);
        },
    };
}
