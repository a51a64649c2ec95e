// Timings of the settings pages in Debian's Chromium, the full main page
// against the core on the simulated desktop: opening the settings search
// (which rebuilds its index from the markup), one keystroke's search and
// paint, and the page load until the Settings page is hydrated. Each figure is
// the median of its runs; the limits are 4 ms, 4 ms and 50 ms.
//
//   cmake --build build --target loopback_host
//   node bench/settings_pages.bench.mjs
import { chromium } from "playwright-core";

import { Core } from "../tests/pages/loopback-core.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const core = await Core.start();
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
const loads = [];
let open = [];
let key = [];
try {
    for (let run = 0; run < 11; run += 1) {
        const context = await browser.newContext({ viewport: { width: 1160, height: 860 } });
        const page = await context.newPage();
        await page.goto(core.url.href);
        await page.waitForFunction(() => performance.getEntriesByName("settings-hydrated").length > 0);
        loads.push(await page.evaluate(() => performance.getEntriesByName("settings-hydrated")[0].startTime));
        if (run === 0) {
            [open, key] = await page.evaluate(() => {
                const opens = [];
                const keys = [];
                const input = document.getElementById("settings-search-input");
                for (let i = 0; i < 41; i += 1) {
                    let t = performance.now();
                    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true, cancelable: true }));
                    void document.body.offsetHeight;
                    opens.push(performance.now() - t);
                    input.value = i % 2 === 0 ? "mic" : "sh";
                    t = performance.now();
                    input.dispatchEvent(new Event("input", { bubbles: true }));
                    void document.body.offsetHeight;
                    keys.push(performance.now() - t);
                    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
                }
                return [opens, keys];
            });
        }
        await context.close();
    }
} finally {
    await browser.close();
    await core.stop();
}
const rows = [
    ["palette open (index rebuild)", median(open), 4],
    ["one keystroke: search and paint", median(key), 4],
    ["load to hydrated", median(loads), 50],
];
let failed = false;
for (const [name, ms, limit] of rows) {
    const ok = ms < limit;
    failed ||= !ok;
    console.log(`${ok ? "ok  " : "SLOW"} ${name}: ${ms.toFixed(2)} ms (limit ${limit} ms)`);
}
process.exitCode = failed ? 1 : 0;
