// The Prompts page in Debian's Chromium against the real core on the
// simulated desktop (build/loopback_host), with a data folder on disk: add,
// edit, duplicate, make default and drag with a real mouse and real touch,
// then settings.json holds what the card shows; a name that looks like
// markup stays text; "Manage prompts…" lands on the card; Copy with prompt
// leaves on the simulated clipboard exactly the core's rendering. Screenshots
// in light and dark go to ZELMAPP_SHOTS_DIR (default /tmp/prompts-shots).
//
// History's row button is checked with the seeded History, in history.browser.mjs.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/prompts/prompts.browser.mjs
import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { startOnData } from "../../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/prompts-shots";

let root;
let dataDir;
let core;
let browser;

before(async () => {
    ({ root, dataDir, core } = await startOnData("zelmapp-prompts-", { onboarding_seen: true }));
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
    mkdirSync(SHOTS, { recursive: true });
});

// A test that fails part-way must not leave its window open: a main window
// still there would take the next test's route.
const openContexts = new Set();
afterEach(async () => {
    for (const context of openContexts) await context.close().catch(() => {});
    openContexts.clear();
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

async function openPage(theme = "light", tab = "ai") {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 }, colorScheme: theme, hasTouch: true });
    openContexts.add(context);
    context.on("close", () => openContexts.delete(context));
    await context.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    const page = await context.newPage();
    const dialogs = [];
    page.on("dialog", async (d) => {
        dialogs.push(d.message());
        await d.dismiss();
    });
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await page.click(`.sidebar-link[data-target-tab="${tab}"]`);
    await page.waitForFunction(() => document.querySelectorAll("#prompts-list .prompt-row").length >= 4);
    return { context, page, dialogs };
}

const names = (page) => page.$$eval("#prompts-list .prompt-row", (rows) => rows.map((li) => li.querySelector(".prompt-name")?.textContent ?? "(editor)"));
const rowOf = (page, name) => page.locator("#prompts-list .prompt-row", { has: page.locator(".prompt-name", { hasText: name }) }).filter({ has: page.locator(`.prompt-name:text-is("${name}")`) });
async function status(page, text) {
    try {
        await page.waitForFunction((t) => document.getElementById("prompts-status").textContent === t, text);
    } catch (e) {
        // Name what the line said instead, and the rows, so a miss can be told from a slow page.
        const said = await page.evaluate(() => document.getElementById("prompts-status").textContent);
        throw new Error(`the status never read ${JSON.stringify(text)}: it reads ${JSON.stringify(said)}, rows ${JSON.stringify(await names(page))} (${e.message})`);
    }
}

async function centre(locator) {
    const box = await locator.boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2, top: box.y, height: box.height };
}

/** Waits for `holds(arg)` in the page, else says which step of a drag the page did not
 *  take, with the rows (the lifted one marked) and the status line it showed. */
async function dragStep(page, step, holds, arg) {
    try {
        await page.waitForFunction(holds, arg);
    } catch (e) {
        const rows = await page.$$eval("#prompts-list .prompt-row", (lis) =>
            lis.map((li) => `${li.querySelector(".prompt-name")?.textContent ?? "(editor)"}${li.classList.contains("is-dragging") ? " (lifted)" : ""}`),
        );
        throw new Error(`${step}: rows ${JSON.stringify(rows)}, status ${JSON.stringify(await page.textContent("#prompts-status"))} (${e.message})`);
    }
}

async function mouseDrag(page, name, toName) {
    const from = await centre(rowOf(page, name).locator(".prompt-grip"));
    const to = await centre(rowOf(page, toName));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await dragStep(page, `the press on ${name}'s grip did not lift it`, (name) => {
        const rows = [...document.querySelectorAll("#prompts-list .prompt-row.is-dragging")];
        return rows.length === 1 && rows[0].querySelector(".prompt-name")?.textContent === name;
    }, name);
    for (let i = 1; i <= 8; i += 1) await page.mouse.move(from.x, from.y + ((to.top + 4 - from.y) * i) / 8);
    await dragStep(page, `${name} did not come to stand before ${toName}`, ([name, toName]) => {
        const names = [...document.querySelectorAll("#prompts-list .prompt-row")].map((li) => li.querySelector(".prompt-name")?.textContent);
        return names.indexOf(name) + 1 === names.indexOf(toName);
    }, [name, toName]);
    await page.mouse.up();
    await dragStep(page, `the release did not drop ${name}`, () => document.querySelector("#prompts-list .prompt-row.is-dragging") === null);
}

async function touchDrag(page, name, toName) {
    // A touch on the grip drags the row instead of scrolling the page.
    assert.equal(await rowOf(page, name).locator(".prompt-grip").evaluate((grip) => getComputedStyle(grip).touchAction), "none");
    const cdp = await page.context().newCDPSession(page);
    // Touch points are viewport coordinates: the rows must be on screen.
    await rowOf(page, toName).scrollIntoViewIfNeeded();
    await rowOf(page, name).scrollIntoViewIfNeeded();
    const from = await centre(rowOf(page, name).locator(".prompt-grip"));
    const to = await centre(rowOf(page, toName));
    const point = (y) => [{ x: from.x, y, id: 1, radiusX: 2, radiusY: 2, force: 1 }];
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: point(from.y) });
    for (let i = 1; i <= 8; i += 1) {
        await cdp.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: point(from.y + ((to.top + 4 - from.y) * i) / 8) });
    }
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    await cdp.detach();
}

async function fillEditor(page, name, body) {
    const editor = page.locator("#prompts-list .prompt-editor");
    await editor.locator("input").fill(name);
    if (body !== undefined) await editor.locator("textarea").fill(body);
    await editor.getByRole("button", { name: "Save prompt" }).click();
}

function stored() {
    const file = JSON.parse(readFileSync(join(dataDir, "settings.json"), "utf8"));
    return { prompts: file.prompts, order: file.prompt_order };
}

test("add, edit, duplicate, make default, drag by mouse and by touch: settings.json holds what the card shows", async () => {
    const { context, page } = await openPage();
    assert.deepEqual(await names(page), ["Summarize", "Action items", "Clean up my writing", "Draft an email"]);
    assert.equal(await page.isDisabled("#prompts-reset"), true);

    await page.click("#prompts-add");
    await fillEditor(page, "Standup notes", "Summarise my standup:\n{{note}}");
    await status(page, "Prompt added.");
    await rowOf(page, "Standup notes").getByRole("button", { name: "Edit" }).click();
    await fillEditor(page, "Standup");
    await status(page, "Prompt saved.");
    await rowOf(page, "Summarize").getByRole("button", { name: "Duplicate" }).click();
    assert.equal(await page.inputValue("#prompts-list .prompt-editor input"), "Summarize (copy)");
    await fillEditor(page, "Summarize (copy)");
    await status(page, "Prompt added.");
    await rowOf(page, "Standup").getByRole("button", { name: "Make default" }).click();
    await status(page, '"Copy with prompt" now uses Standup.');

    await mouseDrag(page, "Standup", "Summarize");
    await status(page, "Standup moved.");
    await touchDrag(page, "Summarize (copy)", "Action items");
    await status(page, "Summarize (copy) moved.");
    const shown = await names(page);
    assert.deepEqual(shown, ["Standup", "Summarize", "Summarize (copy)", "Action items", "Clean up my writing", "Draft an email"]);

    const ids = await page.$$eval("#prompts-list .prompt-row", (rows) => rows.map((li) => li.dataset.id));
    const { prompts, order } = stored();
    assert.deepEqual(order, ids);
    const byId = new Map(prompts.custom.map((p) => [p.id, p]));
    assert.deepEqual(ids.filter((id) => byId.has(id)).map((id) => byId.get(id).name), ["Standup", "Summarize (copy)"]);
    assert.equal(byId.get(ids[0]).body, "Summarise my standup:\n{{note}}");
    assert.equal(prompts.default_id, ids[0]);
    assert.ok(await rowOf(page, "Standup").evaluate((li) => li.classList.contains("is-default")));
    assert.equal(await page.isDisabled("#prompts-reset"), false);
    await context.close();
});

test("rows just drawn stand where they are shown, and a grip takes a press at once", async () => {
    const { context, page } = await openPage();
    // "+ New prompt" draws every row again in its click; what a press right after it meets is read in the same task.
    const drawn = await page.evaluate(() => {
        const list = document.getElementById("prompts-list");
        const tops = () => [...list.querySelectorAll(".prompt-row:not(.prompt-editor)")].map((li) => Math.round(li.getBoundingClientRect().top));
        const before = tops();
        document.getElementById("prompts-add").click();
        const after = tops();
        const grip = [...list.querySelectorAll(".prompt-grip")].at(-1);
        const box = grip.getBoundingClientRect();
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return { before, after, hit: hit === grip ? "the grip" : hit?.className };
    });
    assert.deepEqual(drawn.after, drawn.before);
    assert.equal(drawn.hit, "the grip");
    await context.close();
});

test("a prompt named like markup shows as text, in the card and in the chooser, and runs nothing", async () => {
    const evil = "<img src=x onerror=alert(1)>";
    const { context, page, dialogs } = await openPage();
    await page.click("#prompts-add");
    await fillEditor(page, evil, "Body {{note}}");
    await status(page, "Prompt added.");
    assert.equal(await rowOf(page, evil).locator(".prompt-name").textContent(), evil);
    const labels = await page.evaluate(async () => {
        const { openPromptChooser } = await import("/dist/widgets/prompt-menu.js");
        const anchor = document.createElement("button");
        anchor.id = "test-anchor";
        document.body.append(anchor);
        await openPromptChooser(anchor, { onPick: () => undefined, onManage: () => undefined, onUnavailable: () => undefined });
        return [...document.querySelectorAll(".prompt-menu-item")].map((b) => b.textContent);
    });
    assert.ok(labels.includes(evil));
    assert.equal(await page.locator("#prompts-list img, .prompt-menu img").count(), 0);
    await page.waitForTimeout(300);
    assert.deepEqual(dialogs, []);
    await context.close();
});

test("a closed chooser is out of sight, of the focus and of assistive technology, and the next press shows it as the first did, with reduced motion too", async () => {
    for (const reducedMotion of ["no-preference", "reduce"]) {
        const { context, page } = await openPage();
        await page.emulateMedia({ reducedMotion });
        await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined))));
        const press = (id) =>
            page.evaluate(async (id) => {
                const { openPromptChooser } = await import("/dist/widgets/prompt-menu.js");
                let anchor = document.getElementById(id);
                if (anchor === null) {
                    anchor = document.createElement("button");
                    anchor.id = id;
                    anchor.textContent = "Choose prompt";
                    // Two controls a known distance apart, with room for the chooser under each.
                    anchor.style.cssText = `position: fixed; top: 120px; left: ${id === "kept-a" ? 400 : 700}px`;
                    document.body.append(anchor);
                }
                await openPromptChooser(anchor, { onPick: () => undefined, onManage: () => undefined, onUnavailable: () => undefined });
                const menu = document.querySelector(".prompt-menu");
                const { left, top, width, height } = menu.getBoundingClientRect();
                return {
                    box: [left, top, width, height].map(Math.round),
                    labels: [...menu.querySelectorAll(".prompt-menu-item")].map((b) => b.textContent),
                    focused: document.activeElement.classList.contains("is-default"),
                    // It comes onto the screen at once: no transition moves it there.
                    moving: menu.getAnimations().length,
                };
            }, id);
        const first = await press("kept-a");
        assert.ok(first.focused && first.box[0] > 0 && first.box[1] > 0, JSON.stringify(first));
        await page.keyboard.press("Escape");
        assert.equal(await page.getByRole("menuitem").count(), 0, reducedMotion);
        const reach = await page.evaluate(() => {
            const item = document.querySelector(".prompt-menu-item");
            item.focus();
            return { focused: document.activeElement === item, seen: item.checkVisibility() };
        });
        assert.deepEqual(reach, { focused: false, seen: false }, reducedMotion);
        assert.deepEqual(await press("kept-a"), first, reducedMotion);
        // A press on another control closes the chooser and opens it again in one go.
        const other = await press("kept-b");
        assert.deepEqual({ ...other, box: other.box.slice(1) }, { ...first, box: first.box.slice(1) }, `${reducedMotion}, moved`);
        assert.equal(other.box[0] - first.box[0], 300, `${reducedMotion}, under the other control`);
        await context.close();
    }
});

test("a name of 80 emoji is saved by the core; 81 is stopped on the page", async () => {
    const { context, page } = await openPage();
    await page.click("#prompts-add");
    const editor = page.locator("#prompts-list .prompt-editor");
    await editor.locator("textarea").fill("Emoji {{note}}");
    await editor.locator("input").fill("😀".repeat(81));
    assert.equal(await editor.locator(".prompt-problem").textContent(), "Keep the name to 80 characters or fewer.");
    assert.equal(await editor.getByRole("button", { name: "Save prompt" }).isDisabled(), true);
    await fillEditor(page, "😀".repeat(80));
    await status(page, "Prompt added.");
    assert.ok(stored().prompts.custom.some((p) => p.name === "😀".repeat(80)));
    await context.close();
});

test("“Manage prompts…” brings the main window to the Prompts card, revealed", async () => {
    const { context, page } = await openPage("light", "general");
    // The page's entrance moves the header; the chooser is placed once it has settled.
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined))));
    await page.evaluate(async () => {
        const { openPromptChooser } = await import("/dist/widgets/prompt-menu.js");
        const anchor = document.createElement("button");
        anchor.id = "manage-anchor";
        anchor.textContent = "Choose prompt";
        document.querySelector(".page-header").append(anchor);
        const onManage = () => void window.__ZELMAPP__.invoke("open_prompts_page");
        await openPromptChooser(anchor, { onPick: () => undefined, onManage, onUnavailable: () => undefined });
    });
    // The chooser floats over the page, under its control, above everything else.
    const placed = await page.evaluate(() => {
        const menu = document.querySelector(".prompt-menu");
        const style = getComputedStyle(menu);
        return { position: style.position, layer: style.zIndex, gap: Math.round(menu.getBoundingClientRect().top - document.getElementById("manage-anchor").getBoundingClientRect().bottom) };
    });
    assert.deepEqual(placed, { position: "fixed", layer: "1000", gap: 6 });
    // The highlight lasts a moment only: a busy machine could poll past it, so its start is recorded.
    await page.evaluate(() => {
        const card = document.getElementById("prompts-section");
        new MutationObserver(() => {
            if (card.classList.contains("card-flash")) window.__cardFlashed = true;
        }).observe(card, { attributes: true, attributeFilter: ["class"] });
    });
    await page.getByRole("menuitem", { name: "Manage prompts…" }).click();
    await page.waitForFunction(() => document.getElementById("ai-page").classList.contains("active"));
    await page.waitForFunction(() => window.__cardFlashed === true);
    assert.equal(await page.evaluate(() => document.activeElement.id), "prompts-section");
    await context.close();
});

test("Copy with prompt leaves on the clipboard exactly the built-in body with the note and its title line", async () => {
    const { context, page } = await openPage();
    const result = await page.evaluate(async () => {
        const { copyNoteWithPrompt } = await import("/dist/widgets/prompt-export.js");
        const { renderPrompt } = await import("/dist/bridge/prompts.js");
        const { copyText } = await import("/dist/bridge/clipboard.js");
        return copyNoteWithPrompt({ body: "one two  three\n", title: "  Standup  " }, "builtin:action-items", {
            render: renderPrompt,
            copy: (text) => copyText(text),
        });
    });
    assert.deepEqual(result, { status: "Copied with “Action items” · 3 words — paste it into your AI tool", refused: false });
    const view = JSON.parse((await core.ask("invoke main get_prompts")).replace(/^reply success /, ""));
    const body = view.prompts.find((p) => p.id === "builtin:action-items").body;
    assert.ok(body.includes("{{note}}"));
    assert.equal(await core.clipboard(), body.replace("{{note}}", "Note title: Standup\n\none two  three\n"));
    await context.close();
});

test("screenshots of the Prompts page, light and dark", async () => {
    for (const theme of ["light", "dark"]) {
        const { context, page } = await openPage(theme);
        await page.waitForTimeout(600);
        await page.screenshot({ path: `${SHOTS}/prompts-${theme}.png` });
        await rowOf(page, "Action items").getByRole("button", { name: "Show" }).click();
        await rowOf(page, "Standup").getByRole("button", { name: "Edit" }).click();
        await page.waitForTimeout(200);
        await page.locator("#prompts-list .prompt-editor").scrollIntoViewIfNeeded();
        await page.screenshot({ path: `${SHOTS}/prompts-editor-${theme}.png` });
        await page.getByRole("button", { name: "Cancel" }).click();
        await page.evaluate(async () => {
            const { openPromptChooser } = await import("/dist/widgets/prompt-menu.js");
            document.querySelector(".content-pane").scrollTo(0, 0);
            const anchor = document.querySelector("#prompts-list .prompt-row .prompt-action");
            anchor.id = "shot-anchor";
            await openPromptChooser(anchor, { onPick: () => undefined, onManage: () => undefined, onUnavailable: () => undefined });
        });
        await page.waitForTimeout(200);
        await page.screenshot({ path: `${SHOTS}/prompt-chooser-${theme}.png` });
        await context.close();
    }
});
