// History, Home and Your Voice in Debian's Chromium against the real core on
// the simulated desktop (build/loopback_host), with a seeded History, its
// recordings and statistics on disk: units under day headers, deleting with
// and without the second press, a clip that plays, pauses, resumes without a
// second fetch and stops when its row leaves, the focus of a row's control
// kept over a repaint, Download through the simulated
// Save As, Clear all emptying Home at once, the share card's PNG size, a
// row's With a prompt putting the core's rendering of that row on the
// clipboard, and the notice about words that were filed but not typed: Show
// me the row for a row far down the list, and the row's own Copy.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/history/history.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { Core, middayZone, openMain, startOnData, wav } from "../../loopback-core.mjs";

const DAY = 86_400_000;
const now = Date.now();
const clipId = (n) => `${String(now - n * 1000).padStart(13, "0")}-${(0xa0000000 + n).toString(16)}`;

const ROWS = [
    { type: "transcription", text: "Last week's note about the garden.", timestamp_ms: now - 9 * DAY },
    { type: "transcription", text: "Yesterday I asked for the budget.", timestamp_ms: now - DAY, audio: clipId(1) },
    { type: "error", text: "The microphone stopped sending sound.", timestamp_ms: now - 3600_000 },
    { type: "transcription", text: "First part of today's plan.", timestamp_ms: now - 120_000, session: "run#7" },
    { type: "transcription", text: "Second part of today's plan.", timestamp_ms: now - 100_000, session: "run#7", audio: clipId(2) },
    { type: "transcription", text: "Send the slides to Priya.", timestamp_ms: now - 60_000, audio: clipId(3) },
];

let root;
let core;
let browser;

before(async () => {
    root = mkdtempSync(join(tmpdir(), "zelmapp-history-"));
    const data = join(root, "in.qerv.zelmapp");
    mkdirSync(join(data, "recordings", "history"), { recursive: true });
    writeFileSync(join(data, "settings.json"), JSON.stringify({ onboarding_seen: true }));
    writeFileSync(join(data, "history.json"), JSON.stringify(ROWS, null, 2));
    // The clip that is played, paused and resumed lasts two minutes: one that ends between the
    // "playing" the test saw and its pause press is started again by that press, and on a loaded
    // machine those two steps have taken more than 4 s. Two minutes is four times the longest
    // any one browser action waits before it gives up.
    for (const n of [1, 2, 3]) writeFileSync(join(data, "recordings", "history", `${clipId(n)}.wav`), wav(n === 3 ? 120_000 : 1500));
    writeFileSync(
        join(data, "stats.json"),
        JSON.stringify({ total_words: 4321, total_sessions: 40, total_dictation_ms: 1_800_000, per_day: {}, first_recorded_ms: now - 30 * DAY, acknowledged_word_milestone: 1000, total_fixes: 12 }),
    );
    core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
    browser = await chromium.launch({
        executablePath: "/usr/bin/chromium",
        headless: true,
        args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required"],
    });
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function open(tab, on = core) {
    // The page's clock reads the rows' days in a zone where it is midday now: run just after
    // midnight, the rows of a minute ago would otherwise be yesterday's.
    const opened = await openMain(browser, on, { timezoneId: middayZone(now) });
    if (tab !== "home") await opened.page.click(`.sidebar-link[data-target-tab="${tab}"]`);
    return opened;
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const callsOf = async (name) => (await core.calls()).filter((c) => c.name === name).length;

test("History: units newest first under day headers, a dictation as one group", async () => {
    const { context, page, errors } = await open("history");
    await page.waitForSelector("#history-list .history-item");
    // A group's label carries its name controls too: its count is what says it is one dictation.
    const items = await page.$$eval("#history-list > li", (els) =>
        els.map((e) => [e.className.split(" ")[0], e.dataset.entryId ? e.querySelector(".history-text").textContent : (e.querySelector(".history-group-count") ?? e).textContent]),
    );
    assert.deepEqual(items.slice(0, 5), [
        ["history-day-header", "Today"],
        ["history-item", "Send the slides to Priya."],
        ["history-group-label", "One dictation · 2 segments"],
        ["history-item", "First part of today's plan."],
        ["history-item", "Second part of today's plan."],
    ]);
    assert.ok(items.some(([cls, text]) => cls === "history-day-header" && text === "Yesterday"));
    assert.equal((await texts(page, ".history-day-header")).length, 3);
    assert.equal(await page.textContent("#history-meta"), "6 of 200 entries");
    assert.equal(await page.locator(".recording-chip").count(), 3);
    assert.deepEqual(errors, []);
    await context.close();
});

test("History: a row's With a prompt copies that row's words as the core renders them; the reply shows under the row", async () => {
    const { context, page, errors } = await open("history");
    const row = page.locator("#history-list .history-item", { hasText: "Send the slides to Priya." });
    await row.getByRole("button", { name: "With a prompt: copy it" }).click();
    await page.getByRole("menuitem", { name: "Summarize (default)" }).click();
    await row.locator(".history-ai-reply.is-ok").waitFor();
    assert.equal(await row.locator(".history-ai-reply").textContent(), "Copied with “Summarize”. Paste it into any AI chat.");
    const id = await row.getAttribute("data-entry-id");
    const rendered = JSON.parse((await core.ask(`invoke main render_history_prompt ${JSON.stringify({ ids: [id], promptId: "builtin:summarize" })}`)).replace(/^reply success /, ""));
    const copied = await core.clipboard();
    assert.equal(copied, rendered.text);
    assert.ok(copied.includes("Send the slides to Priya.") && !copied.includes("today's plan"), "that row's words and no other's");
    assert.deepEqual(errors, []);
    await context.close();
});

test("History: a clip plays, pauses, resumes without a second fetch, and stops when its row leaves", async () => {
    const { context, page } = await open("history");
    await page.waitForSelector(".recording-chip");
    const chip = page.locator(`#history-list .history-item:has-text("Send the slides") .recording-chip`);
    const before = await callsOf("read_recording");
    await chip.locator(".recording-chip-play").click();
    await page.waitForFunction(() => document.querySelector(".recording-chip[data-state=playing]") !== null);
    assert.equal(await callsOf("read_recording"), before + 1);
    // A press held across the chip's time updates (four a second) still pauses.
    await chip.locator(".recording-chip-play").click({ delay: 600 });
    assert.equal(await chip.getAttribute("data-state"), "paused");
    await chip.locator(".recording-chip-play").click();
    await page.waitForFunction(() => document.querySelector(".recording-chip[data-state=playing]") !== null);
    assert.equal(await callsOf("read_recording"), before + 1, "resumed from the bytes held");
    // The row leaves the list (searched away): the sound stops with it.
    await page.fill("#history-search", "garden");
    await page.waitForFunction(() => document.querySelectorAll("#history-list .history-item").length === 1);
    assert.equal(await page.evaluate(() => document.getElementById("history-audio-sink").getAttribute("src") ?? ""), "");
    await page.fill("#history-search", "");
    await page.waitForFunction(() => document.querySelectorAll("#history-list .history-item").length === 6);
    assert.equal(await chip.getAttribute("data-state"), "idle");
    await context.close();
});

test("History: a repaint while a row's control has the focus gives the focus back to that control", async () => {
    const { context, page, errors } = await open("history");
    await page.waitForSelector(".recording-chip");
    for (const [rowText, control] of [
        ["Send the slides to Priya.", (row) => row.getByRole("button", { name: "With a prompt: copy it" })],
        ["Yesterday I asked for the budget.", (row) => row.locator(".recording-chip-download")],
    ]) {
        const button = control(page.locator("#history-list .history-item", { hasText: rowText }));
        await button.focus();
        const held = await button.elementHandle();
        const label = await held.getAttribute("aria-label");
        // The row's element as it stands: a repaint takes it away or gives it to a row drawn next.
        const before = await held.evaluateHandle((b) => {
            const row = b.closest(".history-item");
            row.dataset.beforeRepaint = "1";
            return row;
        });
        // What a dictation landing sends; the list is drawn anew from the core's rows.
        assert.equal(await core.ask("emit zelmapp://history-changed"), "emitted");
        await page.waitForFunction((old) => !old.isConnected || old.dataset.beforeRepaint === undefined, before);
        const focused = await page.evaluate(() => ({
            row: document.activeElement?.closest(".history-item")?.querySelector(".history-text")?.textContent,
            label: document.activeElement?.getAttribute("aria-label"),
        }));
        assert.deepEqual(focused, { row: rowText, label });
    }
    assert.deepEqual(errors, []);
    await context.close();
});

test("History: Download goes through Save As and flashes Saved", async () => {
    const target = join(root, "out.wav");
    await core.scriptSaveAs(target);
    const { context, page } = await open("history");
    await page.waitForSelector(".recording-chip");
    const download = page.locator(`#history-list .history-item:has-text("Send the slides") .recording-chip-download`);
    await download.click();
    await page.waitForFunction(() => [...document.querySelectorAll(".recording-chip-download")].some((b) => b.textContent === "Saved"));
    assert.ok(existsSync(target));
    assert.equal(readFileSync(target).subarray(0, 4).toString(), "RIFF");
    await core.scriptSaveAs();
    await download.click();
    await page.waitForTimeout(300);
    assert.notEqual(await download.textContent(), "Couldn't save", "a cancelled dialog is not a failure");
    await context.close();
});

test("History: a transcription deletes on the second press, an error row on the first", async () => {
    const { context, page } = await open("history");
    await page.waitForSelector(".history-error");
    await page.click(".history-error .history-delete");
    await page.waitForFunction(() => document.querySelector(".history-error") === null);
    const bin = page.locator(`.history-item:has-text("Last week") .history-delete`);
    // Every repaint disarms, and the error row's deletion is followed by a second load when the core's
    // change event comes in: a bin that event disarmed, between the presses or between the first press
    // and the look at it, is pressed twice again. A repaint is any change in the list outside the bin.
    for (let attempt = 0; attempt < 5; attempt += 1) {
        await page.evaluate(() => {
            window.__repainted = false;
            window.__repaintWatch?.disconnect();
            const inBin = (node) => (node instanceof Element ? node : node.parentElement)?.closest(".history-delete") != null;
            window.__repaintWatch = new MutationObserver((records) => {
                if (records.some((r) => !inBin(r.target))) window.__repainted = true;
            });
            window.__repaintWatch.observe(document.getElementById("history-list"), { subtree: true, childList: true, attributes: true, characterData: true });
        });
        await bin.click();
        if ((await bin.textContent()) !== "Delete?" && (await page.evaluate(() => window.__repainted))) continue;
        assert.equal(await bin.textContent(), "Delete?");
        assert.equal(await page.locator(`.history-item:has-text("Last week")`).count(), 1, "one press deletes nothing");
        await bin.click();
        const state = await page.waitForFunction(() => {
            const b = [...document.querySelectorAll(".history-item")].find((r) => r.textContent.includes("Last week"))?.querySelector(".history-delete");
            if (b === undefined || b === null) return "gone";
            if (b.disabled) return "deleting";
            return b.classList.contains("history-armed") ? false : "disarmed";
        });
        if ((await state.jsonValue()) !== "disarmed") break;
    }
    await page.waitForFunction(() => ![...document.querySelectorAll(".history-text")].some((t) => t.textContent.startsWith("Last week")));
    assert.equal(await page.textContent("#history-meta"), "4 of 200 entries");
    await context.close();
});

test("Your Voice: Save PNG writes a 2400 × 1260 picture through Save As", async () => {
    const target = join(root, "card.png");
    await core.scriptSaveAs(target);
    const { context, page } = await open("stats");
    await page.waitForSelector("#stats-body:not([hidden])");
    assert.equal(await page.textContent("#stat-words"), "4,321");
    await page.click("#stat-share");
    await page.click(".share-card-save");
    await page.waitForFunction(() => document.querySelector(".share-card-save")?.textContent === "Saved ✓");
    const png = readFileSync(target);
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [2400, 1260]);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".share-card-overlay").count(), 0);
    await context.close();
});

test("Home: the recent list, and Clear all empties it at once", async () => {
    const { context, page } = await open("home");
    await page.waitForSelector("#home-recent .home-recent-item");
    assert.equal((await texts(page, ".home-recent-text"))[0], "Send the slides to Priya.");
    assert.equal(await page.isHidden("#home-stats"), false);
    assert.match(await page.textContent("#home-keys"), /Ctrl\+Shift\+U|Shift/);
    const reply = await core.ask("invoke main clear_history");
    assert.match(reply, /^reply success/);
    await page.waitForSelector(".home-recent-empty");
    assert.equal(await page.locator(".home-recent-item").count(), 0);
    await context.close();
});

/** A core of its own on a fresh data root with no bound on History, holding
 *  one dictation that found no text box (the pending notice) and then `later`
 *  dictations typed after it; `check` runs with it, and it is stopped after. */
async function withUndelivered(words, later, check) {
    const { root: own, core: busy } = await startOnData("zelmapp-history-notice-", { onboarding_seen: true, history_unlimited: true });
    try {
        const filed = await busy.ask(`undelivered ${words}`);
        assert.match(filed, /^undelivered [0-9a-f-]{36}$/);
        // While the failure card says it, History does not: the card is taken down first.
        assert.equal(await busy.ask("invoke failure dismiss_failure_window"), "reply success null");
        if (later > 0) assert.equal(await busy.ask(`dictated ${later} Typed where it belonged.`), `dictated ${later}`);
        await check(busy, filed.slice("undelivered ".length));
    } finally {
        await busy.stop();
        rmSync(own, { recursive: true, force: true });
    }
}

const pendingNotice = async (on) => (await on.ask("invoke main get_pending_notice")).replace(/^reply success /, "");
/** The core's notice once the page's clearing has reached it: the page takes
 *  its notice down first and tells the core on its way (at most 10 s here). */
const pendingNoticeOnceCleared = async (on) => {
    const until = Date.now() + 10_000;
    let notice = await pendingNotice(on);
    while (notice !== "null" && Date.now() < until) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        notice = await pendingNotice(on);
    }
    return notice;
};

test("History: Show me the row for a row below the window draws down to it, pins it and clears the notice", async () => {
    await withUndelivered("Call the plumber about the leak.", 240, async (busy, row) => {
        const { context, page, errors } = await open("history", busy);
        await page.waitForSelector(".history-delivery-notice");
        const drawn = (id) => page.locator(`#history-list .history-item[data-entry-id="${id}"]`);
        // The first window holds the rows of the view and its margins, far fewer than the 241 rows.
        const first = await page.locator("#history-list .history-item").count();
        assert.ok(first > 0 && first < 200, `the first window: ${first} rows`);
        assert.equal(await drawn(row).count(), 0, "the row lies below the window");

        await page.locator(".history-delivery-notice").getByRole("button", { name: "Show me the row" }).click();
        await page.waitForSelector(`.history-item.history-pinpointed[data-entry-id="${row}"]`);
        assert.equal(await drawn(row).locator(".history-text").textContent(), "Call the plumber about the leak.");
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.entryId), row, "the row has the focus");
        // Inside the list's visible part, read a few frames on; as the last row drawn
        // it sits flush with the list's bottom edge, hence the pixel of slack.
        const inView = await page.evaluate(async (id) => {
            for (let i = 0; i < 3; i += 1) await new Promise((resolve) => requestAnimationFrame(resolve));
            const list = document.getElementById("history-list").getBoundingClientRect();
            const item = document.querySelector(`.history-item[data-entry-id="${id}"]`).getBoundingClientRect();
            return item.top >= list.top - 1 && item.bottom <= list.bottom + 1;
        }, row);
        assert.equal(inView, true, "scrolled to where it can be seen");
        assert.equal(await page.locator(".history-delivery-notice").count(), 0);
        assert.equal(await pendingNoticeOnceCleared(busy), "null");

        // The next dictation redraws the list; the pinned row is drawn in the same
        // repaint, not cut away and brought back only when the list scrolls.
        await page.evaluate((id) => {
            window.rowWentMissing = false;
            new MutationObserver(() => {
                if (document.querySelector(`.history-item[data-entry-id="${id}"]`) === null) window.rowWentMissing = true;
            }).observe(document.getElementById("history-list"), { childList: true });
        }, row);
        assert.equal(await busy.ask("dictated 1 One more, typed at once."), "dictated 1");
        await page.waitForFunction(() => document.querySelector("#history-list .history-item .history-text")?.textContent === "One more, typed at once.");
        assert.equal(await page.evaluate(() => window.rowWentMissing), false, "pinned through the repaint");
        assert.equal(await drawn(row).count(), 1);
        assert.deepEqual(errors, []);
        await context.close();
    });
});

test("History: the row's Copy clears the notice and the rebuilt row keeps Copied ✓", async () => {
    const words = "Order more paper for the printer.";
    await withUndelivered(words, 0, async (busy, row) => {
        const { context, page, errors } = await open("history", busy);
        await page.waitForSelector(".history-delivery-notice");
        const item = page.locator(`#history-list .history-item[data-entry-id="${row}"]`);
        await item.evaluate((li) => (li.dataset.before = "yes"));
        await item.locator(".history-copy").click();
        // Read in the same frame as the notice is seen gone, well inside the word's time.
        const rebuilt = await page.waitForFunction((id) => {
            if (document.querySelector(".history-delivery-notice") !== null) return null;
            const li = document.querySelector(`.history-item[data-entry-id="${id}"]`);
            return li === null || li.dataset.before === "yes" ? null : { word: li.querySelector(".history-row-actions .copy-feedback")?.textContent };
        }, row);
        assert.deepEqual(await rebuilt.jsonValue(), { word: "Copied ✓" });
        assert.equal(await busy.clipboard(), words);
        assert.equal(await pendingNotice(busy), "null");
        assert.deepEqual(errors, []);
        await context.close();
    });
});


test("History: a scroll lays the page out once a frame and makes no element for the parts every row has", async () => {
    const { root: own, core: many } = await startOnData("zelmapp-history-scroll-", { onboarding_seen: true, history_unlimited: true });
    try {
        const ROWS = 600;
        assert.equal(await many.ask(`dictated ${ROWS} Typed where it belonged, one of many.`), `dictated ${ROWS}`);
        const { context, page, errors } = await open("history", many);
        await page.waitForSelector("#history-list .history-item");
        // The first window is whole once its lookahead is drawn, a frame after the rows show.
        await page.evaluate(async () => {
            for (let i = 0; i < 5; i += 1) await new Promise((resolve) => requestAnimationFrame(resolve));
        });
        const cdp = await context.newCDPSession(page);
        await cdp.send("Performance.enable");
        const layouts = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "LayoutCount").value;
        // Down 1,000 px a frame to the last row, then up again to the first, as a fling does, twice: the
        // second time every row element the window needs was made by the first.
        const fling = () =>
            page.evaluate(async () => {
                const list = document.getElementById("history-list");
                const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
                const make = Document.prototype.createElement;
                let made = 0;
                Document.prototype.createElement = function (...args) {
                    made += 1;
                    return make.apply(this, args);
                };
                const seen = new Set();
                const note = () => {
                    for (const item of list.querySelectorAll(".history-item")) seen.add(item.dataset.entryId);
                };
                let frames = 0;
                try {
                    for (let i = 0; i < 400 && list.scrollTop + list.clientHeight < list.scrollHeight - 1; i += 1, frames += 1) {
                        list.scrollTop += 1000;
                        await frame();
                        note();
                    }
                    const lastPlace = [...list.querySelectorAll(".history-item")].pop()?.getAttribute("aria-posinset");
                    for (let i = 0; i < 400 && list.scrollTop > 0; i += 1, frames += 1) {
                        list.scrollTop -= 1000;
                        await frame();
                        note();
                    }
                    await frame();
                    const top = list.querySelector(".history-item");
                    const firstInView = top.getBoundingClientRect().top - list.getBoundingClientRect().top;
                    return { frames, made, seen: seen.size, lastPlace, firstPlace: top.getAttribute("aria-posinset"), firstInView };
                } finally {
                    Document.prototype.createElement = make;
                }
            });
        const before = await layouts();
        const first = await fling();
        const between = await layouts();
        const second = await fling();
        const ran = [between - before, (await layouts()) - between];
        console.log(`scroll over ${ROWS} rows and back, twice: ${first.frames} and ${second.frames} frames, ${ran.join(" and ")} layouts, ${first.made} and ${second.made} elements made`);
        for (const run of [first, second]) {
            assert.equal(run.lastPlace, String(ROWS), "the last row is reached");
            assert.equal(run.firstPlace, "1", "and the first again");
            assert.ok(Math.abs(run.firstInView) < 40, `the first row at the top of the list: ${run.firstInView} px`);
            assert.ok(run.seen >= ROWS, `every row was drawn on the way: ${run.seen}`);
        }
        // A scroll frame reads what the last frame laid out and then changes the document: one layout
        // a frame, the frame's own, and none forced by a read after a write.
        assert.ok(ran[0] <= first.frames + 5 && ran[1] <= second.frames + 5, `layouts: ${ran.join(", ")} in ${first.frames}, ${second.frames} frames`);
        // A row's element keeps its buttons, icons and status lines for the next row it shows, and the
        // header carried over the window is one element: once the window's elements are made, none are.
        assert.ok(second.made <= ROWS / 20, `elements made in the second scroll: ${second.made} for ${second.seen} rows`);
        assert.deepEqual(errors, []);
        await context.close();
    } finally {
        await many.stop();
        rmSync(own, { recursive: true, force: true });
    }
});
