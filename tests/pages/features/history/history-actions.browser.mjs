// The History actions in Debian's Chromium against the real core on the
// simulated desktop (build/loopback_host): a row saved as a ZelmPad note and
// opened from its reply, then Clear all through its strip and the typed count,
// leaving an empty list on disk; a dictionary mark opening its rule, and Back
// to the same search, row, height and focus. Pictures of the marked row and
// the Dictionary's back bar go to ZELMAPP_SHOTS_DIR (default /tmp/history-fixes-shots).
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/history/history-actions.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Core, launchChromium, openHistory as openOn, wav } from "../../loopback-core.mjs";
import { markedRow } from "./marked-row.mjs";

const openHistory = (on = core, theme = undefined) => openOn(browser, on, theme);
const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/history-fixes-shots";

const now = Date.now();
const clipId = (n) => `${String(now - n * 1000).padStart(13, "0")}-${(0xb0000000 + n).toString(16)}`;
const ROWS = [
    { type: "transcription", text: "Call the landlord about the tap. Then buy milk.", timestamp_ms: now - 120_000 },
    { type: "transcription", text: "Send the slides to Priya.", timestamp_ms: now - 60_000, audio: clipId(1) },
    { type: "error", text: "The microphone stopped sending sound.", timestamp_ms: now - 30_000 },
    { type: "transcription", text: "Book the train for Friday.", timestamp_ms: now - 20_000, audio: clipId(2) },
];

let root;
let data;
let core;
let browser;

before(async () => {
    root = mkdtempSync(join(tmpdir(), "zelmapp-history-actions-"));
    data = join(root, "in.qerv.zelmapp");
    mkdirSync(join(data, "recordings", "history"), { recursive: true });
    for (const n of [1, 2]) writeFileSync(join(data, "recordings", "history", `${clipId(n)}.wav`), wav(800));
    writeFileSync(join(data, "settings.json"), JSON.stringify({ onboarding_seen: true, persist_history: true }));
    writeFileSync(join(data, "history.json"), JSON.stringify(ROWS, null, 2));
    core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

const rowOf = (page, words) => page.locator("#history-list .history-item", { hasText: words });

test("History: a row saved as a note lands in the vault, and Open opens it", async () => {
    const { context, page, errors } = await openHistory();
    const row = rowOf(page, "Call the landlord");
    assert.equal(await rowOf(page, "microphone stopped").locator(".history-note").count(), 0, "an error row has no words to save");
    await row.locator(".history-note").click();
    const reply = row.locator(".history-note-reply.is-saved");
    await reply.waitFor();
    assert.equal(await reply.textContent(), "Saved to ZelmPad as Call the landlord about the tap · Open");
    const vault = join(data, "notes");
    assert.deepEqual(readdirSync(vault).filter((n) => n.endsWith(".md")), ["Call the landlord about the tap.md"]);
    assert.equal(readFileSync(join(vault, "Call the landlord about the tap.md"), "utf8").trimEnd(), ROWS[0].text);
    await reply.locator("button", { hasText: "Open" }).click();
    let opened = 0;
    for (let i = 0; i < 50 && opened === 0; i += 1) {
        opened = (await core.calls()).filter((c) => c.name === "open_notes_window").length;
        if (opened === 0) await page.waitForTimeout(100);
    }
    assert.equal(opened, 1);
    assert.equal(await row.locator(".history-note-reply.is-fail").count(), 0, "the notes window opened");
    assert.deepEqual(errors, []);
    await context.close();
});

test("History: a name typed while the list repaints survives and saves once", async () => {
    const { context, page, errors } = await openHistory();
    const row = rowOf(page, "Send the slides");
    await row.locator(".history-add-name").click();
    const field = page.locator(".history-name-input");
    await field.waitFor();
    await field.pressSequentially("Slides for");
    assert.equal(await core.ask("emit zelmapp://history-changed"), "emitted");
    await page.waitForFunction(() => document.activeElement?.classList.contains("history-name-input") === true);
    await page.keyboard.type(" Priya");
    assert.equal(await page.inputValue(".history-name-input"), "Slides for Priya", "the typed text outlived the repaint");
    await page.keyboard.press("Enter");
    await rowOf(page, "Send the slides").locator(".history-name").waitFor();
    assert.equal(await rowOf(page, "Send the slides").locator(".history-name").textContent(), "Slides for Priya");
    const sent = (await core.calls()).filter((c) => c.name === "set_history_entry_name");
    assert.equal(sent.length, 1, "Enter and the blur the repaint causes save once");
    assert.equal(JSON.parse(sent[0].args).name, "Slides for Priya");
    assert.equal(JSON.parse(readFileSync(join(data, "history.json"), "utf8"))[1].name, "Slides for Priya");
    assert.deepEqual(errors, []);
    await context.close();
});

test("History: the clean-up preview hands its rows to select mode", async () => {
    const { context, page, errors } = await openHistory();
    await page.click("#history-storage summary");
    await page.click("#recordings-cleanup-open");
    await page.waitForSelector("#recordings-cleanup:not([hidden])");
    await page.check('input[name="recordings-cleanup-scope"][value="all"]');
    await page.waitForFunction(() => /^2 recordings · /.test(document.querySelector(".recordings-cleanup-headline")?.textContent ?? ""));
    assert.equal(await page.textContent("#recordings-cleanup-delete"), "Delete 2 recordings");
    await page.click("#recordings-cleanup-select");
    await page.waitForSelector("#history-select-bar");
    assert.equal(await page.isHidden("#recordings-cleanup"), true);
    assert.match(await page.textContent("#history-select-summary"), /^2 selected · 2 recordings, /);
    const ticked = await page.$$eval("#history-list .history-item.is-selected .history-text", (els) => els.map((e) => e.textContent));
    assert.deepEqual(ticked.sort(), [ROWS[3].text, ROWS[1].text].sort());
    assert.equal((await core.calls()).filter((c) => c.name === "delete_selected_recordings").length, 0, "a preview deletes nothing");
    await page.click("#history-select-done");
    assert.deepEqual(errors, []);
    await context.close();
});

test("History: select mode deletes recordings only and keeps every row, then deletes the ticked rows", async () => {
    const { context, page, errors } = await openHistory();
    await page.click("#history-select");
    await page.waitForSelector("#history-select-bar");
    assert.equal(await page.isHidden("#history-header"), true);
    await rowOf(page, "Send the slides").locator(".history-select-box").check();
    await rowOf(page, "Book the train").locator(".history-select-box").check();
    assert.match(await page.textContent("#history-select-summary"), /^2 selected · 2 recordings, /);
    await page.click("#history-select-delete-recordings");
    assert.match(await page.textContent("#history-select-confirm strong"), /^Delete 2 recordings \(.*\) from 2 selected dictations\?$/);
    await page.click("#history-select-confirm-delete");
    await page.waitForSelector("#history-select-result");
    assert.equal((await page.textContent("#history-select-result p")).startsWith("Deleted 2 recordings"), true);
    assert.equal((await core.calls()).filter((c) => c.name === "delete_history_entries").length, 0, "recordings only never deletes rows");
    assert.equal(await page.locator("#history-list .history-item").count(), 4, "every row kept");
    assert.deepEqual(readdirSync(join(data, "recordings", "history")), []);
    await page.click("#history-select-result-close");
    assert.equal(await page.isHidden("#history-header"), false, "the header is back once select mode ended");

    await page.click("#history-select");
    await rowOf(page, "microphone stopped").locator(".history-select-box").check();
    await rowOf(page, "Book the train").locator(".history-select-box").check();
    await page.click("#history-select-delete");
    await page.click("#history-select-confirm-delete");
    await page.waitForSelector("#history-select-result");
    assert.equal(await page.textContent("#history-select-result p"), "Deleted 2 dictations from History.");
    await page.waitForFunction(() => document.querySelectorAll("#history-list .history-item").length === 2);
    assert.deepEqual(
        JSON.parse(readFileSync(join(data, "history.json"), "utf8")).map((r) => r.text),
        [ROWS[0].text, ROWS[1].text],
    );
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#history-select-result").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
});

test("History: Clear all asks in a strip, then for the typed count, and empties the file", async () => {
    const { context, page, errors } = await openHistory();
    await page.click("#history-clear");
    await page.waitForSelector("#clear-all-strip");
    assert.equal(await page.isHidden("#history-header"), true);
    assert.equal(await page.textContent("#clear-all-strip strong"), "Delete 2 transcripts?");
    await page.click("#clear-all-strip-delete");
    const field = page.locator("#clear-all-typed");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "clear-all-typed");
    assert.equal(await page.isDisabled("#clear-all-confirm"), true);
    await field.fill("3");
    assert.equal(await page.isDisabled("#clear-all-confirm"), true);
    await field.fill("2");
    await page.click("#clear-all-confirm");
    await page.waitForSelector("#history-list .history-empty");
    assert.equal(await page.isHidden("#history-header"), false);
    assert.equal((await core.calls()).filter((c) => c.name === "clear_history").length, 1);
    assert.deepEqual(JSON.parse(readFileSync(join(data, "history.json"), "utf8")), []);
    assert.deepEqual(errors, []);
    await context.close();
});

const MARKED = markedRow(now - 9_000_000);

/** A picture once two frames have been drawn: a busy machine can hand back a frame from before the last change. */
async function shot(page, what, name) {
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await what.screenshot({ path: join(SHOTS, name) });
}

test("History: a mark opens the Dictionary and Back restores search, row and focus", async () => {
    const marksRoot = mkdtempSync(join(tmpdir(), "zelmapp-history-marks-"));
    const marksData = join(marksRoot, "in.qerv.zelmapp");
    mkdirSync(marksData, { recursive: true });
    const dictionary = [{ from: "other", to: "Other" }, { from: "acne, akme", to: "Acme" }, { from: "helm", to: "Zelm" }];
    writeFileSync(join(marksData, "settings.json"), JSON.stringify({
        onboarding_seen: true, persist_history: true, history_size: 1000,
        transforms: { dictionary, snippets: [{ trigger: "sig", expansion: "Best, Jo" }] },
    }));
    // 260 newer rows that the search keeps too, so the marked row lies below the first window.
    const filler = Array.from({ length: 260 }, (_, i) => ({ type: "transcription", text: `invoice number ${i} is paid`, timestamp_ms: now - 8_000_000 + i * 1000 }));
    writeFileSync(join(marksData, "history.json"), JSON.stringify([MARKED, ...filler], null, 2));
    const marksCore = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: marksRoot });
    mkdirSync(SHOTS, { recursive: true });
    try {
        for (const theme of ["light", "dark"]) {
            const { context, page, errors } = await openHistory(marksCore, theme);
            await page.fill("#history-search", "invoice");
            await page.waitForFunction(() => /^\d{3} dictations match$/.test(document.getElementById("history-search-count")?.textContent ?? ""));
            const row = page.locator("#history-list .history-item", { hasText: "Send the Acme invoice" });
            assert.equal(await row.count(), 0, "below the first window");
            // Scroll down until the window draws it, then bring it to the middle of the list.
            for (let i = 0; i < 40 && (await row.count()) === 0; i += 1) {
                await page.evaluate(() => {
                    const list = document.getElementById("history-list");
                    list.scrollTop = list.scrollHeight;
                });
                await page.waitForTimeout(50);
            }
            // Rows near the view are laid out only in the next frames (their height
            // is estimated until then): centre the row again once they are, and
            // measure where it came to rest.
            await row.evaluate((el) => new Promise((done) => {
                el.scrollIntoView({ block: "center" });
                requestAnimationFrame(() => requestAnimationFrame(() => {
                    el.scrollIntoView({ block: "center" });
                    done();
                }));
            }));
            const before = await row.evaluate((el) => {
                const list = document.getElementById("history-list");
                return { top: el.getBoundingClientRect().top - list.getBoundingClientRect().top, scrollTop: list.scrollTop };
            });
            assert.ok(before.scrollTop > 0);
            assert.deepEqual(await row.locator(".dict-mark").allTextContents(), ["Acme", "invoice", "Zelm"]);
            assert.equal(await row.locator(".dict-mark[data-mark='1'] mark.search-hit").textContent(), "invoice");
            await row.locator(".fix-snippet").click();
            await row.locator(".history-make-rule").hover();
            await shot(page, row, `history-row-marks-${theme}.png`);
            await shot(page, page, `history-marks-${theme}.png`);

            await row.locator(".dict-mark", { hasText: "Acme" }).click();
            await page.waitForSelector("#dictionary-page.active #dict-back:not([hidden])");
            assert.equal(await page.isHidden("#snip-back"), true);
            const landed = await page.evaluate(() => {
                const el = document.activeElement;
                return { flash: el?.classList.contains("rule-flash"), from: el?.querySelector(".rule-from")?.value };
            });
            assert.deepEqual(landed, { flash: true, from: "acne, akme" });
            await shot(page, page, `dictionary-back-${theme}.png`);

            // A dictation lands while the Dictionary shows: History is stale when Back is pressed.
            // The core answers once the row is filed, but the window hears of it only through its
            // event channel, later: Back waits until the window has heard it (the page's own
            // handler, registered long before this one, has run by then).
            await page.evaluate(() => window.__ZELMAPP__.listen("zelmapp://transcription", () => { window.__dictationHeard = true; }).then(() => undefined));
            assert.equal(await marksCore.ask("dictated 1 invoice number late"), "dictated 1");
            await page.waitForFunction(() => window.__dictationHeard === true);
            const loads = (await marksCore.calls()).filter((c) => c.name === "get_history").length;
            await page.click("#dict-back-btn");
            await page.waitForFunction(() => document.activeElement?.classList.contains("dict-mark") === true);
            // The rows around it are laid out over the next frames; it must come to rest where it was.
            await page.waitForFunction((top) => {
                const item = document.activeElement?.closest(".history-item");
                const list = document.getElementById("history-list");
                return item !== undefined && item !== null && Math.abs(item.getBoundingClientRect().top - list.getBoundingClientRect().top - top) <= 2;
            }, before.top, { timeout: 15000 }).catch(() => undefined);
            assert.ok((await marksCore.calls()).filter((c) => c.name === "get_history").length > loads, "loaded first");
            const after = await page.evaluate(() => {
                const list = document.getElementById("history-list");
                const mark = document.activeElement;
                const item = mark.closest(".history-item");
                return {
                    query: document.getElementById("history-search").value,
                    text: item.querySelector(".history-text").textContent,
                    mark: mark.textContent,
                    top: item.getBoundingClientRect().top - list.getBoundingClientRect().top,
                    bar: document.getElementById("dict-back").hidden,
                    shown: document.querySelector(".tab-page.active")?.id,
                };
            });
            assert.equal(after.shown, "history-page");
            assert.equal(after.query, "invoice");
            assert.equal(after.text, MARKED.text);
            assert.equal(after.mark, "Acme");
            assert.ok(Math.abs(after.top - before.top) <= 2, `kept at its height: ${after.top} vs ${before.top}`);
            assert.equal(after.bar, true);

            // Make a rule from a word selected in the row: the button names it, and the press starts a pending rule.
            const marked = page.locator("#history-list .history-item", { hasText: "Send the Acme invoice" });
            await marked.evaluate((item) => {
                const piece = [...item.querySelectorAll(".history-text > span")].find((s) => s.textContent === " HQ ");
                window.getSelection().setBaseAndExtent(piece.firstChild, 1, piece.firstChild, 3);
            });
            await marked.locator(".history-make-rule.is-naming").waitFor();
            assert.equal(await marked.locator(".history-make-rule-words").textContent(), "Rule from “HQ”");
            await shot(page, marked, `history-row-make-rule-${theme}.png`);
            await marked.locator(".history-make-rule").click();
            await page.waitForSelector("#dictionary-page.active #dict-from-history-hint:not([hidden])");
            const pending = page.locator("#dict-rows .rule-row").first();
            assert.equal(await pending.locator(".rule-from").inputValue(), "HQ");
            assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("rule-to")), true);
            await shot(page, page, `dictionary-rule-from-history-${theme}.png`);
            if (theme === "light") {
                await page.keyboard.type("Headquarters");
                await page.keyboard.press("Tab");
                const stored = () => JSON.parse(readFileSync(join(marksData, "settings.json"), "utf8")).transforms.dictionary;
                for (let i = 0; i < 50 && stored().length === dictionary.length; i += 1) await page.waitForTimeout(100);
                assert.deepEqual(stored(), [{ from: "HQ", to: "Headquarters" }, ...dictionary]);
            } else {
                await page.click("#dict-back-btn");
                assert.equal(await page.locator("#dict-rows .rule-row").count(), dictionary.length + 1, "the pending rule with no written form is dropped");
            }
            assert.deepEqual(errors, []);
            await context.close();
        }
    } finally {
        await marksCore.stop();
        rmSync(marksRoot, { recursive: true, force: true });
    }
});
