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
import { chromium } from "playwright-core";

import { Core } from "./loopback-core.mjs";

const now = Date.now();
const ROWS = [
    { type: "transcription", text: "Call the landlord about the tap. Then buy milk.", timestamp_ms: now - 120_000 },
    { type: "transcription", text: "Send the slides to Priya.", timestamp_ms: now - 60_000 },
    { type: "error", text: "The microphone stopped sending sound.", timestamp_ms: now - 30_000 },
];

let root;
let data;
let core;
let browser;

before(async () => {
    root = mkdtempSync(join(tmpdir(), "zelmapp-history-actions-"));
    data = join(root, "in.qerv.zelmapp");
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, "settings.json"), JSON.stringify({ onboarding_seen: true, persist_history: true }));
    writeFileSync(join(data, "history.json"), JSON.stringify(ROWS, null, 2));
    core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function openHistory() {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await page.click('.sidebar-link[data-target-tab="history"]');
    await page.waitForSelector("#history-list .history-item");
    return { context, page, errors };
}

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
    assert.equal(readFileSync(join(vault, "Call the landlord about the tap.md"), "utf8"), ROWS[0].text);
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

test("History: Clear all asks in a strip, then for the typed count, and empties the file", async () => {
    const { context, page, errors } = await openHistory();
    await page.click("#history-clear");
    await page.waitForSelector("#clear-all-strip");
    assert.equal(await page.isHidden("#history-header"), true);
    assert.equal(await page.textContent("#clear-all-strip strong"), "Delete 3 transcripts?");
    await page.click("#clear-all-strip-delete");
    const field = page.locator("#clear-all-typed");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "clear-all-typed");
    assert.equal(await page.isDisabled("#clear-all-confirm"), true);
    await field.fill("2");
    assert.equal(await page.isDisabled("#clear-all-confirm"), true);
    await field.fill("3");
    await page.click("#clear-all-confirm");
    await page.waitForSelector("#history-list .history-empty");
    assert.equal(await page.isHidden("#history-header"), false);
    assert.equal((await core.calls()).filter((c) => c.name === "clear_history").length, 1);
    assert.deepEqual(JSON.parse(readFileSync(join(data, "history.json"), "utf8")), []);
    assert.deepEqual(errors, []);
    await context.close();
});
