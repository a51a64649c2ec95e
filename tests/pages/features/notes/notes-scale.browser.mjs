// The ZelmPad tab over 5,000 notes, in Debian's Chromium against the real core
// (build/loopback_host) with a vault of that many files: the tab holds a window
// of cards around the view whatever the count, every card says where it stands
// among all of them, a fling reaches the last note, the document ends as large
// as it was at first paint, a search repaints the window only, and the focus on
// a card's control comes back with the card, and the fling makes no cards:
// those that leave the window show the notes that come. The figures are printed.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/notes/notes-scale.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Core, launchChromium, openMain, spread, spreadMs as ms } from "../../loopback-core.mjs";

const NOTES = 5_000;

// The bytes the page's script allocated while `run` ran, by the sampling heap profiler, counting
// what the collector took back meanwhile.
async function sampledAllocation(cdp, run) {
    await cdp.send("HeapProfiler.enable");
    await cdp.send("HeapProfiler.startSampling", { samplingInterval: 1024, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true });
    await run();
    const { profile } = await cdp.send("HeapProfiler.stopSampling");
    let bytes = 0;
    const walk = (node) => {
        bytes += node.selfSize;
        for (const child of node.children) walk(child);
    };
    walk(profile.head);
    return bytes;
}

// A fling by 1,000 px a frame to the last note: every frame's length, the most cards drawn, every
// card element shown, the last card's place and whether the focus stayed in the list.
function fling(page) {
    return page.evaluate(async () => {
        const list = document.getElementById("zelmpad-card-list");
        let scroller = list.parentElement;
        while (scroller !== null && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
        const frames = [];
        let maxDrawn = 0;
        // Every card element the fling shows: cards that leave the window show the notes that come.
        const cardsSeen = new Set(list.querySelectorAll(".zelmpad-card"));
        let last = await new Promise((r) => requestAnimationFrame(r));
        for (let i = 0; i < 2000 && scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1; i += 1) {
            scroller.scrollTop += 1000;
            const now = await new Promise((r) => requestAnimationFrame(r));
            frames.push(now - last);
            last = now;
            const drawn = list.querySelectorAll(".zelmpad-card");
            maxDrawn = Math.max(maxDrawn, drawn.length);
            for (const card of drawn) cardsSeen.add(card);
        }
        for (let i = 0; i < 3; i += 1) await new Promise((r) => requestAnimationFrame(r));
        const cards = [...list.querySelectorAll(".zelmpad-card")];
        const inList = list.contains(document.activeElement);
        return { frames, maxDrawn, cardsMade: cardsSeen.size, lastPlace: cards[cards.length - 1]?.getAttribute("aria-posinset"), inList };
    });
}

function toTop(page) {
    return page.evaluate(async () => {
        const list = document.getElementById("zelmpad-card-list");
        let scroller = list.parentElement;
        while (scroller !== null && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
        scroller.scrollTop = 0;
        for (let i = 0; i < 3; i += 1) await new Promise((r) => requestAnimationFrame(r));
    });
}

let root;
let core;
let browser;

before(async () => {
    root = mkdtempSync(join(tmpdir(), "zelmapp-notes-scale-"));
    const dataDir = join(root, "in.qerv.zelmapp");
    const vault = join(dataDir, "notes");
    mkdirSync(vault, { recursive: true });
    writeFileSync(join(dataDir, "settings.json"), JSON.stringify({ onboarding_seen: true }, null, 2));
    const words = ["dentist", "groceries", "launch", "Thursday", "café", "draft", "numbers", "garden"];
    const base = Date.UTC(2026, 0, 1) / 1000;
    for (let i = 0; i < NOTES; i += 1) {
        const file = join(vault, `Note ${String(i).padStart(4, "0")}.md`);
        writeFileSync(file, `${words[i % words.length]} plans for week ${i}\nA second line about ${words[(i * 3) % words.length]}.`);
        utimesSync(file, base + i * 60, base + i * 60);
    }
    core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

test("5,000 notes: a bounded window of cards, their places, a fling to the last, no growth, focus kept", async () => {
    const { context, page, errors } = await openMain(browser, core);
    const opened = Date.now();
    await page.click('.sidebar-link[data-target-tab="zelmpad"]');
    await page.waitForFunction((n) => document.querySelector("#zelmpad-card-list .zelmpad-card")?.getAttribute("aria-setsize") === String(n), NOTES, { timeout: 60_000 });
    const firstPaint = Date.now() - opened;
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const footprint = async () => {
        await cdp.send("HeapProfiler.collectGarbage");
        const { metrics } = await cdp.send("Performance.getMetrics");
        return {
            elements: await page.evaluate(() => document.getElementsByTagName("*").length),
            heap: metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? Number.NaN,
        };
    };
    const first = await footprint();
    const drawnFirst = await page.locator("#zelmpad-card-list .zelmpad-card").count();
    assert.ok(drawnFirst > 0 && drawnFirst <= 100, `cards drawn at first paint: ${drawnFirst}`);
    const places = await page.$$eval("#zelmpad-card-list .zelmpad-card", (cards) => cards.slice(0, 2).map((c) => c.getAttribute("aria-posinset")));
    assert.deepEqual(places, ["1", "2"]);

    // The focus on the first card's Pin, then a fling to the last note and back.
    const firstId = await page.locator("#zelmpad-card-list .zelmpad-card").first().getAttribute("data-note-id");
    await page.locator("#zelmpad-card-list .zelmpad-card").first().locator("button[id^='zelmpad-note-pin-']").focus();
    const scroll = await fling(page);
    const end = await footprint();
    assert.equal(scroll.lastPlace, String(NOTES), "the last note is drawn at the end, in its place");
    assert.ok(scroll.maxDrawn <= 100, `the window stays bounded: ${scroll.maxDrawn} cards`);
    assert.ok(scroll.cardsMade <= 2 * scroll.maxDrawn, `the fling showed ${scroll.cardsMade} card elements for a window of ${scroll.maxDrawn}`);
    assert.ok(scroll.inList, "the focus stays in the list while its card is out of the window");
    assert.ok(Math.abs(end.elements - first.elements) <= first.elements * 0.1, `elements ${end.elements} against ${first.elements}`);
    assert.ok(Math.abs(end.heap - first.heap) <= first.heap * 0.1, `heap ${end.heap} against ${first.heap}`);

    await toTop(page);
    assert.equal(await page.evaluate(() => document.activeElement?.closest(".zelmpad-card")?.dataset.noteId), firstId, "the focus is back on the card");
    assert.match(await page.evaluate(() => document.activeElement?.id ?? ""), /^zelmpad-note-pin-/);

    // A search draws the window of what it kept. Each query's repaint is timed from the end of the
    // box's pause (the work the pause hands on, with the layout it leaves), and what it allocated
    // is sampled: a search that made something per note would show here, long before it shows as
    // the page's memory.
    const searches = [];
    const allocating = await sampledAllocation(cdp, async () => {
        for (const [q, said] of [["dentist", ["625 notes match", ""]], ["café", ["625 notes match", ""]], ["zzz", ["0 notes match", "No notes match “zzz”."]], ["week 49", ["111 notes match", ""]], ["", ["", ""]]]) {
            searches.push(await page.evaluate(async (query) => {
                const box = document.getElementById("zelmpad-search");
                const list = document.getElementById("zelmpad-card-list");
                const real = window.setTimeout;
                let started = null;
                let ended = null;
                window.setTimeout = (fn, wait, ...rest) => real(() => { started = performance.now(); fn(); void list.offsetHeight; ended = performance.now(); }, wait, ...rest);
                box.value = query;
                try {
                    box.dispatchEvent(new Event("input"));
                } finally {
                    window.setTimeout = real;
                }
                while (ended === null) await new Promise((r) => real(r, 2));
                return ended - started;
            }, q));
            const shown = await page.evaluate(() => [document.getElementById("zelmpad-search-count")?.textContent ?? "", document.querySelector(".zelmpad-list-empty")?.textContent ?? ""]);
            assert.deepEqual(shown, said, `the search for "${q}"`);
        }
    });
    searches.pop();
    // The fling again from the top, its allocation sampled (apart from the first, whose frames are timed).
    await toTop(page);
    let again;
    const flingAllocation = await sampledAllocation(cdp, async () => {
        again = await fling(page);
    });
    assert.equal(again.lastPlace, String(NOTES));
    const kept = await page.locator("#zelmpad-card-list .zelmpad-card").count();
    assert.ok(kept <= 100, `cards drawn after the searches and the second fling: ${kept}`);

    const frame = spread(scroll.frames);
    console.log(`ZelmPad tab over ${NOTES} notes: first paint ${firstPaint} ms (goal 500 ms in the program), ${drawnFirst} cards drawn`);
    console.log(`fling to the last note: ${scroll.frames.length} frames, ${ms(frame)}, ${scroll.frames.filter((f) => f > 50).length} over 50 ms; at most ${scroll.maxDrawn} cards drawn, ${scroll.cardsMade} card elements in all`);
    console.log(`search repaint (after the box's pause): ${ms(spread(searches))} (goal 150 ms); sampled allocation ${(allocating / 1048576).toFixed(1)} MiB for ${searches.length} queries and the clearing`);
    console.log(`fling: sampled allocation ${(flingAllocation / 1048576).toFixed(1)} MiB, ${(flingAllocation / again.frames.length / 1024).toFixed(1)} KiB a frame over ${again.frames.length} frames`);
    console.log(`elements ${first.elements} at first paint, ${end.elements} at the end; JS heap ${(first.heap / 1048576).toFixed(1)} / ${(end.heap / 1048576).toFixed(1)} MiB`);
    // A search asks each note only whether it holds the query (ranges, excerpts and marks are for the
    // drawn cards), and a card drawn for a scroll makes no Date and renders no plain line. When they
    // did, the searches allocated ~9.8 MiB and the fling ~32 KiB a frame; now ~3 MiB and ~21 KiB.
    assert.ok(allocating <= 6 * 1048576, `the searches allocated ${(allocating / 1048576).toFixed(1)} MiB`);
    assert.ok(flingAllocation / again.frames.length <= 26 * 1024, `the fling allocated ${(flingAllocation / again.frames.length / 1024).toFixed(1)} KiB a frame`);
    assert.deepEqual(errors, []);
    await context.close();
});
