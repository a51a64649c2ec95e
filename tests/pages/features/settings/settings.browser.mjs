// The settings pages in Debian's Chromium against the real core on the
// simulated desktop (build/loopback_host), with a data folder on disk: at load
// the page's reads go ahead of the Prompts card's, the page hydrates from a
// written settings.json, a hand edit makes the next save refused and the
// banner says so (also in a page opened later), the search lands on a switch,
// and a model file dropped into the folder is listed after a window focus. Screenshots of the pages in light and dark go
// to ZELMAPP_SHOTS_DIR (default /tmp/settings-shots) for a person to look at.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/settings/settings.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { startOnData } from "../../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/settings-shots";
const STORED = {
    silence_ms: 3500,
    inject_mode: "type",
    dictation_mode: "instant",
    sounds_enabled: true,
    onboarding_seen: true,
    launch_at_login: false,
};

let root;
let dataDir;
let core;
let browser;

before(async () => {
    ({ root, dataDir, core } = await startOnData("zelmapp-settings-", STORED));
    mkdirSync(join(dataDir, "models"), { recursive: true });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
    mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function openSettings(theme = "light") {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 }, colorScheme: theme });
    await context.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    const page = await context.newPage();
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await page.click('.sidebar-link[data-target-tab="general"]');
    // Hydrated: the model card has painted its list.
    await page.waitForFunction(() => document.querySelector('#model option[value=":own-file"]') !== null);
    return { context, page };
}

test("at load the Settings page's reads come first: the Prompts card of the page not in view asks once the page has hydrated", async () => {
    const earlier = (await core.calls()).length;
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 } });
    const page = await context.newPage();
    await page.goto(core.url.href);
    await page.waitForFunction(() => performance.getEntriesByName("settings-hydrated").length > 0);
    await page.waitForFunction(() => document.querySelectorAll("#prompts-list .prompt-row").length > 0);
    const names = (await core.calls()).slice(earlier).map((c) => c.name);
    assert.ok(names.includes("list_models"), names.join(","));
    assert.ok(names.lastIndexOf("list_models") < names.indexOf("get_prompts"), names.join(","));
    await context.close();
});

test("the page hydrates from the settings file the core read", async () => {
    const { context, page } = await openSettings();
    const seen = await page.evaluate(() => ({
        continuous: document.getElementById("continuous-listening").checked,
        slider: document.getElementById("silence-ms").value,
        readout: document.getElementById("silence-value").textContent,
        inject: document.getElementById("inject-mode").value,
        mode: document.getElementById("dictation-mode").value,
        sounds: document.getElementById("sounds-enabled").checked,
        launch: document.getElementById("launch-at-login").checked,
        hint: document.getElementById("inject-mode-hint").textContent,
    }));
    assert.deepEqual(
        { ...seen, hint: seen.hint.slice(0, 20) },
        { continuous: false, slider: "3500", readout: "3.5", inject: "type", mode: "instant", sounds: true, launch: false, hint: "Types your words and" },
    );
    await context.close();
});

test("screenshots of the settings pages, light and dark", async () => {
    for (const theme of ["light", "dark"]) {
        const { context, page } = await openSettings(theme);
        await page.waitForTimeout(600); // the cards' entrance animation
        await page.screenshot({ path: `${SHOTS}/general-${theme}.png` });
        await page.evaluate(() => document.querySelector(".content-pane").scrollTo(0, 1500));
        await page.waitForTimeout(300);
        await page.screenshot({ path: `${SHOTS}/general-${theme}-lower.png` });
        await page.keyboard.press("Control+k");
        await page.keyboard.type("mic");
        await page.waitForTimeout(300);
        await page.screenshot({ path: `${SHOTS}/search-${theme}.png` });
        await page.keyboard.press("Escape");
        await page.click('.sidebar-link[data-target-tab="what-leaves"]');
        await page.waitForFunction(() => document.getElementById("leaves-model-download-chip").textContent !== "Checking…");
        await page.waitForTimeout(500);
        await page.screenshot({ path: `${SHOTS}/what-leaves-${theme}.png` });
        await page.click('.sidebar-link[data-target-tab="about"]');
        await page.waitForTimeout(500);
        await page.screenshot({ path: `${SHOTS}/about-${theme}.png` });
        await page.click("#replay-tour");
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${SHOTS}/tour-0-${theme}.png` });
        await page.click('#onboarding [data-step="0"] [data-tour="next"]');
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${SHOTS}/tour-1-${theme}.png` });
        await context.close();
    }
});

test("Ctrl+K, “always show”, Enter: focus lands on the switch and its row rings", async () => {
    const { context, page } = await openSettings();
    await page.click('.sidebar-link[data-target-tab="home"]');
    await page.keyboard.press("Control+k");
    assert.equal(await page.evaluate(() => document.activeElement.id), "settings-search-input");
    await page.keyboard.type("always show");
    const first = await page.textContent("#settings-search-opt-0 .settings-search-label");
    assert.equal(first, "Always show the dictation bar");
    await page.keyboard.press("Enter");
    const landed = await page.evaluate(() => ({
        focus: document.activeElement.id,
        ring: document.getElementById("pill-pinned").closest(".row").classList.contains("settings-search-landed"),
        page: document.querySelector(".tab-page.active").id,
        open: !document.getElementById("settings-search").hidden,
    }));
    assert.deepEqual(landed, { focus: "pill-pinned", ring: true, page: "general-page", open: false });
    await context.close();
});

test("a model file dropped into the folder is listed after a window focus", async () => {
    const { context, page } = await openSettings();
    const values = () => page.evaluate(() => [...document.getElementById("model").options].map((o) => o.value));
    assert.deepEqual(await values(), ["", ":own-file"]);
    writeFileSync(join(dataDir, "models", "ggml-dropped.bin"), Buffer.alloc(4096));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForFunction(() => document.querySelector('#model option[value="ggml-dropped.bin"]') !== null);
    assert.deepEqual(await values(), ["", "ggml-dropped.bin", ":own-file"]);
    await context.close();
});

// Last: it leaves the core refusing every save until it restarts.
test("after a hand edit a save is refused and the banner says so, also in a page opened later", async () => {
    const file = join(dataDir, "settings.json");
    const onDisk = JSON.parse(readFileSync(file, "utf8"));
    writeFileSync(file, JSON.stringify({ ...onDisk, sounds_enabled: false, trailing_space: false }, null, 2));
    const first = await openSettings();
    await first.page.click("#sounds-enabled");
    await first.page.waitForFunction(() => !document.getElementById("settings-save-banner").hidden);
    const sentence = await first.page.textContent("#settings-save-banner-text");
    assert.equal(
        sentence,
        "That change was not saved. Your settings file is not the one ZelmApp loaded, so saving now could erase settings it never read. Restart ZelmApp and try again.",
    );
    assert.equal(JSON.parse(readFileSync(file, "utf8")).trailing_space, false, "the hand edit is kept");
    await first.page.evaluate(() => document.querySelector(".content-pane").scrollTo(0, 0));
    await first.page.waitForTimeout(200);
    await first.page.screenshot({ path: `${SHOTS}/banner-light.png` });
    const later = await openSettings();
    await later.page.waitForFunction(() => !document.getElementById("settings-save-banner").hidden);
    assert.equal(await later.page.textContent("#settings-save-banner-text"), sentence);
    await first.context.close();
    await later.context.close();
});
