// The notes pages in Debian's Chromium against the real core on the
// simulated desktop (build/loopback_host) with a temporary vault on disk: a
// typed note reaches its file after the pause, a new title renames the file,
// a hostile note previews as text, the rail's choice is kept per surface,
// Ctrl+Shift+P twice returns to editing, and a delete from the main window's
// tab reaches the notes window. Screenshots in light and dark go to
// ZELMAPP_SHOTS_DIR (default /tmp/notes-shots).
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/notes/notes.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { Core } from "../../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/notes-shots";
const HOSTILE = [
    "# Hostile ##",
    "<script>window.__ran = 1</script>",
    "[click me](javascript:window.__ran=2) and [site](https://example.test/page)",
    "![a picture](https://example.test/x.png)",
    "- [x] done",
    "- [ ] <img src=x onerror=\"window.__ran=3\">",
    "> **quoted** _words_ and `code`",
].join("\n");

let root;
let vault;
let core;
let browser;

before(async () => {
    root = mkdtempSync(join(tmpdir(), "zelmapp-notes-"));
    const dataDir = join(root, "in.qerv.zelmapp");
    vault = join(dataDir, "notes");
    mkdirSync(vault, { recursive: true });
    writeFileSync(join(dataDir, "settings.json"), JSON.stringify({ onboarding_seen: true }, null, 2));
    writeFileSync(join(vault, "Hostile.md"), HOSTILE);
    writeFileSync(join(vault, "Groceries list.md"), "- milk\n- eggs\n- bread");
    writeFileSync(join(vault, "Meeting notes.md"), "## Monday\nTalked about the launch.\n\n1. Ship it\n2. Celebrate");
    core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
    mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function context(theme = "light") {
    const ctx = await browser.newContext({ viewport: { width: 820, height: 600 }, colorScheme: theme });
    await ctx.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    return ctx;
}

async function openNotes(ctx) {
    const page = await ctx.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    // The token rides in the query; the host keeps it in a cookie and shows the page without it.
    const url = new URL(core.url);
    url.pathname = "/notes.html";
    await page.goto(url.href);
    await page.waitForFunction(() => document.querySelectorAll(".zelmpad-item").length >= 3);
    return { page, errors };
}

async function openTab(ctx) {
    const page = await ctx.newPage();
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await page.click('.sidebar-link[data-target-tab="zelmpad"]');
    await page.waitForFunction(() => document.querySelectorAll(".zelmpad-card").length >= 3);
    return page;
}

const waitForFile = async (name, want) => {
    for (let i = 0; i < 100; i += 1) {
        const path = join(vault, name);
        // The core ends a note's file with a line break.
        if (existsSync(path) && (want === undefined || readFileSync(path, "utf8").replace(/\n$/, "") === want)) return true;
        await new Promise((r) => setTimeout(r, 50));
    }
    return false;
};

test("a typed note is on disk after the pause, and a new title renames its file", async () => {
    const ctx = await context();
    const { page, errors } = await openNotes(ctx);
    await page.click("#zelmpad-new");
    await page.fill("#zelmpad-title", "Shopping");
    await page.click("#zelmpad-body");
    await page.keyboard.type("apples and pears");
    assert.ok(await waitForFile("Shopping.md", "apples and pears"), "the note reached its file");
    await page.fill("#zelmpad-title", "Fruit");
    await page.click("#zelmpad-body");
    assert.ok(await waitForFile("Fruit.md", "apples and pears"));
    for (let i = 0; i < 40 && existsSync(join(vault, "Shopping.md")); i += 1) await new Promise((r) => setTimeout(r, 50));
    assert.equal(existsSync(join(vault, "Shopping.md")), false, "the old file went");
    // The file is renamed before the page hears the save's answer.
    await page.waitForFunction(() => /^Saved · /.test(document.getElementById("zelmpad-status").textContent), null, { timeout: 10000 }).catch(() => {});
    assert.match(await page.textContent("#zelmpad-status"), /^Saved · /);
    assert.deepEqual(errors, []);
    await ctx.close();
});

test("Preview of a hostile note shows its text and nothing live; Ctrl+Shift+P twice returns to editing", async () => {
    for (const theme of ["light", "dark"]) {
        const ctx = await context(theme);
        const { page, errors } = await openNotes(ctx);
        await page.click(".zelmpad-item >> text=Hostile");
        await page.click("#zelmpad-body");
        await page.keyboard.press("Control+Shift+P");
        await page.waitForSelector("#zelmpad-preview:not([hidden])");
        const facts = await page.evaluate(() => {
            const pv = document.getElementById("zelmpad-preview");
            return {
                live: pv.querySelectorAll("a, img, script, iframe, [href], [src], [onerror]").length,
                text: pv.textContent,
                h1: pv.querySelector("h1")?.textContent,
                boxes: pv.querySelectorAll("input[type=checkbox][disabled]").length,
                ran: window.__ran ?? 0,
                focused: document.activeElement === pv,
            };
        });
        assert.equal(facts.live, 0);
        assert.equal(facts.ran, 0);
        assert.equal(facts.h1, "Hostile");
        assert.equal(facts.boxes, 2);
        assert.ok(facts.text.includes("<script>window.__ran = 1</script>"));
        assert.ok(facts.text.includes("click me"));
        assert.ok(!facts.text.includes("javascript:"));
        assert.ok(facts.text.includes("(https://example.test/page)"));
        assert.ok(facts.text.includes("[image: a picture]"));
        assert.ok(facts.focused);
        await page.screenshot({ path: join(SHOTS, `notes-preview-${theme}.png`) });
        await page.keyboard.press("Control+Shift+P");
        await page.waitForSelector("#zelmpad-body:not([hidden])");
        assert.equal(await page.evaluate(() => document.activeElement?.id), "zelmpad-body");
        await page.click(".zelmpad-item >> text=Meeting notes");
        await page.screenshot({ path: join(SHOTS, `notes-window-${theme}.png`) });
        assert.deepEqual(errors, []);
        await ctx.close();
    }
});

test("the rail's choice is kept per surface", async () => {
    const ctx = await context();
    const { page } = await openNotes(ctx);
    await page.click("#zelmpad-rail-toggle");
    assert.equal(await page.evaluate(() => localStorage.getItem("zelm-note-rail-note")), "collapsed");
    await page.screenshot({ path: join(SHOTS, "notes-rail-folded-light.png") });
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll(".zelmpad-item").length >= 3);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-note-rail")), "collapsed");
    assert.equal(await page.getAttribute("#zelmpad-rail-toggle", "aria-expanded"), "false");
    const tab = await openTab(ctx);
    assert.equal(await tab.evaluate(() => document.documentElement.getAttribute("data-note-rail")), null);
    assert.equal(await tab.evaluate(() => localStorage.getItem("zelm-note-rail-main")), null);
    await ctx.close();
});

test("a delete from the main window's tab reaches the notes window", async () => {
    for (const theme of ["light", "dark"]) {
        const ctx = await context(theme);
        const tab = await openTab(ctx);
        await tab.setViewportSize({ width: 1100, height: 760 });
        await tab.screenshot({ path: join(SHOTS, `notes-tab-${theme}.png`) });
        await ctx.close();
    }
    const ctx = await context();
    const { page } = await openNotes(ctx);
    const tab = await openTab(ctx);
    const at = await tab.evaluate(() => [...document.querySelectorAll(".zelmpad-card-title")].findIndex((e) => e.textContent === "Groceries list"));
    assert.ok(at >= 0);
    await tab.click(`#zelmpad-note-delete-${at}`);
    await tab.click(`#zelmpad-note-delete-${at}`);
    await tab.waitForFunction(() => document.getElementById("zelmpad-status").textContent === "Deleted.");
    assert.equal(existsSync(join(vault, "Groceries list.md")), false);
    await page.waitForFunction(() => ![...document.querySelectorAll(".zelmpad-item-title")].some((e) => e.textContent === "Groceries list"));
    assert.ok(!readdirSync(vault).includes("Groceries list.md"));
    await ctx.close();
});
