// Timings of the prompt pages in Debian's Chromium, against the core on the
// simulated desktop with 50 prompts of the user's own (54 with the
// built-ins): a "Choose prompt" press until the default's item has the focus
// (the library read through the core included), and one repaint of the
// Prompts card with its layout. Each figure is the median of its runs; the
// limits are 5 ms and 8 ms.
//
//   cmake --build build --target loopback_host
//   node bench/prompts_pages.bench.mjs
import { rmSync } from "node:fs";
import { chromium } from "playwright-core";

import { startOnData } from "../tests/pages/loopback-core.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const custom = Array.from({ length: 50 }, (_, i) => ({
    id: `p-bench-${i}`,
    name: `Prompt number ${i + 1}`,
    body: `Instructions for prompt ${i + 1}, a few lines long.\n\nKeep my words.\n{{note}}`,
}));
const { root, core } = await startOnData("zelmapp-prompts-bench-", { onboarding_seen: true, prompts: { custom, default_id: "p-bench-25" } });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
let press = [];
let repaint = [];
let shares = {};
try {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 } });
    const page = await context.newPage();
    await page.goto(core.url.href);
    await page.waitForFunction(() => "__ZELMAPP__" in window);
    await page.click('.sidebar-link[data-target-tab="ai"]');
    await page.waitForFunction(() => document.querySelectorAll("#prompts-list .prompt-row").length === 54);
    [press, repaint, shares] = await page.evaluate(async () => {
        const { openPromptChooser, openPromptMenu, closePromptMenu } = await import("/dist/prompt-menu.js");
        const { setupPromptsCard } = await import("/dist/prompts-ui.js");
        const anchor = document.getElementById("prompts-add");
        const presses = [];
        for (let i = 0; i < 41; i += 1) {
            const t = performance.now();
            await openPromptChooser(anchor, { onPick: () => undefined, onManage: () => undefined, onUnavailable: () => undefined });
            void document.body.offsetHeight;
            if (!document.activeElement.classList.contains("is-default")) throw new Error("the default's item has no focus");
            presses.push(performance.now() - t);
            closePromptMenu();
        }
        const card = setupPromptsCard();
        await card.ready;
        const paints = [];
        for (let i = 0; i < 41; i += 1) {
            const t = performance.now();
            card.paint();
            void document.body.offsetHeight;
            paints.push(performance.now() - t);
        }
        // The press's two shares: the library read through the page host (with
        // the round trip of a command that does no work beside it), and the
        // chooser drawn from a library already read.
        const bridge = window.__ZELMAPP__;
        const read = [];
        const trip = [];
        const draw = [];
        for (let i = 0; i < 41; i += 1) {
            let t = performance.now();
            const library = await bridge.invoke("get_prompts");
            read.push(performance.now() - t);
            t = performance.now();
            await bridge.invoke("get_app_version");
            trip.push(performance.now() - t);
            t = performance.now();
            openPromptMenu(anchor, library, () => undefined, () => undefined);
            draw.push(performance.now() - t);
            closePromptMenu();
        }
        return [presses, paints, { read, trip, draw }];
    });
    await context.close();
} finally {
    await browser.close();
    await core.stop();
    rmSync(root, { recursive: true, force: true });
}
console.log(`press shares: library read ${median(shares.read).toFixed(2)} ms (a command doing nothing: ${median(shares.trip).toFixed(2)} ms), chooser drawn ${median(shares.draw).toFixed(2)} ms`);
const rows = [
    ["Choose prompt press to the focused default (54 prompts)", median(press), 5],
    ["Prompts card repaint (54 prompts)", median(repaint), 8],
];
let failed = false;
for (const [name, ms, limit] of rows) {
    const ok = ms < limit;
    if (!ok) failed = true;
    console.log(`${ok ? "ok  " : "SLOW"} ${name}: ${ms.toFixed(2)} ms (limit ${limit} ms)`);
}
process.exit(failed ? 1 : 0);
