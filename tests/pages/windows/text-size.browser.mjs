// The main window at twice the text size, in Debian's Chromium against the
// real core (build/loopback_host), light and dark. Two ways a user gets there:
// a default text size of 32px instead of 16px (the desktop's text size, which
// the pages' rem sizes follow), and the whole page drawn at 200 % (half as
// many CSS pixels across). On Prompts, the share dialog, the sidebar, ZelmPad
// and every other page no control's box leaves the box it sits in and none cuts its
// own text without an ellipsis; the rail folds to icons that keep their names
// and tooltips; the dialog scrolls. Fixtures with overlong words (Dictionary
// rules, a Snippet trigger, a History row, a note, a microphone's name) stay
// inside their cards. Screenshots go to ZELMAPP_SHOTS_DIR.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/windows/text-size.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Core, launchChromium, wav } from "../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? mkdtempSync(join(tmpdir(), "zelmapp-text-size-shots-"));
const DAY = 86_400_000;
const now = Date.now();
const clipId = (n) => `${String(now - n * 1000).padStart(13, "0")}-${(0xb0000000 + n).toString(16)}`;
const LONG_WORD = "x".repeat(100_000);
const LONG_MIC = "Microphone-" + "m".repeat(3_000);

let root;
let core;
let browser;

before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    root = mkdtempSync(join(tmpdir(), "zelmapp-text-size-"));
    const data = join(root, "in.qerv.zelmapp");
    mkdirSync(join(data, "recordings", "history"), { recursive: true });
    mkdirSync(join(data, "notes"), { recursive: true });
    writeFileSync(
        join(data, "settings.json"),
        JSON.stringify({
            onboarding_seen: true,
            transforms: {
                dictionary: [{ from: LONG_WORD, to: "ZelmApp" }, { from: "zelm app", to: LONG_WORD }],
                snippets: [
                    { trigger: LONG_WORD, expansion: "A trigger nobody could say." },
                    { trigger: "insert sig", expansion: "Best regards,\nAsha" },
                ],
            },
        }),
    );
    const rows = [
        { type: "transcription", text: "Send the slides to Priya before the review.", timestamp_ms: now - 3 * 60_000, audio: clipId(1) },
        { type: "transcription", text: LONG_WORD, timestamp_ms: now - 2 * 60_000, audio: clipId(2) },
        { type: "transcription", text: "Short.", timestamp_ms: now - 60_000, audio: clipId(3) },
    ];
    writeFileSync(join(data, "history.json"), JSON.stringify(rows));
    for (const n of [1, 2, 3]) writeFileSync(join(data, "recordings", "history", `${clipId(n)}.wav`), wav(n * 700));
    writeFileSync(
        join(data, "stats.json"),
        JSON.stringify({ total_words: 4321, total_sessions: 40, total_dictation_ms: 1_800_000, per_day: {}, first_recorded_ms: now - 30 * DAY, acknowledged_word_milestone: 1000, total_fixes: 12 }),
    );
    writeFileSync(join(data, "notes", "Monday plan.md"), "## Monday\n- Dentist at **nine**\n- Call the bank");
    writeFileSync(join(data, "notes", "A long word.md"), LONG_WORD);
    core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root });
    assert.equal(await core.ask(`add_mic ${LONG_MIC}`), "ok");
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

// The two ways to twice the text: the default text size (what rem counts
// from, as the desktop's text size sets it), or the whole page at 200 %.
const SCALES = {
    text: { viewport: { width: 1160, height: 800 }, deviceScaleFactor: 1, fontSize: 32 },
    zoom: { viewport: { width: 580, height: 400 }, deviceScaleFactor: 2, fontSize: 16 },
};

/** `path` is the window's page: the main window's, or /notes.html (opened at its own size, 900 × 700). */
async function openWindow(scale, theme, path = "/") {
    const { deviceScaleFactor, fontSize } = SCALES[scale];
    const viewport = path === "/" ? SCALES[scale].viewport : { width: 900 / deviceScaleFactor, height: 700 / deviceScaleFactor };
    const context = await browser.newContext({ viewport, deviceScaleFactor, colorScheme: theme, reducedMotion: "reduce" });
    await context.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    const cdp = await context.newCDPSession(page);
    await cdp.send("Page.enable");
    await cdp.send("Page.setFontSizes", { fontSizes: { standard: fontSize, fixed: Math.round(fontSize * 0.8125) } });
    const url = new URL(core.url.href);
    url.pathname = path;
    await page.goto(url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    return { context, page, errors };
}

async function goTo(page, tab) {
    await page.click(`.sidebar-link[data-target-tab="${tab}"]`);
    await page.waitForFunction((t) => document.querySelector(`#${t}-page`)?.classList.contains("active") ?? false, tab);
    await settle(page);
}

async function settle(page) {
    await page.evaluate(async () => {
        await document.fonts.ready;
        await Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => undefined)));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
}

// Runs in the page: what is cut inside `selector`. A control's box that
// leaves the box it sits in (its nearest ancestor laid out as a box), a
// control whose own text is clipped with no ellipsis, and anything inside a
// card that runs past the card's edge.
function cutIn(selector) {
    const scope = document.querySelector(selector);
    if (scope === null) return [`${selector} is missing`];
    const name = (el) =>
        `${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""}${el.classList.length ? "." + [...el.classList].join(".") : ""}` +
        ` "${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 30)}"`;
    const shown = (el) => {
        const r = el.getBoundingClientRect();
        if (r.width <= 1 || r.height <= 1) return false;
        return el.checkVisibility({ visibilityProperty: true });
    };
    const outside = (r, p) => r.left < p.left - 1 || r.right > p.right + 1 || r.top < p.top - 1 || r.bottom > p.bottom + 1;
    const problems = [];
    const controls = scope.querySelectorAll('button, a[href], input, select, textarea, summary, [role="button"], [role="switch"], [role="tab"]');
    for (const el of controls) {
        if (!shown(el)) continue;
        let box = el.parentElement;
        while (box !== null && /^(inline|contents)$/.test(getComputedStyle(box).display)) box = box.parentElement;
        if (box === null) continue;
        const r = el.getBoundingClientRect();
        const p = box.getBoundingClientRect();
        if (outside(r, p)) problems.push(`${name(el)} leaves ${name(box)}: ${JSON.stringify([r.left, r.right, r.top, r.bottom].map(Math.round))} in ${JSON.stringify([p.left, p.right, p.top, p.bottom].map(Math.round))}`);
        const cs = getComputedStyle(el);
        const typed = el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
        if (!typed && cs.overflowX !== "visible" && cs.textOverflow !== "ellipsis" && el.scrollWidth > el.clientWidth + 1) {
            problems.push(`${name(el)} cuts its text: ${el.scrollWidth} in ${el.clientWidth}`);
        }
    }
    // A handle drawn with glyphs: its glyphs stay in its box, not over the name beside it.
    for (const el of scope.querySelectorAll(".prompt-grip")) {
        if (shown(el) && el.scrollWidth > el.clientWidth + 1) problems.push(`${name(el)} spills its glyphs: ${el.scrollWidth} in ${el.clientWidth}`);
    }
    for (const card of scope.querySelectorAll(".card, .snippet-card, .history-item, .prompt-row, .zelmpad-card, .share-card-dialog")) {
        if (!shown(card)) continue;
        const c = card.getBoundingClientRect();
        for (const el of card.querySelectorAll("*")) {
            if (!shown(el) || getComputedStyle(el).position === "fixed") continue;
            const r = el.getBoundingClientRect();
            if (r.right > c.right + 1 || r.left < c.left - 1) {
                problems.push(`${name(el)} runs out of ${name(card)} sideways: ${Math.round(r.left)}–${Math.round(r.right)} in ${Math.round(c.left)}–${Math.round(c.right)}`);
                break;
            }
        }
    }
    const pane = document.querySelector(".content-pane") ?? document.body;
    if (pane.scrollWidth > pane.clientWidth + 1) problems.push(`the page scrolls sideways: ${pane.scrollWidth} in ${pane.clientWidth}`);
    return problems;
}

for (const scale of Object.keys(SCALES)) {
    test(`twice the text (${scale}): the rail folds to named icons; Prompts, ZelmPad, every other page and the share dialog cut nothing`, async () => {
        for (const theme of ["light", "dark"]) {
            const { context, page, errors } = await openWindow(scale, theme);
            const shot = async (what) => page.screenshot({ path: join(SHOTS, `${scale}-${what}-${theme}.png`) });

            // The sidebar: folded, each link still named, its label its tooltip.
            await settle(page);
            assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-sidebar")), "collapsed", "the rail folds");
            const rail = await page.evaluate(() => ({
                width: document.getElementById("app-sidebar").getBoundingClientRect().width,
                window: window.innerWidth,
                links: [...document.querySelectorAll(".sidebar-link")].map((a) => [a.textContent.trim(), a.title]),
            }));
            assert.ok(rail.width <= rail.window * 0.15, `the folded rail takes ${rail.width} of ${rail.window} px`);
            for (const [label, title] of rail.links) assert.equal(title, label, `the ${label} link's tooltip`);
            for (const label of ["Home", "ZelmPad", "History", "Prompts", "Settings"]) {
                assert.equal(await page.getByRole("link", { name: label, exact: true }).count(), 1, `a link named ${label}`);
            }
            assert.deepEqual(await page.evaluate(cutIn, "#app-sidebar"), [], "the sidebar");
            await shot("sidebar");

            // Prompts and ZelmPad first, then every other page of the window.
            for (const tab of ["ai", "zelmpad", "home", "general", "what-leaves", "transforms", "dictionary", "snippets", "stats", "history", "about"]) {
                await goTo(page, tab);
                if (tab === "zelmpad") await page.waitForSelector("#zelmpad-card-list .zelmpad-card");
                assert.deepEqual(await page.evaluate(cutIn, `#${tab}-page`), [], tab);
                await shot(tab === "ai" ? "prompts" : tab);
                if (tab === "zelmpad") {
                    const excerpt = await page.locator('#zelmpad-card-list .zelmpad-card:has-text("Monday plan")').innerText();
                    assert.doesNotMatch(excerpt, /##|\*\*/, "the excerpt is plain text");
                }
            }

            // The share dialog: inside the window, every control reachable by scrolling it.
            await goTo(page, "stats");
            await page.click("#stat-share");
            await page.waitForSelector(".share-card-dialog");
            await settle(page);
            const dialog = await page.evaluate(() => {
                const d = document.querySelector(".share-card-dialog");
                const r = d.getBoundingClientRect();
                return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, scrolls: d.scrollHeight > d.clientHeight + 1, overflowY: getComputedStyle(d).overflowY };
            });
            const size = SCALES[scale].viewport;
            assert.ok(dialog.top >= 0 && dialog.left >= 0 && dialog.bottom <= size.height + 1 && dialog.right <= size.width + 1, `the dialog is inside the window: ${JSON.stringify(dialog)}`);
            if (dialog.scrolls) assert.match(dialog.overflowY, /auto|scroll/);
            assert.deepEqual(await page.evaluate(cutIn, ".share-card-overlay"), [], "the share dialog");
            await shot("share");
            await page.locator(".share-card-close").scrollIntoViewIfNeeded();
            await page.locator(".share-card-close").click();
            assert.deepEqual(errors, []);
            await context.close();

            // The ZelmPad window: its rail, its editor's toolbar and the actions over the note.
            const notes = await openWindow(scale, theme, "/notes.html");
            await notes.page.waitForSelector("#zelmpad-list li");
            await notes.page.click('#zelmpad-list li:has-text("Monday plan")');
            await notes.page.waitForSelector("#zelmpad-editor:not([hidden])");
            await settle(notes.page);
            assert.deepEqual(await notes.page.evaluate(cutIn, "body"), [], "the ZelmPad window");
            await notes.page.screenshot({ path: join(SHOTS, `${scale}-zelmpad-window-${theme}.png`) });
            assert.deepEqual(notes.errors, []);
            await notes.context.close();
        }
    });
}

test("overlong words stay on their cards: Dictionary rules, a Snippet trigger, a History row, a note, a microphone's name", async () => {
    for (const theme of ["light", "dark"]) {
        const { context, page, errors } = await openWindow("text", theme);
        const shot = async (what) => page.screenshot({ path: join(SHOTS, `long-${what}-${theme}.png`) });

        await goTo(page, "dictionary");
        assert.deepEqual(await page.evaluate(cutIn, "#dictionary-page"), [], "Dictionary");
        await shot("dictionary");

        await goTo(page, "snippets");
        await page.waitForSelector(".snippet-card");
        assert.deepEqual(await page.evaluate(cutIn, "#snippets-page"), [], "Snippets");
        await shot("snippets");

        await goTo(page, "history");
        await page.waitForSelector("#history-list .history-item");
        const tallest = await page.$$eval("#history-list .history-item", (rows) => Math.max(...rows.map((r) => r.getBoundingClientRect().height)));
        assert.ok(tallest < 600, `the tallest History row is ${tallest} px`);
        assert.deepEqual(await page.evaluate(cutIn, "#history-page"), [], "History");
        // The recording chips line up from row to row.
        const chips = await page.$$eval("#history-list .recording-chip", (all) => all.map((c) => c.getBoundingClientRect().left));
        assert.equal(chips.length, 3);
        assert.ok(Math.max(...chips) - Math.min(...chips) <= 1, `the chips' left edges: ${chips}`);
        await shot("history");

        await goTo(page, "zelmpad");
        await page.waitForSelector("#zelmpad-card-list .zelmpad-card");
        assert.deepEqual(await page.evaluate(cutIn, "#zelmpad-page"), [], "ZelmPad");

        await goTo(page, "general");
        const mic = await page.evaluate((name) => {
            const select = document.getElementById("mic-device");
            const option = [...select.options].find((o) => o.value === name);
            const card = document.getElementById("mic-section").getBoundingClientRect();
            const box = select.getBoundingClientRect();
            return { found: option !== undefined, shown: option?.textContent.length ?? 0, title: option?.title ?? "", right: box.right, cardRight: card.right };
        }, LONG_MIC);
        assert.ok(mic.found, "the long microphone is listed");
        assert.ok(mic.shown <= 80, `its entry shows ${mic.shown} characters`);
        assert.equal(mic.title, LONG_MIC, "its tooltip has the whole name");
        assert.ok(mic.right <= mic.cardRight, `the select ends at ${mic.right}, the card at ${mic.cardRight}`);
        await page.evaluate(() => document.getElementById("mic-section").scrollIntoView());
        await shot("microphone");
        assert.deepEqual(errors, []);
        await context.close();
    }
});
