// Timings of the notes pages in Debian's Chromium: the Preview's renderer on
// 160,000 unmatched "[" in lines just under the line limit (so each line is
// parsed) and on a 200,000-character dictated note in paragraphs, and one edit's commit in
// the notes window with 5,000 notes in the rail (the list repainted from
// memory). Each figure is the median of its runs; the goals are 20 ms, 20 ms
// and 16 ms.
//
//   tools/build_pages && node bench/notes_pages.bench.mjs
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const UI = fileURLToPath(new URL("../ui/", import.meta.url));
const ORIGIN = "http://zelmapp.localhost";
const TYPES = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".png": "image/png", ".woff2": "font/woff2" };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function serve(route) {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const path = normalize(decodeURIComponent(url.pathname).replace(/^\/+/, "") || "notes.html");
    if (path.startsWith("..")) return route.fulfill({ status: 404, body: "" });
    try {
        return route.fulfill({ status: 200, headers: { "content-type": TYPES[extname(path)] ?? "application/octet-stream" }, body: await readFile(join(UI, path)) });
    } catch {
        return route.fulfill({ status: 404, body: "" });
    }
}

// A bridge that lists many notes and answers every other command with null.
function stubBridge(count) {
    const notes = [];
    for (let i = 0; i < count; i += 1) {
        notes.push({ id: `n${i}.md`, title: `Note ${i}`, body: `Line one of note ${i}\nmore words here`, created_ms: 1, updated_ms: 1_700_000_000_000 - i * 60_000, pinned: false, delete_failed: false });
    }
    window.__ZELMAPP__ = {
        invoke: async (cmd) => (cmd === "get_notes" ? { notes, status: "ready" } : cmd === "get_app_state" ? { state: "idle", session_id: 1 } : null),
        listen: async () => () => undefined,
        openUrl: async () => undefined,
        window: { label: "notes", minimize: async () => {}, toggleMaximize: async () => {}, isMaximized: async () => false, close: async () => {}, startDragging: async () => {}, outerPosition: async () => ({ x: 0, y: 0 }), scaleFactor: async () => 1, onResized: async () => () => {}, onMoved: async () => () => {}, onCloseRequested: async () => () => {} },
        currentMonitor: async () => null,
    };
}

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
let brackets;
let dictated;
let commit;
try {
    const context = await browser.newContext({ viewport: { width: 900, height: 640 } });
    await context.route("**/*", serve);
    await context.addInitScript(stubBridge, 5000);
    const page = await context.newPage();
    await page.goto(`${ORIGIN}/notes.html`);
    // The rail holds all 5,000 and draws the first step of them.
    await page.waitForFunction(() => document.querySelectorAll(".zelmpad-item").length > 0);
    [brackets, dictated] = await page.evaluate(async () => {
        const { renderMarkdown } = await import("/dist/base/markdown-render.js");
        const line = "[".repeat(19_999);
        const bracketNote = Array.from({ length: 8 }, () => line).join("\n");
        // Dictated paragraphs, each a line of its own, so every line is parsed
        // (one 200,000-character line would only be escaped).
        const sentence = "So we agreed to ship on Friday, and then celebrate with the whole team. ";
        const paragraph = sentence.repeat(8).trimEnd() + "\n\n";
        const dictatedNote = paragraph.repeat(Math.ceil(200_000 / paragraph.length)).slice(0, 200_000);
        const time = (note) => {
            const runs = [];
            for (let i = 0; i < 11; i += 1) {
                const t = performance.now();
                renderMarkdown(note);
                runs.push(performance.now() - t);
            }
            return runs;
        };
        return [time(bracketNote), time(dictatedNote)];
    });
    commit = await page.evaluate(() => {
        const body = document.getElementById("zelmpad-body");
        body.focus();
        const runs = [];
        for (let i = 0; i < 21; i += 1) {
            body.value += "x";
            const t = performance.now();
            body.dispatchEvent(new Event("input", { bubbles: true }));
            void document.body.offsetHeight;
            runs.push(performance.now() - t);
        }
        return runs;
    });
    await context.close();
} finally {
    await browser.close();
}
const rows = [
    ["renderMarkdown: 160,000 unmatched [", median(brackets), 20],
    ["renderMarkdown: 200,000-character dictated note", median(dictated), 20],
    ["edit commit with 5,000 notes in the rail", median(commit), 16],
];
let failed = false;
for (const [name, ms, limit] of rows) {
    const ok = ms <= limit;
    failed ||= !ok;
    console.log(`${ok ? "ok  " : "SLOW"} ${name}: ${ms.toFixed(2)} ms (goal ${limit} ms)`);
}
process.exit(failed ? 1 : 0);
