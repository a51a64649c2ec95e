// The notes folder's "Change folder…" in Debian's Chromium against the real
// core on the simulated desktop, with a vault on disk: a cancelled picker
// changes nothing; a move that cannot carry the notes shows the sentence for
// the refusal in an alert, repaints the card from get_data_dir (now the new
// folder) and tells the notes tab to reload. A picture of the card in light
// and dark goes to ZELMAPP_SHOTS_DIR (default /tmp/notes-dir-shots).
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/notes/notes-dir.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { launchChromium, startOnData } from "../../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/notes-dir-shots";

let root;
let dataDir;
let core;
let browser;
let elsewhere;

before(async () => {
    ({ root, dataDir, core } = await startOnData("zelmapp-notes-dir-", { onboarding_seen: true }));
    const vault = join(dataDir, "notes");
    mkdirSync(vault, { recursive: true });
    for (const name of ["Plan", "Groceries", "Ideas"]) writeFileSync(join(vault, `${name}.md`), `${name} text\n`);
    // The new folder holds a link out of it, so its listing cannot vouch that
    // it is empty: nothing may be carried into it.
    elsewhere = join(root, "elsewhere");
    mkdirSync(elsewhere);
    writeFileSync(join(root, "outside.md"), "not in the folder\n");
    symlinkSync(join(root, "outside.md"), join(elsewhere, "Away.md"));
    // The core lists the folder in the background as it starts: ask until it has.
    let listing = await core.ask("invoke main get_notes");
    for (let i = 0; i < 300 && /"not_yet_loaded"/.test(listing); i++) {
        await new Promise((done) => setTimeout(done, 100));
        listing = await core.ask("invoke main get_notes");
    }
    assert.match(listing, /^reply success .*"Groceries"/);
    browser = await launchChromium();
    mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function openDataCard(theme = "light") {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 }, colorScheme: theme });
    await context.addInitScript((t) => {
        localStorage.setItem("zelm-theme", t);
        window.__reloads = 0;
        window.addEventListener("zelmpad:reload", () => (window.__reloads += 1));
    }, theme);
    const page = await context.newPage();
    const alerts = [];
    page.on("dialog", (dialog) => {
        alerts.push(dialog.message());
        void dialog.accept();
    });
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await page.click('.sidebar-link[data-target-tab="general"]');
    await page.waitForFunction(() => document.getElementById("notes-dir-path").textContent.endsWith("notes"));
    return { context, page, alerts };
}

const pickerCalls = async () => (await core.calls()).filter((c) => ["pick_notes_dir", "get_data_dir"].includes(c.name));

test("a cancelled picker leaves the card and the notes tab as they were", async () => {
    const { context, page, alerts } = await openDataCard();
    const before = await page.textContent("#notes-dir-path");
    const seen = (await pickerCalls()).length;
    assert.equal(await core.ask("pick_folder"), "ok");
    await page.click("#change-notes-dir");
    for (let i = 0; i < 100 && (await pickerCalls()).length === seen; i += 1) await new Promise((r) => setTimeout(r, 50));
    // Time for anything the answer would set off.
    await new Promise((r) => setTimeout(r, 300));
    const calls = (await pickerCalls()).slice(seen);
    assert.deepEqual(calls.map((c) => [c.name, c.kind, c.reply]), [["pick_notes_dir", "success", "null"]]);
    assert.deepEqual(alerts, []);
    assert.equal(await page.textContent("#notes-dir-path"), before);
    assert.equal(await page.evaluate(() => window.__reloads), 0);
    await context.close();
});

test("a move that carries nothing says so, repaints the card from the core and reloads the notes", async () => {
    for (const theme of ["light", "dark"]) {
        const { context, page } = await openDataCard(theme);
        await page.locator("#data-section").screenshot({ path: join(SHOTS, `notes-dir-card-${theme}.png`) });
        await context.close();
    }
    const { context, page, alerts } = await openDataCard();
    const seen = (await pickerCalls()).length;
    assert.equal(await core.ask(`pick_folder ${elsewhere}`), "ok");
    await page.click("#change-notes-dir");
    await page.waitForFunction(() => window.__reloads === 1);
    assert.deepEqual(alerts, [
        "The notes folder was changed, but 3 notes could not be copied into it. They are still in the previous folder.",
    ]);
    // The card shows where the notes folder is now, also as its tooltip.
    assert.equal(await page.textContent("#notes-dir-path"), elsewhere);
    assert.equal(await page.getAttribute("#notes-dir-path", "title"), elsewhere);
    const calls = (await pickerCalls()).slice(seen);
    assert.deepEqual(
        calls.map((c) => [c.name, c.kind]),
        [
            ["pick_notes_dir", "rejection"],
            ["get_data_dir", "success"],
        ],
    );
    assert.equal(JSON.parse(calls[0].reply), "notes_dir_partial_copy:3");
    // The notes stay where they were; nothing was written beside the link.
    for (const name of ["Plan", "Groceries", "Ideas"]) assert.ok(existsSync(join(dataDir, "notes", `${name}.md`)));
    assert.ok(!existsSync(join(elsewhere, "Plan.md")));
    await context.close();
});
