// The Updates card in Debian's Chromium against the real core on the
// simulated desktop (build/loopback_host) and its loopback update host: Check
// finds 99.0.0, the manual link goes out through the link opener, Download
// shows its progress while the host holds the body halfway, then the signed
// installer is verified and kept, and Install hands those very bytes to the
// desktop's installer launch. Screenshots of the card in light and dark go to
// ZELMAPP_SHOTS_DIR (default /tmp/updater-shots) for a person to look at.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/settings/updater.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";

import { launchChromium, startOnData } from "../../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/updater-shots";
const INSTALLER_BYTES = 4 << 20;

let root;
let dataDir;
let core;
let browser;

before(async () => {
    ({ root, dataDir, core } = await startOnData(
        "zelmapp-updater-",
        { settings_schema: 1, onboarding_seen: true, update_auto_check: false },
        (dir) => ({ ZELMAPP_LOOPBACK_UPDATE_HOST: join(dir, "update-host") }),
    ));
    browser = await launchChromium();
    mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function openAbout(theme) {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 }, colorScheme: theme });
    await context.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await page.click('.sidebar-link[data-target-tab="about"]');
    await page.locator("#update-check").waitFor({ state: "visible" });
    return { context, page, errors };
}

/** The card on every open page, one picture per theme. */
async function shoot(pages, name) {
    for (const [theme, { page }] of Object.entries(pages)) {
        await page.locator("#updates-section").scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(SHOTS, `${name}-${theme}.png`) });
    }
}

async function until(read, done, what) {
    for (let i = 0; i < 100; i++) {
        const value = await read();
        if (done(value)) return value;
        await new Promise((r) => setTimeout(r, 100));
    }
    assert.fail(`timed out waiting for ${what}`);
}

const installers = async () => JSON.parse((await core.ask("installers")).slice("installers ".length));

test("check, the manual link, download with progress, then install", async () => {
    // Two windows on the one core: each paints what the core broadcasts.
    const pages = { light: await openAbout("light"), dark: await openAbout("dark") };
    const { page } = pages.light;
    const both = (fn) => Promise.all(Object.values(pages).map(({ page: p }) => p.waitForFunction(fn)));

    await page.click("#update-check");
    await both(() => !document.getElementById("update-download").hidden);
    assert.equal(await page.textContent("#update-result"), "ZelmApp 99.0.0 is available.");
    assert.match(await page.textContent("#update-notes"), /Faster start-up\./);
    await shoot(pages, "updates-available");

    // The release page goes out through the main window's link list.
    await page.click("#update-manual");
    const opened = await until(() => core.opened(), (list) => list.length > 0, "the link opener");
    assert.deepEqual(opened, ["https://zelmapp.qerv.in/download"]);

    // The host holds the body halfway: the card shows a partial bar.
    await page.click("#update-download");
    await both(() => {
        const bar = document.getElementById("update-progress");
        return !bar.hidden && Number(bar.getAttribute("aria-valuenow")) > 0;
    });
    // The first progress the card shows can be on the way to the held half:
    // the figures are read once the value has stopped moving.
    let percent = Number(await page.getAttribute("#update-progress", "aria-valuenow"));
    for (let steady = 0; steady < 2; ) {
        await page.waitForTimeout(150);
        const now = Number(await page.getAttribute("#update-progress", "aria-valuenow"));
        steady = now === percent ? steady + 1 : 0;
        percent = now;
    }
    assert.ok(percent > 0 && percent < 100, `halfway, not ${percent} %`);
    assert.match(await page.textContent("#update-progress-text"), /^[\d.]+ MB of [\d.]+ MB$/);
    // The bar is drawn as far as the download went.
    const [track, bar] = await Promise.all([".update-progress-track", "#update-progress-bar"].map((s) => page.locator(s).boundingBox()));
    assert.ok(track.height >= 4 && Math.abs(bar.width - (track.width * percent) / 100) <= 2, JSON.stringify({ track, bar }));
    assert.equal(await page.isVisible("#update-install"), false);
    await shoot(pages, "updates-downloading");

    assert.equal(await core.ask("update_release"), "released");
    await both(() => !document.getElementById("update-install").hidden);
    assert.match(await page.textContent("#update-result"), /^ZelmApp 99\.0\.0 is downloaded and ready to install\./);
    assert.equal(await page.isVisible("#update-progress"), false);
    assert.ok(existsSync(join(dataDir, "updates", "zelmapp-99.0.0.installer")), "the verified installer is kept");
    await shoot(pages, "updates-ready");

    assert.deepEqual(await installers(), []);
    await page.click("#update-install");
    const launched = await until(installers, (list) => list.length > 0, "the installer launch");
    assert.deepEqual(launched, [INSTALLER_BYTES], "the verified bytes went to the installer launch");
    await both(() => document.getElementById("update-install").hidden);
    await shoot(pages, "updates-after-install");
    for (const { context, errors } of Object.values(pages)) {
        assert.deepEqual(errors, []);
        await context.close();
    }
});
