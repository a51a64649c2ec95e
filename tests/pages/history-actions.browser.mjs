// The History actions in Debian's Chromium against the real core on the
// simulated desktop (build/loopback_host): a row saved as a ZelmPad note and
// opened from its reply, then Clear all through its strip and the typed count,
// leaving an empty list on disk.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/history-actions.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Core, launchChromium, openHistory as openOn, wav } from "./loopback-core.mjs";

const openHistory = () => openOn(browser, core);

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
