// The title bar of the main, help and notes windows, written in one place:
// the pages carry it in their markup so that it is there at the first paint,
// and this script writes it into each of them from the one template below.
// tools/build_pages runs it; a page edited by hand is put back.
//
//   node tools/title_bars.mjs            writes the pages whose bar differs
//   node tools/title_bars.mjs --check    lists them and fails instead
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const UI = fileURLToPath(new URL("../ui/", import.meta.url));

/** Each window's page and what its bar says. */
export const TITLE_BARS = [
    { page: "index.html", title: "ZelmApp" },
    { page: "help.html", title: "ZelmApp Help" },
    {
        page: "notes.html",
        title: "ZelmPad",
        // The mark that goes back to the main window.
        home: "Open the ZelmApp window",
        close: "Close — the note stays; reopen from the tray",
    },
];

/** The bar's markup, indented by `indent`, without the indent of its first line. */
export function titleBar({ title, home, close = "Close" }, indent = "  ") {
    const lines = ['<header class="titlebar" data-drag-region>'];
    if (home !== undefined) {
        lines.push(
            `  <button id="titlebar-home" class="titlebar-home" type="button" aria-label="${home}" title="${home}">`,
            '    <img src="images/icon.png" alt="" width="20" height="20">',
            "  </button>",
        );
    }
    lines.push(
        `  <span class="titlebar-title" data-drag-region>${title}</span>`,
        '  <div class="titlebar-controls">',
        '    <button id="titlebar-minimize" class="titlebar-button" type="button" aria-label="Minimize" title="Minimize">',
        '      <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M0 5h10"/></svg>',
        "    </button>",
        '    <button id="titlebar-maximize" class="titlebar-button" type="button" aria-label="Maximize" title="Maximize">',
        '      <svg class="ico-max" viewBox="0 0 10 10" aria-hidden="true"><rect x="0.5" y="0.5" width="9" height="9"/></svg>',
        '      <svg class="ico-restore" viewBox="0 0 10 10" aria-hidden="true"><rect x="0.5" y="2.5" width="7" height="7"/><path d="M2.5 2.5v-2h7v7h-2"/></svg>',
        "    </button>",
        `    <button id="titlebar-close" class="titlebar-button titlebar-close" type="button" aria-label="Close" title="${close}">`,
        '      <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M0.5 0.5l9 9M9.5 0.5l-9 9"/></svg>',
        "    </button>",
        "  </div>",
        "</header>",
    );
    return lines.map((line, i) => (i === 0 ? line : indent + line)).join("\n");
}

const BAR = /^([ \t]*)<header class="titlebar"[\s\S]*?<\/header>/m;

/** The page's text with its bar written from the template; null when the page has no bar. */
export function withTitleBar(text, bar) {
    const found = BAR.exec(text);
    if (found === null) return null;
    const indent = found[1];
    return text.slice(0, found.index) + indent + titleBar(bar, indent) + text.slice(found.index + found[0].length);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const check = process.argv.includes("--check");
    const differ = [];
    for (const bar of TITLE_BARS) {
        const path = UI + bar.page;
        const text = readFileSync(path, "utf8");
        const made = withTitleBar(text, bar);
        if (made === null) {
            console.error(`title_bars: ui/${bar.page} has no <header class="titlebar">`);
            process.exit(1);
        }
        if (made === text) continue;
        differ.push(bar.page);
        if (!check) writeFileSync(path, made);
    }
    if (check && differ.length > 0) {
        console.error(`title_bars: the title bar of ${differ.map((p) => "ui/" + p).join(", ")} is not the template's`);
        process.exit(1);
    }
}
