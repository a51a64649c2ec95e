// The main window's layout, in Debian's Chromium against the real core
// (build/loopback_host), light and dark, each with a screenshot in
// ZELMAPP_SHOTS_DIR: the Prompts page has its title; the Snippets empty line
// sits in the middle of its card; History's day header has the card's colour
// under it; the playing recording counts up and its button says Pause; the
// Settings picture of the bar is drawn as the bar is; a danger button is as
// large as the ordinary one beside it.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/windows/layout.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Core, launchChromium, wav } from "../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? mkdtempSync(join(tmpdir(), "zelmapp-layout-shots-"));
const now = Date.now();
const clipId = (n) => `${String(now - n * 1000).padStart(13, "0")}-${(0xc0000000 + n).toString(16)}`;

let root;
let core;
let browser;

before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    root = mkdtempSync(join(tmpdir(), "zelmapp-layout-"));
    const data = join(root, "in.qerv.zelmapp");
    mkdirSync(join(data, "recordings", "history"), { recursive: true });
    writeFileSync(join(data, "settings.json"), JSON.stringify({ onboarding_seen: true, transforms: { snippets: [] } }));
    const rows = Array.from({ length: 30 }, (_, i) => ({
        type: "transcription",
        text: `Dictation number ${i}, about the garden and the budget.`,
        timestamp_ms: now - (30 - i) * 60_000,
        ...(i === 29 ? { audio: clipId(1) } : {}),
    }));
    writeFileSync(join(data, "history.json"), JSON.stringify(rows));
    writeFileSync(join(data, "recordings", "history", `${clipId(1)}.wav`), wav(4000));
    core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function openWindow(theme) {
    const context = await browser.newContext({ viewport: { width: 1160, height: 800 }, colorScheme: theme, reducedMotion: "reduce" });
    await context.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    return { context, page, errors };
}

async function goTo(page, tab) {
    await page.click(`.sidebar-link[data-target-tab="${tab}"]`);
    await page.waitForFunction((t) => document.querySelector(`#${t}-page`)?.classList.contains("active") ?? false, tab);
    await page.evaluate(async () => {
        await document.fonts.ready;
        await Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => undefined)));
    });
}

// The colour drawn at a point of the window, read back from a screenshot in a
// blank page of the same context (the program's pages allow no data: images).
async function colourAt(page, x, y) {
    const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
    const blank = await page.context().newPage();
    const rgb = await blank.evaluate(async (b64) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const canvas = document.createElement("canvas");
        canvas.width = 1;
        canvas.height = 1;
        const g = canvas.getContext("2d");
        g.drawImage(img, 0, 0);
        return [...g.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    }, png.toString("base64"));
    await blank.close();
    return rgb;
}

const distance = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

for (const theme of ["light", "dark"]) {
    test(`the layout faults, ${theme}: titles, an empty line in the middle, the day header's band, the player, the bar's picture, button sizes`, async () => {
        const { context, page, errors } = await openWindow(theme);
        const shot = (what) => page.screenshot({ path: join(SHOTS, `layout-${what}-${theme}.png`) });

        await goTo(page, "ai");
        assert.equal(await page.locator("#ai-page h1").innerText(), "Prompts");
        await shot("prompts");

        await goTo(page, "snippets");
        await page.waitForSelector("#snippet-empty:not([hidden])");
        const empty = await page.evaluate(() => {
            const line = document.getElementById("snippet-empty");
            const card = document.getElementById("snippets-section");
            const range = document.createRange();
            range.selectNodeContents(line);
            const text = range.getBoundingClientRect();
            const c = card.getBoundingClientRect();
            return { text: (text.left + text.right) / 2, card: (c.left + c.right) / 2 };
        });
        assert.ok(Math.abs(empty.text - empty.card) <= 2, `the empty line's middle ${empty.text}, the card's ${empty.card}`);
        await shot("snippets-empty");

        // History, scrolled so that rows pass under the sticky day header.
        await goTo(page, "history");
        await page.waitForSelector("#history-list .history-item");
        await page.evaluate(() => {
            document.getElementById("history-list").scrollTop = 120;
        });
        await page.waitForTimeout(100);
        const spots = await page.evaluate(() => {
            const header = document.querySelector("#history-list .history-day-header");
            const card = document.querySelector(".history-card");
            const h = header.getBoundingClientRect();
            const c = card.getBoundingClientRect();
            // A point in the header clear of its words, and one of the card's own padding beside it.
            return { header: [Math.round(h.right - 6), Math.round(h.top + h.height / 2)], card: [Math.round(c.left + 6), Math.round(h.top + h.height / 2)] };
        });
        const band = await colourAt(page, ...spots.header);
        const cardColour = await colourAt(page, ...spots.card);
        assert.ok(distance(band, cardColour) <= 6, `the day header's band ${band} on the card's ${cardColour}`);
        await shot("history-day-header");

        // The player: the playing chip counts up, its button says Pause.
        const chip = page.locator(".recording-chip").first();
        await chip.locator(".recording-chip-play").click();
        await page.waitForFunction(() => document.querySelector(".recording-chip[data-state=playing]") !== null);
        assert.equal(await chip.locator(".recording-chip-play").getAttribute("title"), "Pause this recording");
        await page.waitForFunction(() => /^0:0[1-4] \/ 0:04$/.test(document.querySelector(".recording-chip .recording-chip-label").textContent), null, { timeout: 10_000 });
        await chip.scrollIntoViewIfNeeded();
        await shot("player");
        await chip.locator(".recording-chip-play").click();
        assert.equal(await chip.getAttribute("data-state"), "paused");
        assert.match(await chip.locator(".recording-chip-label").innerText(), /^0:0[1-4] \/ 0:04$/, "paused, it says where it stopped");
        assert.equal(await chip.locator(".recording-chip-play").getAttribute("title"), "Play this recording");

        // The bar's picture in Settings: the bar's height, its mark and round controls.
        await goTo(page, "general");
        const preview = await page.evaluate(() => {
            const p = document.querySelector(".pill-preview");
            p.scrollIntoView({ block: "center" });
            return {
                height: p.getBoundingClientRect().height,
                mark: p.querySelector("img.pill-preview-mark")?.getAttribute("src") ?? null,
                controls: [...p.querySelectorAll(".pill-preview-ctl")].filter((c) => !c.hidden).map((c) => Math.round(c.getBoundingClientRect().width)),
                words: p.textContent.trim(),
            };
        });
        assert.deepEqual(preview, { height: 40, mark: "images/icon.png", controls: [32, 32, 32], words: "" });
        const section = await page.locator("#pill-section").boundingBox();
        await page.screenshot({ path: join(SHOTS, `layout-bar-picture-${theme}.png`), clip: { x: section.x, y: Math.max(0, section.y), width: section.width, height: 140 } });

        // A danger button beside an ordinary one, as in the model card: the same size.
        const sizes = await page.evaluate(() => {
            const row = document.createElement("div");
            row.className = "row";
            row.innerHTML = `<button class="btn btn-primary" type="button">Use this model</button><button class="btn btn-danger" type="button">Delete</button>`;
            document.getElementById("model-card").appendChild(row);
            const [use, del] = [...row.querySelectorAll("button")].map((b) => ({ height: b.getBoundingClientRect().height, font: getComputedStyle(b).fontSize }));
            row.remove();
            return { use, del };
        });
        assert.deepEqual(sizes.del, sizes.use);
        assert.deepEqual(errors, []);
        await context.close();
    });
}
