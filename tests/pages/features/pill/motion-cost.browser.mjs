// What a frame of the pill's meter costs the browser, in Debian's Chromium
// against the real core through the loopback page host: a reading of the
// microphone moves the bars by a transform, so it lays nothing out, and it
// restyles the five bars alone.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/pill/motion-cost.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { Core, launchChromium } from "../../loopback-core.mjs";
import { METER_DRAW_GAP_MS } from "../../../../ui/dist/features/pill/overlay.js";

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

/** The pill's page in a window of its size, once its capsule is laid out; the page's errors are kept. */
async function openPill() {
    const context = await browser.newContext({ viewport: { width: 620, height: 252 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const url = new URL(core.url);
    url.pathname = "/overlay.html";
    url.searchParams.set("window", "overlay");
    await page.goto(url.href);
    await page.waitForSelector("#pill[data-face]", { state: "attached" });
    return { context, page, errors };
}

test("the pill's meter readings lay nothing out and restyle only the bars", async () => {
    const { context, page, errors } = await openPill();
    const keys = { status: "registered", keys: ["Ctrl", "Shift", "U"] };
    // An open microphone: the rim breathes as well, which must lay nothing out either.
    const face = { face: "session", session_id: 700, phase: "listening", cutoff: "explicit-stop", shortcut: keys, issue: null, fallback: null, queued: false };
    const snapshot = { revision: 300000, presence: "pinned", keycaps: "shown", silence: "stops-on-silence", face };
    assert.equal(await core.ask(`emit zelmapp://pill ${JSON.stringify(snapshot)}`), "emitted");
    await page.waitForFunction(() => document.getElementById("pill").dataset.phase === "listening");
    // Past the arrival, not past a time: the new session's face sets it going as it is painted,
    // and its end is drawn in the frames after it (the capsule whole again, its outline and hit
    // boxes read anew), which a busy machine draws late.
    await page.waitForFunction(
        () =>
            !document.getElementById("pill").hasAttribute("data-arriving") &&
            document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity),
    );
    // Past the page's own start as well: the sides it unfolds to are measured
    // and its fonts are in. A font that comes in late lays its text out again,
    // which is the page starting, not a reading.
    await page.waitForSelector("#pill-stack[data-grow][data-caption]", { state: "attached" });
    await page.evaluate(() => document.fonts.ready.then(() => document.fonts.status));
    await twoFrames(page);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const counts = async () => {
        const { metrics } = await cdp.send("Performance.getMetrics");
        const of = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
        return { layouts: of("LayoutCount"), styles: of("RecalcStyleCount") };
    };
    const drawn = () => page.evaluate(() => Array.from(document.querySelectorAll("#waveform .bar"), (b) => b.style.getPropertyValue("--bar")));
    const before = await counts();
    // The browser's own record of each style pass: how many elements it restyled.
    // With the reasons for each restyle, and the script that caused it.
    await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline.invalidationTracking"] });
    const readings = 40;
    const seen = new Set();
    for (let i = 0; i < readings; i += 1) {
        const level = 0.1 + 0.8 * Math.abs(Math.sin(i * 0.7));
        await core.ask(`emit zelmapp://vad {"speech":true,"session_id":700,"level":${level.toFixed(3)}}`);
        await twoFrames(page);
        // The bars are drawn at most about ten times a second: each reading here comes late enough to be drawn.
        await page.waitForTimeout(METER_DRAW_GAP_MS);
        seen.add((await drawn()).join(" "));
    }
    const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
    const spent = await counts();
    assert.ok(seen.size >= readings / 2, `the bars hardly moved: ${seen.size} drawings`);
    assert.equal(spent.layouts - before.layouts, 0, `${spent.layouts - before.layouts} layouts over ${readings} readings`);
    // Each reading restyles once (the bars); the rim's breathing and the
    // frames between readings restyle no more than a few times a reading.
    assert.ok(spent.styles - before.styles <= readings * 3, `${spent.styles - before.styles} style passes over ${readings} readings`);
    // What the page's script marked for restyling is the bars' and the rim's
    // inline style, nothing else.
    const events = (trace.traceEvents ?? trace).slice().sort((a, b) => a.ts - b.ts);
    const invalidations = events.filter((e) => e.name.endsWith("InvalidationTracking") && e.name !== "LayoutInvalidationTracking");
    const byPage = (e) => (e.args?.data?.stackTrace ?? []).some((frame) => String(frame.url).startsWith(new URL(core.url).origin));
    const drawnByReading = (e) =>
        /^(SPAN class='bar'|DIV class='rim')$/.test(e.args?.data?.nodeName ?? "") && e.args?.data?.reason === "Inline CSS style declaration was mutated";
    const strays = invalidations.filter((e) => byPage(e) && !drawnByReading(e));
    const named = (e) => `${e.args?.data?.nodeName}: ${e.args?.data?.reason ?? e.name} (${e.args?.data?.stackTrace?.[0]?.functionName || "?"})`;
    assert.deepEqual([...new Set(strays.map(named))], [], "the page restyled more than the bars and the rim");
    // No pass restyles more than the five bars and the rim with its bright
    // ring: a bar drawn by boxes inside it, or a reading that touched
    // anything else of the capsule, would restyle more. A pass after the
    // browser's own invalidation, which no script of the page asked for (a
    // cache it let go, say), restyles whatever the browser chose, and is
    // left out, named.
    const passes = events.filter((e) => e.name === "UpdateLayoutTree" && e.ph === "X");
    let since = -Infinity;
    const counted = [];
    const browsers = [];
    const wide = [];
    for (const pass of passes) {
        const marked = invalidations.filter((e) => e.ts > since && e.ts <= pass.ts + pass.dur);
        since = pass.ts + pass.dur;
        const own = marked.filter((e) => !byPage(e));
        if (own.length > 0) {
            browsers.push(...own.map(named));
            continue;
        }
        const count = pass.args?.elementCount ?? 0;
        counted.push(count);
        if (count > 7) wide.push(`${count} after [${[...new Set(marked.map(named))].join("; ")}]`);
    }
    const theirs = [...new Set(browsers)].join("; ");
    assert.ok(counted.length >= readings / 2, `${counted.length} style passes counted over ${readings} readings (the browser's own: ${theirs})`);
    assert.deepEqual(wide, [], `elements restyled per pass: ${counted.join(" ")}`);
    // A bar is drawn where its height says: centred in the meter, as tall as
    // its share of it, by a scale of its own box alone.
    const third = await page.evaluate(() => {
        const bar = document.querySelector("#waveform .bar:nth-child(3)");
        const box = bar.getBoundingClientRect();
        const meter = bar.parentElement.getBoundingClientRect();
        return {
            height: parseFloat(bar.style.getPropertyValue("--bar")),
            transform: getComputedStyle(bar).transform,
            drawn: { top: box.top - meter.top, height: box.height },
            laidOut: bar.offsetHeight,
            meter: meter.height,
        };
    });
    assert.equal(third.laidOut, third.meter);
    const scale = Number(third.transform.match(/matrix\(([^)]+)\)/)[1].split(",")[3]);
    assert.ok(Math.abs(scale - third.height / 100) < 0.001, JSON.stringify(third));
    assert.ok(Math.abs(third.drawn.height - (third.meter * third.height) / 100) < 0.05, JSON.stringify(third));
    assert.ok(Math.abs(third.drawn.top - (third.meter - third.drawn.height) / 2) < 0.05, JSON.stringify(third));
    assert.deepEqual(errors, []);
    await context.close();
});

test("the breathing rim's rings are borders that lie where the inset shadows they stand for would", async () => {
    const { context, page, errors } = await openPill();
    const face = { face: "session", session_id: 701, phase: "listening", cutoff: "explicit-stop", shortcut: null, issue: null, fallback: null, queued: false };
    assert.equal(await core.ask(`emit zelmapp://pill ${JSON.stringify({ revision: 300100, presence: "pinned", keycaps: "shown", silence: "stops-on-silence", face })}`), "emitted");
    await page.waitForFunction(() => document.getElementById("pill").dataset.mic === "stays-open");
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
    // Each step of the breath draws the capsule under the ring again: a ring
    // drawn as an inset shadow costs a clip and a fill each time.
    const rings = await page.evaluate(() => {
        const rim = document.querySelector("#pill > .rim");
        const bright = getComputedStyle(rim, "::after");
        const dim = getComputedStyle(rim);
        return [dim.boxShadow, dim.borderTopWidth, bright.boxShadow, bright.borderTopWidth, bright.opacity];
    });
    // And the breath fades the bright ring's colour, not the ring: a ring
    // below full opacity is drawn apart and laid over the capsule at each step.
    assert.deepEqual(rings, ["none", "1px", "none", "2px", "1"]);
    // Held still halfway through a breath, the rim looks as its rings drawn
    // by inset shadows over the capsule's edge do, the bright one faded by
    // its opacity: only the edges' smoothing may differ. The page's own
    // breath is stopped first: its timers are set going no more, and the
    // last one has fired.
    await page.evaluate(() => {
        window.setTimeout = () => 0;
    });
    await page.waitForTimeout(400);
    const shot = async () => {
        await page.evaluate(() => {
            document.body.style.background = "#f4f1ea";
            document.querySelector("#pill > .rim").style.setProperty("--breath", "0.5");
        });
        await twoFrames(page);
        const box = await page.evaluate(() => {
            const r = document.getElementById("pill").getBoundingClientRect();
            return { x: r.x - 2, y: r.y - 2, width: r.width + 4, height: r.height + 4 };
        });
        return { box, png: await page.screenshot({ clip: box }) };
    };
    const drawn = await shot();
    await page.addStyleTag({
        content: `#pill[data-mic="stays-open"] > .rim { border: 0; box-shadow: inset 0 0 0 1px var(--pill-open-rim-dim); }
                  #pill[data-mic="stays-open"] > .rim::after { border: 0; inset: 0; box-shadow: inset 0 0 0 2px var(--pill-open-rim); opacity: var(--breath, 0); }`,
    });
    const shadows = await shot();
    assert.deepEqual(drawn.box, shadows.box);
    const differing = await page.evaluate(
        async ([a, b]) => {
            const pixels = async (png) => {
                const image = new Image();
                image.src = `data:image/png;base64,${png}`;
                await image.decode();
                const canvas = document.createElement("canvas");
                canvas.width = image.width;
                canvas.height = image.height;
                const g = canvas.getContext("2d");
                g.drawImage(image, 0, 0);
                return g.getImageData(0, 0, image.width, image.height).data;
            };
            const [p, q] = [await pixels(a), await pixels(b)];
            let far = 0;
            for (let i = 0; i < p.length; i += 4) {
                const d = Math.max(Math.abs(p[i] - q[i]), Math.abs(p[i + 1] - q[i + 1]), Math.abs(p[i + 2] - q[i + 2]));
                if (d > 40) far += 1;
            }
            return far;
        },
        [drawn.png.toString("base64"), shadows.png.toString("base64")],
    );
    // The smoothing of a curve drawn either way differs at a few pixels of
    // the capsule's ends; a ring moved by one pixel differs all along its edge
    // (some 800 pixels).
    assert.ok(differing < 40, `${differing} pixels differ by more than smoothing`);
    assert.deepEqual(errors, []);
    await context.close();
});
