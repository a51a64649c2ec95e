// Select mode and the Storage controls in Debian's Chromium against the real
// core on the simulated desktop (build/loopback_host): three rows deleted
// while one clip cannot go, a grouped dictation saved as one note from its
// label, and the Storage section's writes reaching settings.json.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/history/history-select.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { launchChromium, openHistory, startOnData, wav } from "../../loopback-core.mjs";

const now = Date.now();
const clipId = (n) => `${String(now - n * 1000).padStart(13, "0")}-${(0xc0000000 + n).toString(16)}`;

let browser;
const started = [];

before(async () => {
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    for (const { core, root } of started) {
        await core.stop();
        rmSync(root, { recursive: true, force: true });
    }
});

/** A core of its own over these rows, each clip written as a short WAV. */
async function coreWith(rows, settings = {}) {
    const run = await startOnData("zelmapp-history-select-", { onboarding_seen: true, persist_history: true, ...settings }, (root) => {
        const data = join(root, "in.qerv.zelmapp");
        mkdirSync(join(data, "recordings", "history"), { recursive: true });
        for (const row of rows) if (row.audio) writeFileSync(join(data, "recordings", "history", `${row.audio}.wav`), wav(400));
        writeFileSync(join(data, "history.json"), JSON.stringify(rows, null, 2));
        return {};
    });
    started.push(run);
    return run;
}

const rowOf = (page, words) => page.locator("#history-list .history-item", { hasText: words });
const callsOf = async (core, name) => (await core.calls()).filter((c) => c.name === name).map((c) => JSON.parse(c.args));

test("History: three rows deleted while one clip cannot go keep that dictation, and Try again sends its id alone", async () => {
    const rows = [1, 2, 3].map((n) => ({ type: "transcription", text: `Dictation number ${n}.`, timestamp_ms: now - (10 - n) * 1000, audio: clipId(n) }));
    const { core, dataDir } = await coreWith(rows);
    const { context, page, errors } = await openHistory(browser, core);
    assert.equal(await core.ask(`refuse_remove ${clipId(2)}.wav`), "refusing");
    await page.click("#history-select");
    await page.click("#history-select-all");
    assert.match(await page.textContent("#history-select-summary"), /^3 selected · 3 recordings, /);
    await page.click("#history-select-delete");
    await page.click("#history-select-confirm-delete");
    const result = page.locator("#history-select-result");
    await result.waitFor();
    assert.equal(await result.locator("p").first().textContent(), "Deleted 2 dictations from History, and 2 recordings (25 KB).");
    assert.equal(await result.locator("strong").textContent(), "1 recording couldn't be deleted, so its dictation was kept in History:");
    assert.match(await result.locator("li").textContent(), /: “Dictation number 2\.”: /);
    await page.waitForFunction(() => document.querySelectorAll("#history-list .history-item").length === 1);
    assert.equal(await rowOf(page, "Dictation number 2").count(), 1, "the dictation whose clip stayed is kept");
    const sent = await callsOf(core, "delete_history_entries");
    assert.equal(sent.length, 1);
    assert.equal(sent[0].ids.length, 3);

    const first = await result.locator("p").first().textContent();
    await result.locator("button", { hasText: "Try again" }).click();
    await page.waitForFunction(() => document.querySelectorAll("#history-list .history-item").length === 0);
    // The list can empty on the core's change event before the command's own
    // answer comes back and the strip shows the retry's result.
    await page.waitForFunction((before) => document.querySelector("#history-select-result p")?.textContent !== before, first);
    const retried = await callsOf(core, "delete_history_entries");
    assert.equal(retried.length, 2);
    assert.deepEqual(retried[1].ids, [sent[0].ids[1]], "only the kept dictation's id");
    assert.equal(await page.locator("#history-select-result p").first().textContent(), "Deleted 1 dictation from History, and 1 recording (13 KB).");
    assert.deepEqual(readdirSync(join(dataDir, "recordings", "history")), []);
    assert.deepEqual(JSON.parse(readFileSync(join(dataDir, "history.json"), "utf8")), []);
    assert.deepEqual(errors, []);
    await context.close();
});

test("History: a grouped dictation is named and saved as one note from its label, then opened", async () => {
    const rows = [
        { type: "transcription", text: "Numbers first,", timestamp_ms: now - 30_000, session: "run#4" },
        { type: "transcription", text: "then the summary.", timestamp_ms: now - 20_000, session: "run#4" },
        { type: "transcription", text: "A thought of its own.", timestamp_ms: now - 10_000 },
    ];
    const { core, dataDir } = await coreWith(rows);
    const { context, page, errors } = await openHistory(browser, core);
    const label = page.locator("#history-list .history-group-label");
    await label.locator(".history-add-name").click();
    await label.locator(".history-name-input").fill("Quarterly plan");
    await page.keyboard.press("Enter");
    await label.locator(".history-name").waitFor();
    assert.equal(await label.locator(".history-name").textContent(), "Quarterly plan");
    assert.equal(JSON.parse(readFileSync(join(dataDir, "history.json"), "utf8"))[0].name, "Quarterly plan", "stored on the oldest segment");

    await label.locator(".history-row-actions .history-note").click();
    const reply = label.locator(".history-note-reply.is-saved");
    await reply.waitFor();
    assert.equal(await reply.textContent(), "Saved to ZelmPad as Quarterly plan · Open");
    const vault = join(dataDir, "notes");
    assert.deepEqual(readdirSync(vault).filter((n) => n.endsWith(".md")), ["Quarterly plan.md"]);
    assert.equal(readFileSync(join(vault, "Quarterly plan.md"), "utf8").trimEnd(), "Numbers first, then the summary.");
    await reply.locator("button", { hasText: "Open" }).click();
    let opened = [];
    for (let i = 0; i < 50 && opened.length === 0; i += 1) {
        opened = await callsOf(core, "open_notes_window");
        if (opened.length === 0) await page.waitForTimeout(100);
    }
    assert.equal(opened.length, 1);
    assert.equal(opened[0].open.note, "existing");
    assert.deepEqual(errors, []);
    await context.close();
});

test("History: the Storage section's writes reach settings.json, and the header follows the limit", async () => {
    const rows = [{ type: "transcription", text: "Only row.", timestamp_ms: now - 1000 }];
    const { core, dataDir } = await coreWith(rows, { history_unlimited: true, history_size: 300, save_recordings: true });
    const { context, page, errors } = await openHistory(browser, core);
    const settings = () => JSON.parse(readFileSync(join(dataDir, "settings.json"), "utf8"));
    await page.waitForFunction(() => document.getElementById("history-meta")?.textContent === "1 entries — no limit");
    await page.click("#history-storage summary");
    assert.equal(await page.inputValue("#history-size"), "300");
    assert.equal(await page.isDisabled("#history-size"), true);
    await page.uncheck("#history-unlimited");
    await page.waitForFunction(() => document.getElementById("history-meta")?.textContent === "1 of 300 entries");
    await page.fill("#history-size", "3");
    await page.press("#history-size", "Tab");
    await page.waitForFunction(() => document.getElementById("history-size")?.value === "5");
    assert.equal(await page.textContent("#history-meta"), "1 of 5 entries");
    await page.waitForFunction(() => /^Text saved to disk · audio on/.test(document.getElementById("history-storage-status")?.textContent ?? ""));
    await page.uncheck("#save-recordings-history");
    await page.check("#save-recordings-history");
    await page.waitForFunction(() => document.querySelector("#save-recordings-history-hint strong")?.textContent === "On.");
    // The hint may still read "On." from before the first change's answer
    // came back: wait for the core to have answered both writes (a call is
    // listed as it starts, before the core has saved the settings).
    let writes = [];
    const answered = async () => (await core.calls()).filter((c) => c.name === "set_save_recordings" && c.kind !== "").map((c) => JSON.parse(c.args));
    for (let i = 0; i < 200 && (writes = await answered()).length < 2; i += 1) await page.waitForTimeout(50);
    assert.deepEqual(writes.map((w) => w.enabled), [false, true]);
    const stored = settings();
    assert.deepEqual([stored.history_unlimited, stored.history_size, stored.save_recordings], [false, 5, true]);
    assert.deepEqual(errors, []);
    await context.close();
});
