// The Cleanup, Dictionary and Snippets pages and the help window in Debian's
// Chromium against the real core on the simulated desktop: a rule, a snippet
// and a word reach settings.json and are there after a reload; "+ Add app"
// takes a pick from the file dialog; help.html runs under its policy with its
// style applied, and open_help's script puts "Get in touch" just under the
// title bar. Screenshots in light and dark go to ZELMAPP_SHOTS_DIR.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/cleanup/cleanup-help.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { Core } from "../../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/cleanup-help-shots";

let root;
let dataDir;
let core;
let browser;

before(async () => {
    root = mkdtempSync(join(tmpdir(), "zelmapp-cleanup-"));
    dataDir = join(root, "in.qerv.zelmapp");
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, "settings.json"), JSON.stringify({ onboarding_seen: true }));
    core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
    mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function openPage(tab, theme = "light") {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 }, colorScheme: theme });
    await context.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await page.click(`.sidebar-link[data-target-tab="${tab}"]`);
    // Unlocked: the lists were read and painted.
    await page.waitForFunction(() => !document.getElementById("dict-add").disabled && !document.getElementById("filler-input").disabled);
    return { context, page, problems };
}

function stored() {
    return JSON.parse(readFileSync(join(dataDir, "settings.json"), "utf8"));
}

async function waitFor(check, what) {
    for (let i = 0; i < 100; i += 1) {
        try {
            if (check()) return;
        } catch {}
        await new Promise((r) => setTimeout(r, 50));
    }
    assert.fail("timed out waiting for " + what);
}

test("a rule, a snippet and a word reach settings.json and are there after a reload", async () => {
    const { context, page, problems } = await openPage("dictionary");
    await page.fill("#vocab-input", "Kubernetes");
    await page.press("#vocab-input", "Enter");
    await page.click("#dict-add");
    await page.fill(".dict-row .dict-from", "zelm app");
    await page.fill(".dict-row .dict-to", "ZelmApp");
    await page.press(".dict-row .dict-to", "Tab");
    await page.click('.sidebar-link[data-target-tab="snippets"]');
    await page.click("#snippet-add");
    await page.fill(".snippet-card .snippet-trigger", "insert sig");
    await page.fill(".snippet-card .snippet-expansion", "Best regards,\nAsha");
    await page.press(".snippet-card .snippet-expansion", "Tab");
    await waitFor(() => {
        const s = stored();
        // Each field is saved as it is left: wait for the last of them, not just the first row.
        return s.vocabulary?.[0] === "Kubernetes" && s.transforms?.dictionary?.[0]?.to === "ZelmApp" && s.transforms?.snippets?.[0]?.expansion === "Best regards,\nAsha";
    }, "settings.json");
    const s = stored();
    assert.deepEqual(s.transforms.dictionary, [{ from: "zelm app", to: "ZelmApp" }]);
    assert.deepEqual(s.transforms.snippets, [{ trigger: "insert sig", expansion: "Best regards,\nAsha" }]);
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll(".dict-row").length === 1 && document.querySelectorAll(".snippet-card").length === 1);
    const after = await page.evaluate(() => ({
        word: document.querySelector("#vocab-field .chip-text")?.textContent,
        from: document.querySelector(".dict-from").value,
        preview: document.querySelector(".snippet-preview").textContent,
    }));
    assert.deepEqual(after, { word: "Kubernetes", from: "zelm app", preview: "Best regards, Asha" });
    assert.deepEqual(problems, []);
    await context.close();
});

test("+ Add app offers the programs dictated into lately beside a pick from the file dialog, and stores the ticked ones", async () => {
    const { context, page } = await openPage("transforms");
    assert.equal(await core.ask("recent_app notepad.exe"), "ok");
    assert.equal(await core.ask("recent_app code.exe"), "ok");
    assert.equal(await core.ask("pick_file /opt/tools/bin/termite"), "ok");
    await page.click("#no-punct-add");
    await page.waitForSelector("#no-punct-picker:not([hidden])");
    const offered = () => page.$$eval("#no-punct-recent input", (boxes) => boxes.map((b) => [b.value, b.checked]));
    assert.deepEqual(await offered(), [["code.exe", false], ["notepad.exe", false]], "newest first, none ticked");
    await page.check('#no-punct-recent input[value="code.exe"]');
    await page.click("#no-punct-choose");
    await page.waitForSelector('#no-punct-recent input[value="termite"]:checked');
    assert.deepEqual(await offered(), [["code.exe", true], ["notepad.exe", false], ["termite", true]], "a tick survives the pick");
    await page.click("#no-punct-confirm");
    await waitFor(() => (stored().no_punctuation_apps ?? []).length === 2, "the ticked apps in settings.json");
    assert.deepEqual(stored().no_punctuation_apps, ["code.exe", "termite"]);
    await page.waitForFunction(() => document.querySelectorAll("#no-punct-apps .chip").length === 2);
    assert.deepEqual(await page.$$eval("#no-punct-apps .chip-text", (chips) => chips.map((c) => c.textContent)), ["code.exe", "termite"]);
    await context.close();
});

test("help.html runs under its policy with its style applied; open_help support lands under the title bar", async () => {
    const context = await browser.newContext({ viewport: { width: 900, height: 700 } });
    const page = await context.newPage();
    const violations = [];
    page.on("console", (m) => /Content Security Policy|Refused/.test(m.text()) && violations.push(m.text()));
    const url = new URL(core.url.href);
    url.pathname = "/help.html";
    const response = await page.goto(url.href);
    assert.match(response.headers()["content-security-policy"] ?? "", /style-src[^;]*'nonce-/);
    const root = await page.evaluate(() => getComputedStyle(document.querySelector(".help-root")).maxWidth);
    assert.equal(root, "680px", "the nonce'd inline style applies");
    assert.equal(await page.locator("[style]").count(), 0);
    const mail = await page.getAttribute('#help-support ~ p a[href^="mailto:"]', "href");
    assert.match(mail, /^mailto:[^_]+@/);
    assert.equal(await core.ask('invoke main open_help {"topic":"support"}'), "reply success null");
    const scripts = JSON.parse((await core.ask("scripts")).slice("scripts ".length));
    const last = scripts.at(-1);
    assert.ok(last.startsWith("help: "));
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.evaluate(last.slice("help: ".length));
    const place = await page.evaluate(() => ({
        heading: document.getElementById("help-support").getBoundingClientRect().top,
        bar: document.querySelector(".titlebar").getBoundingClientRect().bottom,
    }));
    assert.ok(place.heading >= place.bar && place.heading <= place.bar + 16, JSON.stringify(place));
    assert.deepEqual(violations, []);
    await context.close();
});

// The sidebar's links fade between their marked and plain looks: a shot waits
// for what is moving to come to rest, so it shows the page as the user sees it.
async function settledShot(page, path) {
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined))));
    await page.screenshot({ path });
}

test("screenshots of the Cleanup page and the help window, light and dark", async () => {
    for (const theme of ["light", "dark"]) {
        const { context, page } = await openPage("transforms", theme);
        await settledShot(page, `${SHOTS}/cleanup-${theme}.png`);
        await page.click('.sidebar-link[data-target-tab="dictionary"]');
        await settledShot(page, `${SHOTS}/dictionary-${theme}.png`);
        await page.click('.sidebar-link[data-target-tab="snippets"]');
        await page.click(".snippet-card .snippet-summary").catch(() => undefined);
        await settledShot(page, `${SHOTS}/snippets-${theme}.png`);
        await page.click("#help-trigger");
        await page.screenshot({ path: `${SHOTS}/help-menu-${theme}.png` });
        await page.click('.sidebar-link[data-target-tab="about"]').catch(() => undefined);
        await page.keyboard.press("Escape");
        await page.click('.sidebar-link[data-target-tab="about"]');
        await page.evaluate(() => document.getElementById("report-block").scrollIntoView());
        await page.screenshot({ path: `${SHOTS}/about-report-${theme}.png` });
        await context.close();

        const helpContext = await browser.newContext({ viewport: { width: 900, height: 700 }, colorScheme: theme });
        await helpContext.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
        const help = await helpContext.newPage();
        const url = new URL(core.url.href);
        url.pathname = "/help.html";
        await help.goto(url.href);
        await help.screenshot({ path: `${SHOTS}/help-${theme}.png` });
        await help.evaluate(() => document.getElementById("help-microphone").scrollIntoView({ block: "start" }));
        await help.screenshot({ path: `${SHOTS}/help-microphone-${theme}.png` });
        await helpContext.close();
    }
});
