// The Dictionary and Snippets pages hydrating 1,000 rules and 300 snippets in
// Debian's Chromium against the core on the simulated desktop: from the start
// of hydration to the lists unlocked, median of 11 loads; the limit is 100 ms.
// Beside it, the part after the stored lists arrived (painting them, and the
// built-in lists' answer): the rest is the wait for the core's answers behind
// the other pages' start-up requests.
//
//   cmake --build build --target loopback_host
//   node bench/cleanup_pages.bench.mjs
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { Core } from "../tests/pages/loopback-core.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const LIMIT_MS = 100;

const root = mkdtempSync(join(tmpdir(), "zelmapp-cleanup-bench-"));
const data = join(root, "in.qerv.zelmapp");
mkdirSync(data, { recursive: true });
const dictionary = Array.from({ length: 1000 }, (_, i) => ({ from: `heard ${i}, variant ${i}`, to: `Written ${i}` }));
const snippets = Array.from({ length: 300 }, (_, i) => ({ trigger: `snippet ${i}; alt ${i}; third ${i}; fourth ${i}`, expansion: `Line one of ${i}\n`.repeat(8) }));
writeFileSync(join(data, "settings.json"), JSON.stringify({ onboarding_seen: true, transforms: { dictionary, snippets } }));

const core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
// Headless Chromium's own omnibox pages would otherwise load beside the page under test.
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-features=WebUIOmniboxPopup"] });
const runs = [];
const afterRead = [];
try {
    for (let run = 0; run < 11; run += 1) {
        const context = await browser.newContext({ viewport: { width: 1160, height: 860 } });
        const page = await context.newPage();
        await page.goto(core.url.href);
        await page.waitForFunction(() => performance.getEntriesByName("transforms-hydrated").length > 0, null, { timeout: 30000 });
        const [ms, painted, rows, cards] = await page.evaluate(() => [
            performance.getEntriesByName("transforms-hydrated")[0].startTime - performance.getEntriesByName("transforms-hydrating")[0].startTime,
            performance.getEntriesByName("transforms-hydrated")[0].startTime - performance.getEntriesByName("transforms-read")[0].startTime,
            document.querySelectorAll(".dict-row").length,
            document.querySelectorAll(".snippet-card").length,
        ]);
        if (rows !== 1000 || cards !== 300) throw new Error(`painted ${rows} rows and ${cards} cards`);
        runs.push(ms);
        afterRead.push(painted);
        await context.close();
    }
} finally {
    await browser.close();
    await core.stop();
    rmSync(root, { recursive: true, force: true });
}
const m = median(runs);
console.log(`cleanup pages: hydration to unlocked, median ${m.toFixed(1)} ms over ${runs.length} loads (limit ${LIMIT_MS} ms); ` +
    `after the stored lists arrived, median ${median(afterRead).toFixed(1)} ms`);
if (m >= LIMIT_MS) process.exit(1);
