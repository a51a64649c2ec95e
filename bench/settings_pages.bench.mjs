// Timings of the settings pages in Debian's Chromium, the full main page
// against the core on the simulated desktop: opening the settings search
// (which rebuilds its index from the markup), one keystroke's search and
// paint, and the page load until the Settings page is hydrated, on a profile
// past the first-run tour. Each figure is the median of its runs; the limits
// are 4 ms, 4 ms and 50 ms. Beside each figure, the renderer main thread's
// CPU time (per run; for the load, from before the navigation to the mark
// seen), which a loaded machine inflates far less than the clock.
// Below the load, for scale and without limits: when the bundle was in and the
// first frame with content was drawn; the page's own share, from the start of
// its settings script to the mark; the same page reloaded in its context (its
// renderer already running); and two floors served from loopback and loaded
// in a fresh context like the page, each setting its mark from one inline
// script at the end of its body: a blank page, and the window's markup and
// styles with every script taken out, laid out before the mark. The loopback
// host writes its bridge into the page's head (no request of its own, its
// socket opening while the page parses) and carries the requests of one turn,
// and the answers ready together, as one message each, so the figure is the
// page's and not the harness's.
//
//   cmake --build build --target loopback_host
//   node bench/settings_pages.bench.mjs
import { readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import { startOnData } from "../tests/pages/loopback-core.mjs";

const median = (xs) => {
    const seen = xs.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b);
    return seen.length === 0 ? NaN : seen[Math.floor(seen.length / 2)];
};

const { root, core } = await startOnData("zelmapp-settings-bench-", { onboarding_seen: true });
// Headless Chromium's own omnibox pages would otherwise load beside the page under test.
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-features=WebUIOmniboxPopup"] });
const loads = [];
const loadCpu = [];
const reloads = [];
const floors = [];
const markupFloors = [];
const ownShare = [];
// Sub-figures of the load, for where its time goes: the bundle's last byte in,
// and the first contentful paint as the browser reports it (when the frame was
// presented, which may be after the mark).
const bundleIn = [];
const firstPaint = [];
const floorPage = '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>floor</title></head><body><script>performance.mark("floor")</script></body></html>';
const UI = fileURLToPath(new URL("../ui/", import.meta.url));
const markupPage = readFileSync(join(UI, "index.html"), "utf8")
    .replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, "")
    .replace("</body>", '<script>void document.body.offsetHeight; performance.mark("floor")</script></body>');
const TYPES = { ".css": "text/css", ".png": "image/png", ".woff2": "font/woff2", ".svg": "image/svg+xml" };
// The blank page at /, the markup at /markup, and beside it the styles, fonts
// and images the markup names.
const floorServer = createServer((request, response) => {
    const path = new URL(request.url, "http://floor").pathname;
    const file = normalize(decodeURIComponent(path)).replace(/^\/+/, "");
    let type = "text/html";
    let body = path === "/" ? floorPage : path === "/markup" ? markupPage : null;
    if (body === null && !file.startsWith("..") && TYPES[extname(file)] !== undefined) {
        try {
            body = readFileSync(join(UI, file));
            type = TYPES[extname(file)];
        } catch {
            body = null;
        }
    }
    response.writeHead(body === null ? 404 : 200, { "content-type": type, "cache-control": "no-store" });
    response.end(body ?? "");
});
await new Promise((resolve) => floorServer.listen(0, "127.0.0.1", resolve));
const floorUrl = `http://127.0.0.1:${floorServer.address().port}/`;
let open = [];
let key = [];
let cpu = { open: NaN, key: NaN };
try {
    for (let run = 0; run < 11; run += 1) {
        const context = await browser.newContext({ viewport: { width: 1160, height: 860 } });
        const page = await context.newPage();
        const cdp = await context.newCDPSession(page);
        await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
        const threadTime = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ThreadTime").value;
        const started = await threadTime();
        await page.goto(core.url.href);
        await page.waitForFunction(() => performance.getEntriesByName("settings-hydrated").length > 0);
        // Up to the first look after the mark: a few of the page's later tasks may be in it.
        loadCpu.push((await threadTime() - started) * 1000);
        loads.push(await page.evaluate(() => performance.getEntriesByName("settings-hydrated")[0].startTime));
        ownShare.push(await page.evaluate(() => performance.getEntriesByName("settings-hydrated")[0].startTime - performance.getEntriesByName("settings-start")[0].startTime));
        const parts = await page.evaluate(async () => ({
            bundle: performance.getEntriesByType("resource").find((e) => e.name.endsWith("/main-window.bundle.js"))?.responseEnd ?? NaN,
            // The frame may come after the mark: waited for, a little.
            paint: await new Promise((resolve) => {
                new PerformanceObserver((list) => {
                    const entry = list.getEntriesByName("first-contentful-paint")[0];
                    if (entry) resolve(entry.startTime);
                }).observe({ type: "paint", buffered: true });
                setTimeout(() => resolve(NaN), 2000);
            }),
        }));
        bundleIn.push(parts.bundle);
        firstPaint.push(parts.paint);
        if (run === 0) {
            const N = 41;
            const before = await threadTime();
            // Each figure waits for the microtasks the step queued, which run
            // before the frame in the real window too.
            open = await page.evaluate(async (N) => {
                const opens = [];
                const input = document.getElementById("settings-search-input");
                for (let i = 0; i < N; i += 1) {
                    const t = performance.now();
                    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true, cancelable: true }));
                    await null;
                    void document.body.offsetHeight;
                    opens.push(performance.now() - t);
                    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
                    await null;
                    void document.body.offsetHeight;
                }
                return opens;
            }, N);
            const between = await threadTime();
            key = await page.evaluate(async (N) => {
                const keys = [];
                const input = document.getElementById("settings-search-input");
                document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true, cancelable: true }));
                for (let i = 0; i < N; i += 1) {
                    input.value = i % 2 === 0 ? "mic" : "sh";
                    const t = performance.now();
                    input.dispatchEvent(new Event("input", { bubbles: true }));
                    await null;
                    void document.body.offsetHeight;
                    keys.push(performance.now() - t);
                }
                input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
                return keys;
            }, N);
            const end = await threadTime();
            // The open's figure includes its closing; both include the evaluation's own small overhead.
            cpu = { open: ((between - before) * 1000) / N, key: ((end - between) * 1000) / N };
        }
        await page.reload();
        await page.waitForFunction(() => performance.getEntriesByName("settings-hydrated").length > 0);
        reloads.push(await page.evaluate(() => performance.getEntriesByName("settings-hydrated")[0].startTime));
        await context.close();

        const blank = await browser.newContext({ viewport: { width: 1160, height: 860 } });
        const blankPage = await blank.newPage();
        await blankPage.goto(floorUrl);
        await blankPage.waitForFunction(() => performance.getEntriesByName("floor").length > 0);
        floors.push(await blankPage.evaluate(() => performance.getEntriesByName("floor")[0].startTime));
        await blank.close();

        const markup = await browser.newContext({ viewport: { width: 1160, height: 860 } });
        const markupTab = await markup.newPage();
        await markupTab.goto(floorUrl + "markup");
        await markupTab.waitForFunction(() => performance.getEntriesByName("floor").length > 0);
        markupFloors.push(await markupTab.evaluate(() => performance.getEntriesByName("floor")[0].startTime));
        await markup.close();
    }
} finally {
    floorServer.close();
    await browser.close();
    await core.stop();
    rmSync(root, { recursive: true, force: true });
}
const rows = [
    ["palette open (index rebuild)", median(open), 4, cpu.open],
    ["one keystroke: search and paint", median(key), 4, cpu.key],
    ["load to hydrated", median(loads), 50, median(loadCpu)],
];
let failed = false;
for (const [name, ms, limit, thread] of rows) {
    const ok = ms < limit;
    failed ||= !ok;
    const cpuNote = Number.isNaN(thread) ? "" : `, main-thread CPU ${thread.toFixed(2)} ms`;
    console.log(`${ok ? "ok  " : "SLOW"} ${name}: ${ms.toFixed(2)} ms (limit ${limit} ms)${cpuNote}`);
}
console.log(`     of the load: the bundle in at ${median(bundleIn).toFixed(2)} ms, the first contentful paint at ${median(firstPaint).toFixed(2)} ms`);
console.log(`     of the load, the page's own share: from its settings script's start to hydrated, ${median(ownShare).toFixed(2)} ms`);
console.log(`     load to hydrated, the same page reloaded: ${median(reloads).toFixed(2)} ms`);
console.log(`     floor, a blank page with one inline script in a fresh context: ${median(floors).toFixed(2)} ms`);
console.log(`     floor, the window's markup and styles with no script, laid out, in a fresh context: ${median(markupFloors).toFixed(2)} ms`);
process.exitCode = failed ? 1 : 0;
