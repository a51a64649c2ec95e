// What a frame of the pill's meter costs the browser, in Debian's Chromium
// against the real core through the loopback page host: a reading of the
// microphone moves the bars by a transform, so it lays nothing out, and it
// restyles the bars alone.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/pill/motion-cost.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { Core, launchChromium } from "../../loopback-core.mjs";

let core;
let browser;

before(async () => {
    core = await Core.start();
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    await core?.stop();
});

const twoFrames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

test("the pill's meter readings lay nothing out and restyle only the bars", async () => {
    const context = await browser.newContext({ viewport: { width: 620, height: 252 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const url = new URL(core.url);
    url.pathname = "/overlay.html";
    url.searchParams.set("window", "overlay");
    await page.goto(url.href);
    await page.waitForSelector("#pill[data-face]", { state: "attached" });
    const keys = { status: "registered", keys: ["Ctrl", "Shift", "U"] };
    // An open microphone: the rim breathes as well, which must lay nothing out either.
    const face = { face: "session", session_id: 700, phase: "listening", cutoff: "explicit-stop", shortcut: keys, issue: null, fallback: null, queued: false };
    const snapshot = { revision: 300000, presence: "pinned", keycaps: "shown", silence: "stops-on-silence", face };
    assert.equal(await core.ask(`emit zelmapp://pill ${JSON.stringify(snapshot)}`), "emitted");
    await page.waitForFunction(() => document.getElementById("pill").dataset.phase === "listening");
    await page.waitForTimeout(600); // past the arrival
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const counts = async () => {
        const { metrics } = await cdp.send("Performance.getMetrics");
        const of = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
        return { layouts: of("LayoutCount"), styles: of("RecalcStyleCount") };
    };
    const drawn = () => page.evaluate(() => Array.from(document.querySelectorAll("#waveform .bar"), (b) => b.style.getPropertyValue("--bar")));
    const before = await counts();
    const readings = 40;
    const seen = new Set();
    for (let i = 0; i < readings; i += 1) {
        const level = 0.1 + 0.8 * Math.abs(Math.sin(i * 0.7));
        await core.ask(`emit zelmapp://vad {"speech":true,"session_id":700,"level":${level.toFixed(3)}}`);
        await twoFrames(page);
        seen.add((await drawn()).join(" "));
    }
    const spent = await counts();
    assert.ok(seen.size >= readings / 2, `the bars hardly moved: ${seen.size} drawings`);
    assert.equal(spent.layouts - before.layouts, 0, `${spent.layouts - before.layouts} layouts over ${readings} readings`);
    // Each reading restyles once (the bars and their halves); the rim's breathing and the
    // frames between readings restyle no more than a few times a reading.
    assert.ok(spent.styles - before.styles <= readings * 3, `${spent.styles - before.styles} style passes over ${readings} readings`);
    // The bars' halves stand where their height says: the third bar's top half is moved down by
    // the part of its half the height leaves out.
    const third = await page.evaluate(() => {
        const bar = document.querySelector("#waveform .bar:nth-child(3)");
        const top = bar.firstElementChild.getBoundingClientRect();
        const meter = bar.parentElement.getBoundingClientRect();
        return { height: parseFloat(bar.style.getPropertyValue("--bar")), transform: getComputedStyle(bar.firstElementChild, "::before").transform, half: top.height, meter: meter.height };
    });
    assert.equal(third.half, third.meter / 2);
    const moved = Number(third.transform.match(/matrix\(([^)]+)\)/)[1].split(",")[5]);
    assert.ok(Math.abs(moved - (third.half * (100 - third.height)) / 100) < 0.01, JSON.stringify(third));
    assert.deepEqual(errors, []);
    await context.close();
});
