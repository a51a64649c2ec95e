// What the main window's pages cost the browser while nothing happens and
// while a dictation listens, in Debian's Chromium against the real core
// (build/loopback_host), over a History of 30 dictations and 12 notes: on
// Home, ZelmPad, History and Settings, no animation runs once the page has
// come in, nothing restyles at rest, and while listening only the status
// dot's held values restyle, a few a second. Without composited layers each
// restyle is a whole drawing pass of the window's web process and ours.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/windows/rest-cost.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { launchChromium, openMain, startOnData } from "../loopback-core.mjs";

// How long each page is watched; the most restyles at rest in that time (a
// rare refresh, such as a clock's each minute, may land in it); and the most
// restyles a second the dot's pulse may cost while listening (three held
// values every 1.4 s).
const WATCH_MS = 2800;
const REST_RESTYLES = 1;
const LISTENING_RESTYLES_A_SECOND = 2.5;

let root;
let core;
let browser;

before(async () => {
    // The rows and notes are on disk before the core starts, which reads them then.
    ({ root, core } = await startOnData("zelmapp-rest-cost-", { onboarding_seen: true }, (at) => {
        seed(join(at, "in.qerv.zelmapp"));
        return {};
    }));
    browser = await launchChromium();
});

function seed(data) {
    mkdirSync(join(data, "notes"), { recursive: true });
    const now = Date.now();
    const rows = Array.from({ length: 30 }, (_, i) => ({
        type: "transcription",
        text: `Dictation number ${i}, about the garden and the budget.`,
        timestamp_ms: now - (30 - i) * 3_600_000,
    }));
    writeFileSync(join(data, "history.json"), JSON.stringify(rows));
    for (let i = 1; i <= 12; i += 1) writeFileSync(join(data, "notes", `note-${i}.md`), `# Note ${i}\n\nA few lines about the garden.\n`);
}

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function counts(cdp) {
    const { metrics } = await cdp.send("Performance.getMetrics");
    const of = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
    return { styles: of("RecalcStyleCount"), layouts: of("LayoutCount") };
}

/** Waits, up to 15 s, for a second in which nothing restyled: a page's
 *  showing and the answers it asked for are over, however busy the machine. */
async function settle(page, cdp) {
    let last = await counts(cdp);
    for (let waited = 0; waited < 15_000; waited += 1000) {
        await page.waitForTimeout(1000);
        const now = await counts(cdp);
        if (now.styles === last.styles) return;
        last = now;
    }
}

/** Restyles, layouts and the animations left running over `ms`. */
async function watch(page, cdp, ms) {
    const before = await counts(cdp);
    await page.waitForTimeout(ms);
    const after = await counts(cdp);
    const running = await page.evaluate(() =>
        document
            .getAnimations()
            .filter((a) => a.playState === "running")
            .map((a) => `${a.animationName ?? a.transitionProperty ?? "script"} on ${a.effect?.target?.id || a.effect?.target?.className || "?"}`),
    );
    return { styles: after.styles - before.styles, layouts: after.layouts - before.layouts, running };
}

const state = (name) => core.ask(`emit zelmapp://state ${JSON.stringify({ state: name })}`);

/** Resolves once the page has drawn a frame after what it has done so far: a change it has made is
 *  then laid out. On a busy machine that frame can come tens of milliseconds after the change,
 *  later than the debugger's answers. */
const drawn = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));

test("Home, ZelmPad, History and Settings restyle nothing at rest and only the status dot's few held values while listening", async () => {
    const { context, page, errors } = await openMain(browser, core, { viewport: { width: 1920, height: 1080 } });
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    for (const tab of ["home", "zelmpad", "history", "general"]) {
        await page.click(`.sidebar-link[data-target-tab="${tab}"]`);
        await page.waitForFunction((t) => document.querySelector(`#${t}-page`)?.classList.contains("active") ?? false, tab);
        if (tab === "history") await page.waitForSelector("#history-page .history-item");
        if (tab === "zelmpad") await page.waitForFunction(() => document.querySelector("#zelmpad-page")?.textContent.includes("Note 12"));
        await settle(page, cdp);
        const rest = await watch(page, cdp, WATCH_MS);
        assert.deepEqual(rest.running, [], `${tab} at rest runs animations`);
        assert.ok(rest.styles <= REST_RESTYLES, `${tab} at rest restyled ${rest.styles} times in ${WATCH_MS} ms`);
        assert.ok(rest.layouts <= REST_RESTYLES, `${tab} at rest laid out ${rest.layouts} times in ${WATCH_MS} ms`);

        assert.equal(await state("listening"), "emitted");
        await page.waitForFunction(() => document.getElementById("status-dot").dataset.state === "listening");
        // The status row's new text is laid out once, in the frame that shows the new state;
        // what is judged is the listening after it.
        await drawn(page);
        const listening = await watch(page, cdp, WATCH_MS);
        assert.equal(await state("idle"), "emitted");
        await page.waitForFunction(() => document.getElementById("status-dot").dataset.state === "idle");
        assert.deepEqual(listening.running, [], `${tab} while listening runs animations`);
        const most = Math.ceil((LISTENING_RESTYLES_A_SECOND * WATCH_MS) / 1000);
        assert.ok(listening.styles > 0, `${tab}: the dot did not pulse`);
        assert.ok(listening.styles <= most, `${tab} while listening restyled ${listening.styles} times in ${WATCH_MS} ms (at most ${most})`);
        assert.equal(listening.layouts, 0, `${tab} while listening laid out ${listening.layouts} times`);
    }
    assert.deepEqual(errors, []);
    await context.close();
});
