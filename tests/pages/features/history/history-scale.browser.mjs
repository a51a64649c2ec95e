// History at 20,000 rows with a recording on most of them, in Debian's
// Chromium against the real core (build/loopback_host) over the rows
// tools/make_history_fixture writes: the document holds a window of rows
// whatever the length, so a search repaints as fast as it does over a History
// the window holds whole, a fling to the last row takes frames like a fling
// over such a History, and at the end the document's elements and the page's
// memory are within a tenth of what they were at first paint. The references
// run in the same moments (the search's in the same page, the flings' in pages
// of their own taking turns with it), so a loaded machine slows both;
// the figures against the goals (a search within 150 ms, no frame over 50 ms)
// are printed beside them, and the frames over 50 ms are held against a fling
// over a tenth of the rows, which the window recycles alike; the rows passed
// are drawn on the elements of the rows that left, so the scroll makes no
// element per row. Then what must survive the rows being recycled: the
// rows' places for screen readers, the focus, select mode's ticks, search marks.
//
//   cmake --build build --target loopback_host make_history_fixture
//   node --test tests/pages/features/history/history-scale.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Core, exposeRunningHistoryPage, launchChromium, REPO, spread, spreadMs as ms } from "../../loopback-core.mjs";

const ROWS = 20_000;
const FIXTURE = process.env.ZELMAPP_HISTORY_FIXTURE ?? `${REPO}build/make_history_fixture`;

let root;
let core;
let browser;

before(async () => {
    root = mkdtempSync(join(tmpdir(), "zelmapp-history-scale-"));
    execFileSync(FIXTURE, [root, String(ROWS), "100"], { encoding: "utf8" });
    core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function openLong(theme = "light") {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 }, colorScheme: theme });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await page.click('.sidebar-link[data-target-tab="history"]');
    await page.waitForSelector("#history-list .history-item", { timeout: 60_000 });
    await exposeRunningHistoryPage(page);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    return { context, page, errors, cdp };
}

/** Elements in the document, and the page's JavaScript heap after a collection. */
async function footprint(page, cdp) {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const metric = (name) => metrics.find((m) => m.name === name)?.value ?? Number.NaN;
    const elements = await page.evaluate(() => document.getElementsByTagName("*").length);
    return { elements, heap: metric("JSHeapUsedSize"), nodes: metric("Nodes") };
}

/** Layouts the browser ran in the page so far. */
async function layoutCount(cdp) {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "LayoutCount")?.value ?? Number.NaN;
}

const within = (value, reference, share) => Math.abs(value - reference) <= reference * share;

const QUERIES = ["dentist", "numbers", "café", "zzz", "Thursday", "good", "draft", "the"];

/** Each query's repaint, from setting the box to the list laid out, over what the page holds now. */
const searchTimes = (page) =>
    page.evaluate(async (queries) => {
        const history = window.__historyPage;
        const list = document.getElementById("history-list");
        const search = document.getElementById("history-search");
        const out = [];
        for (const q of queries) {
            search.value = q;
            const t = performance.now();
            history.paintHistory(false);
            void list.offsetHeight;
            out.push(performance.now() - t);
            await new Promise((r) => requestAnimationFrame(r));
        }
        search.value = "";
        history.paintHistory(false);
        return out;
    }, QUERIES);

/** One piece of a fling by 1,000 px a frame over `count` frames: down to the last row and no further
 *  (`toEnd`), or down and up again. What the fling has measured stays on the page from one piece to the
 *  next, so that pieces of flings over different pages can take turns and each fling sees the same
 *  moments of the machine: the length of each frame and the time it ended, the frames whose work on the
 *  page's own thread ran past 50 ms as the browser reports them (with the time each began), the elements
 *  the page makes, and the row elements drawn. The frame before each piece's first is not counted: it
 *  only gives the time the piece starts from. */
const flingPiece = (page, count, toEnd) =>
    page.evaluate(
        async ({ count, toEnd }) => {
            const list = document.getElementById("history-list");
            const frame = () => new Promise((r) => requestAnimationFrame(r));
            // Each row element is counted once, by a mark on it (a list of them would keep them alive).
            const tally = (s, items) => {
                for (const item of items) {
                    if (item.__countedByTheFling === true) continue;
                    item.__countedByTheFling = true;
                    s.made += 1;
                }
            };
            let s = window.__fling;
            if (s === undefined) {
                s = window.__fling = { frames: [], times: [], long: [], longStarts: [], spans: [], step: 1000, maxDrawn: 0, made: 0, elementsMade: 0, done: false };
                // The time between frames also holds the drawing, which headless software rasterising makes
                // slow whatever the page does; the frames' own work (scripts, style, layout, paint's
                // recording) is what the browser reports here.
                s.observer = new PerformanceObserver((found) => {
                    for (const entry of found.getEntries()) {
                        s.long.push(entry.duration);
                        s.longStarts.push(entry.startTime);
                    }
                });
                s.observer.observe({ type: "long-animation-frame" });
                const createElement = Document.prototype.createElement;
                Document.prototype.createElement = function (...args) {
                    s.elementsMade += 1;
                    return createElement.apply(this, args);
                };
                s.restore = () => {
                    Document.prototype.createElement = createElement;
                };
                tally(s, list.querySelectorAll(".history-item"));
            }
            let last = await frame();
            const start = last;
            for (let i = 0; i < count; i += 1) {
                const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
                if (toEnd) {
                    if (atEnd && list.querySelector(".history-spacer:last-child")?.style.height === "0px") {
                        s.done = true;
                        break;
                    }
                } else if (atEnd) s.step = -1000;
                else if (list.scrollTop <= 0) s.step = 1000;
                list.scrollTop += s.step;
                const now = await frame();
                s.frames.push(now - last);
                s.times.push(now);
                last = now;
                const drawn = list.querySelectorAll(".history-item");
                tally(s, drawn);
                s.maxDrawn = Math.max(s.maxDrawn, drawn.length);
            }
            s.spans.push([start, last]);
            return { ran: s.frames.length, done: s.done };
        },
        { count, toEnd },
    );

/** The end of a fling run in pieces: what it measured, its page work kept to the frames the pieces
 *  counted, and the last row drawn. */
const flingEnd = (page) =>
    page.evaluate(async () => {
        const s = window.__fling;
        delete window.__fling;
        for (let i = 0; i < 3; i += 1) await new Promise((r) => requestAnimationFrame(r));
        for (const entry of s.observer.takeRecords()) {
            s.long.push(entry.duration);
            s.longStarts.push(entry.startTime);
        }
        s.observer.disconnect();
        s.restore();
        const counted = s.longStarts.map((t) => s.spans.some(([from, to]) => t >= from && t <= to));
        const items = [...document.querySelectorAll("#history-list .history-item")];
        const lastItem = items[items.length - 1];
        return {
            frames: s.frames,
            times: s.times,
            long: s.long.filter((_, k) => counted[k]),
            longStarts: s.longStarts.filter((_, k) => counted[k]),
            maxDrawn: s.maxDrawn,
            made: s.made,
            elementsMade: s.elementsMade,
            lastPlace: lastItem?.getAttribute("aria-posinset"),
            setSize: lastItem?.getAttribute("aria-setsize"),
        };
    });

/** Leaves the page a History of the newest `rows` rows only (a list the window holds whole, when short
 *  enough), from the same rows. */
const narrowHistory = (page, rows) =>
    page.evaluate((n) => {
        const history = window.__historyPage;
        window.__wholeHistory = history.lastHistoryView;
        history.lastHistoryView = { ...history.lastHistoryView, entries: history.lastHistoryView.entries.slice(-n) };
        history.paintHistory(false);
    }, rows);

/** Runs `measure` over a History of the newest `rows` rows only (a list the window holds whole, when
 *  short enough), in the same page with the same rows; then the whole History is back. */
async function overShortHistory(page, rows, measure) {
    await narrowHistory(page, rows);
    try {
        return await measure();
    } finally {
        await page.evaluate(() => {
            const history = window.__historyPage;
            history.lastHistoryView = window.__wholeHistory;
            delete window.__wholeHistory;
            history.list.scrollTop = 0;
            history.paintHistory(false);
        });
    }
}

const over50 = (xs) => xs.filter((f) => f > 50).length;

const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

test("20,000 rows: a bounded window, quick searches, a smooth scroll to the end, no growth", async () => {
    const { context, page, errors, cdp } = await openLong();
    const first = await footprint(page, cdp);
    const drawnFirst = await page.locator("#history-list .history-item").count();
    assert.ok(drawnFirst > 0 && drawnFirst <= 200, `rows drawn at first paint: ${drawnFirst}`);

    // Three rounds of the queries, each against a round over the newest tenth of the rows: the window
    // draws as many rows for each, so what a tenfold History adds is what the search itself costs.
    const rounds = [];
    for (let round = 0; round < 3; round += 1) {
        const long = await searchTimes(page);
        const short = await overShortHistory(page, ROWS / 10, () => searchTimes(page));
        rounds.push({ long: spread(long).median, short: spread(short).median, all: long });
    }
    const searches = rounds.flatMap((r) => r.all);

    // Scroll down 1,000 px each frame, as a fast fling does, to the last row; every frame's length is kept,
    // with the elements the page makes and the layouts the browser runs meanwhile. Two references fling
    // beside it, each in a page of its own: one over a History the window holds whole (40 rows), and one
    // over the newest tenth of the rows, to its end and back, where the window slides and recycles as it
    // does over the whole, so its frames cost what the long fling's do but for what the length adds. The
    // three take turns by pieces of a sixteenth of the long fling: a stretch of a second or twenty when the
    // machine runs slow falls on all three alike, where flings run one after the other each saw a machine
    // of its own, and an unchanged page missed the bounds below one run in three. The tenth takes as many
    // frames as the long fling, piece by piece: the stalls held against each other below are rare (about
    // one frame in two hundred in headless Chromium, whatever the length), and a shorter reference, which
    // often saw none, gave a bound an unchanged page missed one run in ten.
    const overTenth = await openLong();
    await narrowHistory(overTenth.page, ROWS / 10);
    const over40 = await openLong();
    await narrowHistory(over40.page, 40);
    const PIECES = 16;
    const expected = await page.evaluate(() => Math.ceil(document.getElementById("history-list").scrollHeight / 1000));
    const longPiece = Math.max(20, Math.ceil(expected / PIECES));
    const shortTotal = Math.min(400, expected);
    const shortPiece = Math.ceil(shortTotal / PIECES);
    const layoutsBefore = await layoutCount(cdp);
    let ran = 0;
    let shortRan = 0;
    for (let turn = 0; ran < ROWS; turn += 1) {
        const piece = await flingPiece(page, longPiece, true);
        const frames = piece.ran - ran;
        ran = piece.ran;
        if (frames > 0) await flingPiece(overTenth.page, frames, false);
        if (shortRan < shortTotal) shortRan = (await flingPiece(over40.page, Math.min(shortPiece, shortTotal - shortRan), false)).ran;
        if (piece.done) break;
    }
    const scroll = await flingEnd(page);
    const layouts = (await layoutCount(cdp)) - layoutsBefore;
    const end = await footprint(page, cdp);
    const drawnEnd = await page.locator("#history-list .history-item").count();
    const tenth = await flingEnd(overTenth.page);
    const { frames: shortFrames } = await flingEnd(over40.page);
    assert.deepEqual([...overTenth.errors, ...over40.errors], []);
    await overTenth.context.close();
    await over40.context.close();

    const search = spread(searches);
    const frame = spread(scroll.frames);
    const shortFrame = spread(shortFrames);
    const searchRatio = spread(rounds.map((r) => r.long / r.short));
    console.log(`search repaint over ${ROWS} rows (${searches.length} queries in ${rounds.length} rounds): ${ms(search)} (goal 150 ms)`);
    console.log(`  round medians over ${ROWS} rows: ${rounds.map((r) => r.long.toFixed(1)).join(", ")} ms; over ${ROWS / 10} rows: ${rounds.map((r) => r.short.toFixed(1)).join(", ")} ms`);
    console.log(`  against ${ROWS / 10} rows, per round: min ${searchRatio.min.toFixed(2)} / median ${searchRatio.median.toFixed(2)} / max ${searchRatio.max.toFixed(2)}×`);
    console.log(`scroll to the end: ${scroll.frames.length} frames, ${ms(frame)}, p95 ${percentile(scroll.frames, 0.95).toFixed(1)} ms, ${over50(scroll.frames)} over 50 ms (goal none)`);
    console.log(`  reference fling over 40 rows: ${shortFrames.length} frames, ${ms(shortFrame)}, p95 ${percentile(shortFrames, 0.95).toFixed(1)} ms, ${over50(shortFrames)} over 50 ms`);
    const tenthFrame = spread(tenth.frames);
    console.log(`  fling over ${ROWS / 10} rows: ${tenth.frames.length} frames, ${ms(tenthFrame)}, p99 ${percentile(tenth.frames, 0.99).toFixed(1)} ms (the long fling's ${percentile(scroll.frames, 0.99).toFixed(1)}), ${over50(tenth.frames)} over 50 ms, ${tenth.long.length} with page work over 50 ms`);
    const long = scroll.long;
    console.log(`  frames whose page work ran over 50 ms: ${long.length} (goal none)${long.length > 0 ? `, ${ms(spread(long))}` : ""}`);
    // A frame is a stall when it is over 50 ms and over twice the slower of the two flings' median frames.
    // Headless Chromium settles into a pace of two, three or four display frames a frame for a while and
    // changes it from one fling to the next, whatever the page: a run's two flings have had medians of
    // 33 and 50 ms, in either order. A bound taken from one fling alone counted the other's steady frames
    // as stalls when that one ran at the slower pace; both are held to the same bound, set by the slower.
    const stall = Math.max(50, 2 * Math.max(frame.median, tenthFrame.median));
    // Stalls are counted by eighth of each fling, the frames whose page work ran that long placed by when
    // they began. A stall that comes with the length comes all along the long fling, or all along the
    // part of it past the first rows; a machine busy elsewhere for a second or two brings a burst of them
    // to one or two eighths of either fling. Each fling's two worst eighths are left out of the sums that
    // are held against each other.
    const EIGHTHS = 8;
    const stallsByEighth = (frames, times, work, workStarts) => {
        const eighthOf = (i) => Math.min(EIGHTHS - 1, Math.floor((i * EIGHTHS) / frames.length));
        const byFrame = new Array(EIGHTHS).fill(0);
        const byWork = new Array(EIGHTHS).fill(0);
        frames.forEach((f, i) => {
            if (f > stall) byFrame[eighthOf(i)] += 1;
        });
        work.forEach((d, k) => {
            if (d <= stall) return;
            const i = times.findIndex((t) => t >= workStarts[k]);
            byWork[eighthOf(i < 0 ? frames.length - 1 : i)] += 1;
        });
        return { frames: byFrame, work: byWork };
    };
    const sum = (xs) => xs.reduce((a, b) => a + b, 0);
    const withoutWorstTwo = (xs) => sum([...xs].sort((a, b) => a - b).slice(0, EIGHTHS - 2));
    const longStalls = stallsByEighth(scroll.frames, scroll.times, long, scroll.longStarts);
    const tenthStalls = stallsByEighth(tenth.frames, tenth.times, tenth.long, tenth.longStarts);
    const eighths = (xs) => `${sum(xs)} [${xs.join(" ")}]`;
    console.log(`  stalls, frames over ${stall.toFixed(1)} ms (50 ms, and twice the slower fling's median), by eighth: over ${ROWS} rows ${eighths(longStalls.frames)}, page work ${eighths(longStalls.work)}; over ${ROWS / 10} rows ${eighths(tenthStalls.frames)}, page work ${eighths(tenthStalls.work)}`);
    console.log(`rows drawn: ${drawnFirst} at first paint, at most ${scroll.maxDrawn} while scrolling, ${drawnEnd} at the end; ${scroll.made} row elements for the whole scroll`);
    console.log(`elements: ${first.elements} at first paint, ${end.elements} at the end; DOM nodes ${first.nodes} / ${end.nodes}`);
    console.log(`the scroll made ${scroll.elementsMade} elements (${(scroll.elementsMade / ROWS).toFixed(2)} a row) and ran ${layouts} layouts in ${scroll.frames.length} frames`);
    console.log(`JS heap: ${(first.heap / 1048576).toFixed(1)} MiB at first paint, ${(end.heap / 1048576).toFixed(1)} MiB at the end`);

    // A frame is a sixtieth of a second long at the least: a bound below one is no bound.
    const FRAME = 1000 / 60;
    // A search reads every row once and draws a window of them: the reading grows with the rows, the
    // drawing does not. The page has taken 1.3 to 2.1 times as long over the whole as over the tenth,
    // nearer twice on a machine running slow; a search whose work all grew with the rows would take ten
    // times as long.
    assert.ok(searchRatio.median <= 3, `a search over ${ROWS} rows within three times one over ${ROWS / 10}: ${searchRatio.median.toFixed(2)}×`);
    assert.equal(scroll.lastPlace, String(ROWS), "the last row of all is drawn at the end, in its place");
    assert.equal(scroll.setSize, String(ROWS));
    assert.ok(frame.median <= 1.5 * shortFrame.median + FRAME, `the fling's median frame against the reference's: ${ms(frame)} / ${ms(shortFrame)}`);
    const p95 = percentile(scroll.frames, 0.95);
    const shortP95 = percentile(shortFrames, 0.95);
    assert.ok(p95 <= 2 * shortP95 + FRAME, `the fling's slow frames against the reference's: p95 ${p95.toFixed(1)} / ${shortP95.toFixed(1)} ms`);
    // No frame over 50 ms, judged against the fling over a tenth of the rows, which takes as many frames:
    // leaving out each one's two worst eighths, the long fling may have half as many stalls again as the
    // tenth's, and a handful more. A stall that comes with the length, such as a slow frame every so many
    // rows past the first thousands, is more than that. The same for the frames whose page work alone ran
    // that long.
    const stallsAllowed = (tenthEighths) => 1.5 * withoutWorstTwo(tenthEighths) + 6;
    assert.ok(
        withoutWorstTwo(longStalls.frames) <= stallsAllowed(tenthStalls.frames),
        `frames over ${stall.toFixed(1)} ms by eighth of the fling: ${eighths(longStalls.frames)} of ${scroll.frames.length} over ${ROWS} rows, against ${eighths(tenthStalls.frames)} of ${tenth.frames.length} over ${ROWS / 10} rows`,
    );
    assert.ok(
        withoutWorstTwo(longStalls.work) <= stallsAllowed(tenthStalls.work),
        `frames whose page work ran over ${stall.toFixed(1)} ms by eighth of the fling: ${eighths(longStalls.work)} over ${ROWS} rows, against ${eighths(tenthStalls.work)} over ${ROWS / 10} rows`,
    );
    const p99 = percentile(scroll.frames, 0.99);
    const tenthP99 = percentile(tenth.frames, 0.99);
    assert.ok(p99 <= 1.5 * tenthP99 + FRAME, `the fling's slowest frames against those over ${ROWS / 10} rows: p99 ${p99.toFixed(1)} / ${tenthP99.toFixed(1)} ms`);
    assert.ok(scroll.maxDrawn <= 225, `the window stays bounded: ${scroll.maxDrawn} rows`);
    // A row that leaves the window lends its element to the next one drawn: the scroll makes a window's
    // worth and the spares beside it, not one element per row passed.
    assert.ok(scroll.made <= 2 * 225, `row elements made for a scroll through ${ROWS} rows: ${scroll.made}`);
    // Nor do the parts every row has (its buttons, their icons, its status lines): only what some rows
    // have alone (a fix strip, a changes chip, a day header) is made as the rows pass.
    assert.ok(scroll.elementsMade <= 3 * ROWS, `elements made for a scroll through ${ROWS} rows: ${scroll.elementsMade}`);
    // A scroll frame reads the layout its last frame left and changes the document after: the browser lays
    // the page out once a frame, for the frame itself, never in between for a handler that read after writing.
    assert.ok(layouts <= scroll.frames.length + 10, `layouts in a scroll of ${scroll.frames.length} frames: ${layouts}`);
    assert.ok(within(end.elements, first.elements, 0.1), `elements ${end.elements} against ${first.elements}`);
    assert.ok(within(end.heap, first.heap, 0.1), `heap ${end.heap} against ${first.heap}`);
    assert.deepEqual(errors, []);
    await context.close();
});

test("20,000 rows: places, focus, ticks and search marks survive the rows being recycled", async () => {
    const { context, page, errors } = await openLong();
    const list = page.locator("#history-list");
    // Far down by 3,000 px a frame (some 1,500 rows, every row of the first window recycled), and back
    // the same way: the rows leave and come back through the window's slides.
    const TRIP_FRAMES = 40;
    const down = () =>
        page.evaluate(async (frames) => {
            const l = document.getElementById("history-list");
            for (let i = 0; i < frames && l.scrollTop + l.clientHeight < l.scrollHeight - 1; i += 1) {
                l.scrollTop += 3000;
                await new Promise((r) => requestAnimationFrame(r));
            }
            return Array.from(l.querySelectorAll(".history-item"), (i) => Number(i.getAttribute("aria-posinset")));
        }, TRIP_FRAMES);
    const toTop = () =>
        page.evaluate(async () => {
            const l = document.getElementById("history-list");
            for (let i = 0; i < 400 && l.scrollTop > 0; i += 1) {
                l.scrollTop -= 3000;
                await new Promise((r) => requestAnimationFrame(r));
            }
            for (let i = 0; i < 3; i += 1) await new Promise((r) => requestAnimationFrame(r));
        });
    // The last row of all, by a jump of the view to the end and the frames the window takes to settle there.
    const toEnd = () =>
        page.evaluate(async () => {
            const l = document.getElementById("history-list");
            for (let i = 0; i < 60; i += 1) {
                const atEnd = l.scrollTop + l.clientHeight >= l.scrollHeight - 1;
                if (atEnd && l.querySelector(".history-spacer:last-child")?.style.height === "0px") break;
                l.scrollTop = l.scrollHeight;
                await new Promise((r) => requestAnimationFrame(r));
            }
            const last = [...l.querySelectorAll(".history-item")].at(-1);
            return [last?.getAttribute("aria-posinset"), last?.getAttribute("aria-setsize")];
        });

    // Every drawn row says where it stands in the whole list.
    const places = await page.$$eval("#history-list .history-item", (items) => items.slice(0, 3).map((i) => [i.getAttribute("aria-posinset"), i.getAttribute("aria-setsize")]));
    assert.deepEqual(places, [["1", String(ROWS)], ["2", String(ROWS)], ["3", String(ROWS)]]);

    // The focus on a row's Copy goes back to it when the row comes back into the window.
    const firstRow = page.locator("#history-list .history-item").first();
    const id = await firstRow.getAttribute("data-entry-id");
    await firstRow.locator(".history-copy").focus();
    const far = await down();
    assert.ok(Math.min(...far) > 1000, `the view went far down the list: rows ${Math.min(...far)} to ${Math.max(...far)} drawn`);
    assert.equal(await page.locator(`#history-list .history-item[data-entry-id="${id}"]`).count(), 0, "recycled out of the window");
    assert.ok(await list.evaluate((l) => l.contains(document.activeElement)), "the focus stays in the list, not on the body");
    await toTop();
    assert.equal(await page.evaluate(() => document.activeElement?.closest(".history-item")?.dataset.entryId), id);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("history-copy")), true);

    // A tick in select mode outlives its row's trip out of the window.
    await page.click("#history-select");
    await page.locator(`#history-list .history-item[data-entry-id="${id}"] .history-select-box`).check();
    await down();
    await toTop();
    assert.equal(await page.locator(`#history-list .history-item[data-entry-id="${id}"] .history-select-box`).isChecked(), true);
    await page.click("#history-select-done");

    // Rows drawn far down a search carry their marks.
    await page.fill("#history-search", "the");
    await page.waitForFunction(() => /dictations? match/.test(document.getElementById("history-search-count")?.textContent ?? ""));
    const [place, size] = await toEnd();
    assert.ok(place !== undefined && place === size, `the last row the search keeps is drawn at the end, in its place: ${place} of ${size}`);
    const marked = await page.$$eval("#history-list .history-item", (items) => items.filter((i) => i.querySelector("mark.search-hit") !== null).length);
    const drawn = await page.locator("#history-list .history-item").count();
    assert.ok(drawn > 0 && marked === drawn, `every row drawn at the end of the search is marked: ${marked} of ${drawn}`);
    assert.deepEqual(errors, []);
    await context.close();
});
