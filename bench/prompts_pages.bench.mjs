// Timings of the prompt pages in Debian's Chromium, against the core on the
// simulated desktop with 50 prompts of the user's own (54 with the
// built-ins): a "Choose prompt" press until the default's item has the focus
// (the library read through the core included), and one repaint of the
// Prompts card with its layout. Each figure is the median of its runs; the
// limits are 5 ms and 8 ms. Beside them, the CPU time per run of the
// renderer's main thread and of the core's process, which a loaded machine
// inflates far less than the clock; and, without a limit, a press whose
// library changed since the press before (a prompt renamed in between), which
// has to redraw that prompt's item.
//
//   cmake --build build --target loopback_host
//   node bench/prompts_pages.bench.mjs
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { chromium } from "playwright-core";

import { startOnData } from "../tests/pages/loopback-core.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const N = 41;

const custom = Array.from({ length: 50 }, (_, i) => ({
    id: `p-bench-${i}`,
    name: `Prompt number ${i + 1}`,
    body: `Instructions for prompt ${i + 1}, a few lines long.\n\nKeep my words.\n{{note}}`,
}));
const { root, core } = await startOnData("zelmapp-prompts-bench-", { onboarding_seen: true, prompts: { custom, default_id: "p-bench-25" } });

/** The core's CPU time so far in ms, all its threads (Linux's scheduler statistics). */
function coreCpu() {
    const tasks = `/proc/${core.child.pid}/task`;
    let ns = 0;
    for (const t of readdirSync(tasks)) {
        try {
            ns += Number(readFileSync(`${tasks}/${t}/schedstat`, "utf8").split(" ")[0]);
        } catch {
            // A thread that ended in between.
        }
    }
    return ns / 1e6;
}

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
let press = [];
let changed = [];
let repaint = [];
let shares = {};
const cpu = {};
try {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 } });
    const page = await context.newPage();
    await page.goto(core.url.href);
    await page.waitForFunction(() => "__ZELMAPP__" in window);
    await page.click('.sidebar-link[data-target-tab="ai"]');
    await page.waitForFunction(() => document.querySelectorAll("#prompts-list .prompt-row").length === 54);
    await page.evaluate(async () => {
        window.__bench = { menu: await import("/dist/widgets/prompt-menu.js"), card: await import("/dist/features/prompts/card.js") };
    });
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
    const threadTime = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ThreadTime").value * 1000;
    /** Runs `step` in the page and adds its renderer and core CPU per run to `cpu[name]`. */
    const measured = async (name, step, arg) => {
        const [thread, own] = [await threadTime(), coreCpu()];
        const out = await page.evaluate(step, arg);
        cpu[name] = { renderer: ((await threadTime()) - thread) / N, core: (coreCpu() - own) / N };
        return out;
    };

    // The figures include the closing of the chooser and the evaluation's own small overhead.
    press = await measured(
        "press",
        async (N) => {
            const { openPromptChooser, closePromptMenu } = window.__bench.menu;
            const anchor = document.getElementById("prompts-add");
            const presses = [];
            for (let i = 0; i < N; i += 1) {
                const t = performance.now();
                await openPromptChooser(anchor, { onPick: () => undefined, onManage: () => undefined, onUnavailable: () => undefined });
                void document.body.offsetHeight;
                if (!document.activeElement.classList.contains("is-default")) throw new Error("the default's item has no focus");
                presses.push(performance.now() - t);
                closePromptMenu();
            }
            return presses;
        },
        N,
    );
    repaint = await measured(
        "repaint",
        async (N) => {
            const card = window.__bench.card.setupPromptsCard();
            await card.ready;
            const paints = [];
            for (let i = 0; i < N; i += 1) {
                const t = performance.now();
                card.paint();
                void document.body.offsetHeight;
                paints.push(performance.now() - t);
            }
            return paints;
        },
        N,
    );
    // Between these presses one prompt's name changes each time, outside the figure.
    changed = await page.evaluate(async (N) => {
        const { openPromptChooser, closePromptMenu } = window.__bench.menu;
        const bridge = window.__ZELMAPP__;
        const anchor = document.getElementById("prompts-add");
        const presses = [];
        const library = await bridge.invoke("get_prompts");
        const own = library.prompts.filter((p) => !p.builtin).map(({ id, name, body }) => ({ id, name, body }));
        for (let i = 0; i < N; i += 1) {
            own[i % own.length].name = `Renamed prompt ${i}`;
            await bridge.invoke("set_prompts", { custom: own, defaultId: library.default_id });
            const t = performance.now();
            await openPromptChooser(anchor, { onPick: () => undefined, onManage: () => undefined, onUnavailable: () => undefined });
            void document.body.offsetHeight;
            presses.push(performance.now() - t);
            const name = `Renamed prompt ${i}`;
            const drawn = [...document.querySelectorAll(".prompt-menu-item")].map((b) => b.textContent);
            if (!drawn.includes(name) && !drawn.includes(`${name} (default)`)) throw new Error("the chooser shows a name from before the change");
            closePromptMenu();
        }
        return presses;
    }, N);
    // The press's two shares: the library read through the page host (with
    // the round trip of a command that does no work beside it), and the
    // chooser drawn from a library already read.
    shares = await page.evaluate(async (N) => {
        const { openPromptMenu, closePromptMenu } = window.__bench.menu;
        const anchor = document.getElementById("prompts-add");
        const bridge = window.__ZELMAPP__;
        const read = [];
        const trip = [];
        const draw = [];
        for (let i = 0; i < N; i += 1) {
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
        return { read, trip, draw };
    }, N);
    await context.close();
} finally {
    await browser.close();
    await core.stop();
    rmSync(root, { recursive: true, force: true });
}
console.log(`press shares: library read ${median(shares.read).toFixed(2)} ms (a command doing nothing: ${median(shares.trip).toFixed(2)} ms), chooser drawn ${median(shares.draw).toFixed(2)} ms`);
console.log(`press after a change to the library: ${median(changed).toFixed(2)} ms`);
const rows = [
    ["Choose prompt press to the focused default (54 prompts)", median(press), 5, cpu.press],
    ["Prompts card repaint (54 prompts)", median(repaint), 8, cpu.repaint],
];
let failed = false;
for (const [name, ms, limit, used] of rows) {
    const ok = ms < limit;
    if (!ok) failed = true;
    console.log(`${ok ? "ok  " : "SLOW"} ${name}: ${ms.toFixed(2)} ms (limit ${limit} ms), CPU renderer ${used.renderer.toFixed(2)} ms, core ${used.core.toFixed(2)} ms`);
}
process.exit(failed ? 1 : 0);
