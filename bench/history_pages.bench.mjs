// Timings of the History page in Debian's Chromium against the core on the
// simulated desktop, over a 20,000-row History with a recording on most rows
// (tools/make_history_fixture): the first paint from loadHistory (with
// get_history's share of it and the reply sizes), one scroll extension of 200
// rows, and one search repaint after the debounce. Each figure is the median
// of its runs; the limits are 1000 ms, 50 ms and 150 ms; then entering select
// mode (150 ms) and "Select all" with the bar's repaint (50 ms). All of it
// on the page the window really runs, its bundled script.
//
//   cmake --build build --target loopback_host make_history_fixture
//   node bench/history_pages.bench.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { Core, exposeRunningHistoryPage, REPO } from "../tests/pages/loopback-core.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const FIXTURE = process.env.ZELMAPP_HISTORY_FIXTURE ?? `${REPO}build/make_history_fixture`;

const root = mkdtempSync(join(tmpdir(), "zelmapp-history-bench-"));
console.log(execFileSync(FIXTURE, [root, "20000", "100"], { encoding: "utf8" }).trim());
const core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
let figures;
try {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 } });
    const page = await context.newPage();
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await page.click('.sidebar-link[data-target-tab="history"]');
    await page.waitForFunction(() => document.querySelectorAll("#history-list .history-item").length > 0, null, { timeout: 60000 });
    await exposeRunningHistoryPage(page);
    figures = await page.evaluate(async () => {
        const history = window.__historyPage;
        const bridge = window.__ZELMAPP__;
        const ipc = { ms: [], bytes: {} };
        for (let i = 0; i < 3; i += 1) {
            for (const cmd of ["get_history", "get_history_recordings", "get_history_heard"]) {
                const t = performance.now();
                const reply = await bridge.invoke(cmd);
                if (cmd === "get_history") ipc.ms.push(performance.now() - t);
                ipc.bytes[cmd] = JSON.stringify(reply ?? null).length;
            }
        }
        const list = document.getElementById("history-list");
        const loads = [];
        for (let i = 0; i < 7; i += 1) {
            const t = performance.now();
            await history.loadHistory();
            void list.offsetHeight;
            loads.push(performance.now() - t);
        }
        const drawnFirst = list.querySelectorAll(".history-item").length;
        const extends_ = [];
        for (let i = 0; i < 15; i += 1) {
            const t = performance.now();
            history.historyRowBudget += 200;
            history.extendHistoryWindow(history.historyRowBudget);
            void list.offsetHeight;
            extends_.push(performance.now() - t);
        }
        const drawnAfter = list.querySelectorAll(".history-item").length;
        const search = document.getElementById("history-search");
        const searches = [];
        for (const q of ["dentist", "numbers", "café", "zzz", "Thursday", "good", "draft"]) {
            search.value = q;
            const t = performance.now();
            history.paintHistory(false);
            void list.offsetHeight;
            searches.push(performance.now() - t);
        }
        search.value = "";
        history.paintHistory(false);
        // Select mode as the user enters and leaves it: the window's own buttons.
        const select = {
            enter: () => document.getElementById("history-select").click(),
            leave: () => document.getElementById("history-select-done").click(),
        };
        const enters = [];
        const selectAlls = [];
        for (let i = 0; i < 7; i += 1) {
            const t = performance.now();
            select.enter();
            void list.offsetHeight;
            enters.push(performance.now() - t);
            for (let k = 0; k < 2; k += 1) {
                const s = performance.now();
                document.getElementById("history-select-all").click();
                void list.offsetHeight;
                if (k === 0) selectAlls.push(performance.now() - s);
            }
            select.leave();
        }
        return { loads, shares: ipc.ms, extends_, searches, enters, selectAlls, drawnFirst, drawnAfter, bytes: ipc.bytes };
    });
    await context.close();
} finally {
    await browser.close();
    await core.stop();
    rmSync(root, { recursive: true, force: true });
}
const rows = [
    ["first paint from loadHistory", median(figures.loads), 1000],
    ["one scroll extension of 200 rows", median(figures.extends_), 50],
    ["one search repaint", median(figures.searches), 150],
    ["entering select mode", median(figures.enters), 150],
    ["Select all with the bar's repaint", median(figures.selectAlls), 50],
];
console.log(`get_history alone (asked by itself): ${median(figures.shares).toFixed(1)} ms`);
console.log(`reply sizes (JSON characters): ${JSON.stringify(figures.bytes)}`);
console.log(`rows drawn: ${figures.drawnFirst} at first, ${figures.drawnAfter} after 15 extensions`);
let failed = false;
for (const [name, ms, limit] of rows) {
    const ok = ms < limit;
    if (!ok) failed = true;
    console.log(`${ok ? "ok  " : "SLOW"} ${name}: ${ms.toFixed(1)} ms (limit ${limit} ms)`);
}
process.exit(failed ? 1 : 0);
