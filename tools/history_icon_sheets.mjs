// Draws ui/images/history-icons/*.png: the History rows' button icons drawn
// beforehand, one sheet per theme, state (each icon in its resting colour, or
// in its colour under the pointer) and pixel density. In the list the buttons show these
// sheets as backgrounds instead of painting each icon's mask: WebKitGTK draws a
// mask into a layer of its own and rasterises its drawing on every paint, which
// a fling over the list repaints every frame. The drawings come from the icons'
// masks in ui/history.css and the colours from ui/tokens.css; each sheet
// records a digest of what it was drawn from, which a page test compares.
// Run it after changing an icon, a colour or the layout below, and commit the
// sheets:
//   node tools/history_icon_sheets.mjs
// It renders through Debian's chromium (playwright-core drives it).
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { crc32 } from "node:zlib";

const UI = fileURLToPath(new URL("../ui/", import.meta.url));

const BUTTON = { rest: "--text-muted", hover: "--text" };
/** Each icon's place on the sheets, the size its button shows it at (CSS pixels) and the
 *  colours it takes at rest and under the pointer. */
export const SHEET_ICONS = [
    { name: "copy", size: 18, ...BUTTON },
    { name: "note", size: 18, ...BUTTON },
    { name: "book-plus", size: 18, ...BUTTON },
    { name: "bin", size: 18, ...BUTTON },
    { name: "prompt", size: 16, ...BUTTON },
    { name: "play", size: 15, ...BUTTON },
    { name: "pause", size: 15, ...BUTTON },
    { name: "download", size: 15, ...BUTTON },
    { name: "speaker-off", size: 15, ...BUTTON },
    { name: "pencil", size: 12, rest: "--text-faint", hover: "--text-muted" },
];
/** One cell per icon, side by side. */
export const SHEET_CELL = 18;
export const SHEET_STATES = ["rest", "hover"];
export const SHEET_SCALES = [1, 2];

/** The custom properties a block of `css` opening at `selector` sets. */
function properties(css, selector) {
    const start = css.indexOf(`${selector} {`);
    if (start < 0) throw new Error(`no ${selector} block in tokens.css`);
    const body = css.slice(start, css.indexOf("}", start));
    return new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

function resolve(props, value) {
    return value.replace(/var\((--[\w-]+)\)/g, (_, name) => {
        if (!props.has(name)) throw new Error(`tokens.css does not set ${name}`);
        return resolve(props, props.get(name));
    });
}

/** What the sheets are drawn from: each icon's drawing and cell, each sheet's file, its icons'
 *  colours, and a digest of all of it. */
export function sheetPlan(ui = UI) {
    const history = readFileSync(`${ui}history.css`, "utf8");
    const tokens = readFileSync(`${ui}tokens.css`, "utf8");
    const light = properties(tokens, ":root");
    const dark = new Map([...light, ...properties(tokens, ':root[data-theme="dark"]')]);
    const icons = SHEET_ICONS.map((icon, k) => {
        const rule = history.match(new RegExp(`\\.icon-${icon.name} \\{ --icon: url\\("data:image/svg\\+xml,([^"]+)"\\)`));
        if (rule === null) throw new Error(`history.css has no mask for icon-${icon.name}`);
        return { name: icon.name, size: icon.size, x: k * SHEET_CELL, svg: decodeURIComponent(rule[1]), tokens: icon };
    });
    const sheets = [];
    for (const [theme, props] of [["light", light], ["dark", dark]])
        for (const state of SHEET_STATES)
            for (const scale of SHEET_SCALES) {
                const colours = icons.map((icon) => resolve(props, props.get(icon.tokens[state]) ?? `var(${icon.tokens[state]})`));
                const digest = createHash("sha256")
                    .update(JSON.stringify({ cell: SHEET_CELL, scale, icons: icons.map(({ name, size, x, svg }, k) => [name, size, x, svg, colours[k]]) }))
                    .digest("hex");
                sheets.push({ file: `${theme}-${state}${scale === 1 ? "" : `@${scale}x`}.png`, colours, scale, digest });
            }
    return { icons: icons.map(({ tokens, ...icon }) => icon), sheets };
}

/** The PNG `png` with a text chunk `key` = `text` after its header. */
export function withText(png, key, text) {
    const data = Buffer.concat([Buffer.from(key, "latin1"), Buffer.from([0]), Buffer.from(text, "latin1")]);
    const type = Buffer.from("tEXt", "latin1");
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([type, data])));
    const headerEnd = 8 + 8 + png.readUInt32BE(8) + 4;
    return Buffer.concat([png.subarray(0, headerEnd), length, type, data, crc, png.subarray(headerEnd)]);
}

/** The text chunks of a PNG, by key. */
export function pngTexts(png) {
    const out = new Map();
    for (let at = 8; at + 8 <= png.length; ) {
        const length = png.readUInt32BE(at);
        const type = png.toString("latin1", at + 4, at + 8);
        if (type === "tEXt") {
            const data = png.subarray(at + 8, at + 8 + length);
            const zero = data.indexOf(0);
            out.set(data.toString("latin1", 0, zero), data.toString("latin1", zero + 1));
        }
        at += 12 + length;
    }
    return out;
}

async function draw() {
    const { chromium } = await import("playwright-core");
    const plan = sheetPlan();
    const dir = `${UI}images/history-icons/`;
    mkdirSync(dir, { recursive: true });
    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
    try {
        const page = await browser.newPage();
        for (const sheet of plan.sheets) {
            const url = await page.evaluate(
                async ({ icons, colours, scale, cell }) => {
                    const canvas = document.createElement("canvas");
                    canvas.width = icons.length * cell * scale;
                    canvas.height = cell * scale;
                    const context = canvas.getContext("2d");
                    for (const [k, icon] of icons.entries()) {
                        const image = new Image();
                        const drawing = icon.svg.replaceAll("stroke='black'", `stroke='${colours[k]}'`);
                        image.src = `data:image/svg+xml,${encodeURIComponent(drawing)}`;
                        await image.decode();
                        context.drawImage(image, icon.x * scale, 0, icon.size * scale, icon.size * scale);
                    }
                    return canvas.toDataURL("image/png");
                },
                { icons: plan.icons, colours: sheet.colours, scale: sheet.scale, cell: SHEET_CELL },
            );
            const png = Buffer.from(url.slice(url.indexOf(",") + 1), "base64");
            writeFileSync(`${dir}${sheet.file}`, withText(png, "drawn-from", sheet.digest));
        }
    } finally {
        await browser.close();
    }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await draw();
