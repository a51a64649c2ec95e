// The keyboard in the main, notes and help windows, in Debian's Chromium
// against the real core on the simulated desktop (build/loopback_host): Tab
// goes title bar, sidebar, page; every stop it reaches shows a ring no box
// clips; each dialog and menu takes the focus, keeps Tab inside, closes on
// Escape and gives the focus back; a row's deletion, Keep and Clear all leave
// the focus on a neighbour; Escape closes the help window. Pictures of the
// rings in light and dark go to ZELMAPP_SHOTS_DIR (default /tmp/keyboard-shots).
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/windows/keyboard.browser.mjs
import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { launchChromium, startOnData } from "../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/keyboard-shots";
const DAY = 86_400_000;
const now = Date.now();
const ROWS = [
    { type: "transcription", text: "Call the landlord about the tap.", timestamp_ms: now - 2 * DAY },
    { type: "transcription", text: "Send the slides to Priya.", timestamp_ms: now - 120_000 },
    { type: "transcription", text: "Book the train for Friday.", timestamp_ms: now - 60_000 },
    { type: "transcription", text: "Water the plants tonight.", timestamp_ms: now - 30_000 },
];

let root;
let core;
let browser;
const contexts = new Set();

before(async () => {
    ({ root, core } = await startOnData("zelmapp-keyboard-", { onboarding_seen: true, persist_history: true }, (dir) => {
        const data = join(dir, "in.qerv.zelmapp");
        writeFileSync(join(data, "history.json"), JSON.stringify(ROWS, null, 2));
        writeFileSync(
            join(data, "stats.json"),
            JSON.stringify({ total_words: 4321, total_sessions: 40, total_dictation_ms: 1_800_000, per_day: {}, first_recorded_ms: now - 30 * DAY, acknowledged_word_milestone: 1000 }),
        );
        mkdirSync(join(data, "notes"), { recursive: true });
        mkdirSync(join(data, "models"), { recursive: true });
        writeFileSync(join(data, "notes", "Groceries.md"), "- milk\n- eggs");
        writeFileSync(join(data, "notes", "Meeting.md"), "Talked about the launch.");
        return {};
    }));
    browser = await launchChromium();
    mkdirSync(SHOTS, { recursive: true });
});

// A test that fails part-way must not leave its window open for the next.
afterEach(async () => {
    for (const context of contexts) await context.close().catch(() => {});
    contexts.clear();
});

after(async () => {
    await browser?.close();
    await core?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
});

/** A window's page in a fresh profile, in `theme`, once it has started. */
async function open(path = "/", theme = "light") {
    const context = await browser.newContext({ viewport: { width: 1160, height: 800 }, colorScheme: theme, reducedMotion: "reduce" });
    contexts.add(context);
    await context.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    const url = new URL(core.url);
    url.pathname = path;
    await page.goto(url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    return { context, page, errors };
}

/** Goes to a page of the main window from the keyboard: its sidebar link, then Enter. */
async function goTo(page, tab) {
    await page.focus(`.sidebar-link[data-target-tab="${tab}"]`);
    await page.keyboard.press("Enter");
    await page.waitForFunction((t) => document.querySelector(`.sidebar-link[data-target-tab="${t}"]`)?.classList.contains("active"), tab);
    // The page's own start (lists, cards) settles before its stops are counted.
    await page.waitForTimeout(150);
}

/** What has the focus: a description and the part of the window it is in. */
const focused = (page) =>
    page.evaluate(() => {
        const a = document.activeElement;
        if (a === null || a === document.body) return { where: "body", what: "body" };
        const where = a.closest(".titlebar") ? "titlebar" : a.closest(".sidebar") ? "sidebar" : a.closest("main, .content-pane") ? "page" : "other";
        const what = `${a.tagName.toLowerCase()}${a.id ? "#" + a.id : ""}${a.classList.length ? "." + [...a.classList].join(".") : ""} "${(a.getAttribute("aria-label") ?? a.textContent ?? "").trim().slice(0, 40)}"`;
        return { where, what };
    });

// The ring of the focused element, as the page draws it, and whether any box
// around it cuts it: the outline's box (or, for a borderless field in a frame,
// the frame's halo) must lie inside every ancestor that clips and inside the
// window.
const ringOfFocused = (page) =>
    page.evaluate(async () => {
        const el = document.activeElement;
        // A border or ring still easing in is read once it has arrived.
        const settling = [el, el.closest(".chip-field")].flatMap((e) => (e === null ? [] : e.getAnimations()));
        await Promise.race([Promise.all(settling.map((a) => a.finished.catch(() => {}))), new Promise((r) => setTimeout(r, 1000))]);
        const cs = getComputedStyle(el);
        const solid = (c) => {
            const m = /rgba?\(([^)]+)\)/.exec(c);
            if (m === null) return false;
            const parts = m[1].split(",").map((x) => parseFloat(x));
            return parts.length < 4 || parts[3] >= 0.99;
        };
        let box = el;
        let reach = 0;
        let kind = "none";
        const width = parseFloat(cs.outlineWidth);
        if (cs.outlineStyle !== "none" && width >= 2 && solid(cs.outlineColor)) {
            kind = "outline";
            reach = parseFloat(cs.outlineOffset) + width;
        } else {
            // A text field marks its focus with its accent border and its halo; a borderless
            // one inside a framed field (chips) lets the frame do it.
            const frame = el.closest(".chip-field") ?? el;
            const fs = getComputedStyle(frame);
            const accent = getComputedStyle(document.documentElement).getPropertyValue("--accent").trim();
            const probe = document.createElement("span");
            probe.style.color = accent;
            document.body.append(probe);
            const accentRgb = getComputedStyle(probe).color;
            probe.remove();
            if (fs.borderTopColor === accentRgb && parseFloat(fs.borderTopWidth) >= 1 && fs.boxShadow !== "none") {
                kind = "field";
                box = frame;
                reach = 3;
            }
        }
        const r = box.getBoundingClientRect();
        const ring = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
        let clippedBy = null;
        if (ring.left < -0.5 || ring.top < -0.5 || ring.right > innerWidth + 0.5 || ring.bottom > innerHeight + 0.5)
            clippedBy = `the window (ring ${[ring.left, ring.top, ring.right, ring.bottom].map(Math.round).join(",")})`;
        for (let p = box.parentElement; p !== null && clippedBy === null; p = p.parentElement) {
            const ps = getComputedStyle(p);
            if (ps.overflowX === "visible" && ps.overflowY === "visible" && ps.contain.indexOf("paint") < 0 && ps.contain !== "strict" && ps.contain !== "content") continue;
            const b = p.getBoundingClientRect();
            const inner = {
                left: b.left + p.clientLeft,
                top: b.top + p.clientTop,
                right: b.left + p.clientLeft + p.clientWidth,
                bottom: b.top + p.clientTop + p.clientHeight,
            };
            // Only the sides a box clips: a ring off a scrolled list's end is scrolled, not cut.
            const cutsX = ps.overflowX !== "visible";
            const cutsY = ps.overflowY !== "visible";
            const outX = ring.left < inner.left - 0.5 || ring.right > inner.right + 0.5;
            const outY = ring.top < inner.top - 0.5 || ring.bottom > inner.bottom + 0.5;
            const shown = r.bottom > inner.top && r.top < inner.bottom;
            if ((cutsX && outX) || (cutsY && outY && shown && r.top >= inner.top && r.bottom <= inner.bottom)) {
                const at = (b) => [b.left, b.top, b.right, b.bottom].map((v) => Math.round(v * 10) / 10).join(",");
                clippedBy = `${p.tagName.toLowerCase()}${p.id ? "#" + p.id : ""}.${[...p.classList].join(".")} (ring ${at(ring)} in ${at(inner)})`;
            }
        }
        return { kind, clippedBy };
    });

/** Tabs once round the whole window from where the focus is, with what each stop was. */
async function tabRound(page, { limit = 400, check = async () => {} } = {}) {
    const seen = [];
    for (let i = 0; i < limit; i += 1) {
        await page.keyboard.press("Tab");
        const at = await focused(page);
        if (at.where === "titlebar" && seen.length > 0 && seen[seen.length - 1].where !== "titlebar") break;
        if (at.where !== "body") await check(at);
        seen.push(at);
    }
    return seen;
}

/** The regions in the order Tab met them, each once per run. */
const runs = (seen) => seen.map((s) => s.where).filter((w, i, all) => w !== "body" && w !== all[i - 1]);

const PAGES = ["home", "zelmpad", "transforms", "dictionary", "snippets", "history", "stats", "general", "what-leaves", "ai", "about"];

test("Tab goes title bar, sidebar, page on every page of the main window, and every stop shows a ring nothing cuts", async () => {
    for (const theme of ["light", "dark"]) {
        const { page, errors, context } = await open("/", theme);
        const faults = [];
        for (const tab of PAGES) {
            await goTo(page, tab);
            // From the top of the window, as the window opens.
            await page.evaluate(() => {
                // The starting point of Tab at the top of the document, as when the window opens.
                const top = document.documentElement;
                top.tabIndex = -1;
                top.focus({ preventScroll: true });
                top.blur();
                top.removeAttribute("tabindex");
            });
            await page.keyboard.press("Tab");
            const first = await focused(page);
            assert.equal(first.what, 'button#titlebar-minimize.titlebar-button "Minimize"', `${tab}: the first stop`);
            const seen = [first];
            seen.push(
                ...(await tabRound(page, {
                    check: async (at) => {
                        const ring = await ringOfFocused(page);
                        if (ring.kind === "none") faults.push(`${theme} ${tab}: no ring on ${at.what}`);
                        else if (ring.clippedBy !== null) faults.push(`${theme} ${tab}: the ring of ${at.what} is cut by ${ring.clippedBy}`);
                    },
                })),
            );
            assert.deepEqual(runs(seen), ["titlebar", "sidebar", "page"], `${tab}: ${seen.map((s) => s.what).join("\n")}`);
            assert.ok(seen.filter((s) => s.where === "page").length >= 1, `${tab}: the page has stops`);
        }
        assert.deepEqual(faults, []);
        assert.deepEqual(errors, []);
        await context.close();
    }
});

test("the notes and help windows: every stop shows a ring nothing cuts, and Escape closes the help window as its button does", async () => {
    for (const theme of ["light", "dark"]) {
        for (const path of ["/notes.html", "/help.html"]) {
            const { page, errors, context } = await open(path, theme);
            if (path === "/notes.html") {
                await page.waitForSelector(".zelmpad-item");
                await page.click(".zelmpad-item >> text=Groceries");
            }
            const faults = [];
            await page.evaluate(() => document.activeElement?.blur());
            const seen = [];
            for (let i = 0; i < 120; i += 1) {
                await page.keyboard.press("Tab");
                const at = await focused(page);
                if (seen.some((s) => s.what === at.what) && at.what.includes("titlebar")) break;
                if (at.where === "body") continue;
                seen.push(at);
                const ring = await ringOfFocused(page);
                if (ring.kind === "none") faults.push(`${theme} ${path}: no ring on ${at.what}`);
                else if (ring.clippedBy !== null) faults.push(`${theme} ${path}: the ring of ${at.what} is cut by ${ring.clippedBy}`);
            }
            assert.ok(seen.length >= 3, `${path}: ${seen.map((s) => s.what).join(", ")}`);
            assert.deepEqual(faults, []);
            if (path === "/help.html") {
                const shown = async () => (await core.ask("visible help")) === "visible true";
                const reply = await core.ask('invoke main open_help {"topic":null}');
                assert.match(reply, /^reply success/);
                assert.ok(await shown(), "the help window is open");
                await page.keyboard.press("Escape");
                for (let i = 0; i < 40 && (await shown()); i += 1) await page.waitForTimeout(50);
                assert.equal(await shown(), false, "Escape closes the help window");
            }
            assert.deepEqual(errors, []);
            await context.close();
        }
    }
});

/** History's rows drawn and no repaint for a while. */
async function historySettled(page) {
    await page.waitForSelector("#history-list .history-item");
    await page.evaluate(async () => {
        const list = document.getElementById("history-list");
        let changed = true;
        const seen = new MutationObserver(() => (changed = true));
        seen.observe(list, { childList: true });
        while (changed) {
            changed = false;
            await new Promise((r) => setTimeout(r, 400));
        }
        seen.disconnect();
    });
}

// Each dialog and menu: how the keyboard opens it, what it is, and where the
// focus must come back to (the control that opened it, unless that one went).
const HOLDERS = [
    {
        name: "Share my stats",
        tab: "stats",
        opener: "#stat-share",
        box: ".share-card-dialog",
    },
    {
        name: "Clear all's dialog",
        tab: "history",
        opener: "#clear-all-strip-delete",
        before: async (page) => {
            // A repaint of History withdraws an open Clear all (its count may have changed):
            // the list has its rows, and its first paints are done, before the question.
            await historySettled(page);
            await page.focus("#history-clear");
            await page.keyboard.press("Enter");
            await page.waitForSelector("#clear-all-strip-delete");
        },
        box: "#clear-all-modal",
        // The strip's button went with the strip: Clear all itself takes the focus.
        back: "#history-clear",
    },
    {
        name: "Search settings",
        tab: "general",
        opener: "#settings-search-trigger",
        box: ".settings-search-panel",
    },
    {
        name: "the welcome tour",
        tab: "about",
        opener: "#replay-tour",
        box: "#onboarding",
    },
    {
        name: "History's prompt menu",
        tab: "history",
        opener: "#history-list .history-item .history-ai-btn",
        box: ".prompt-menu",
    },
    {
        name: "the help popover",
        tab: "home",
        opener: "#help-trigger",
        box: "#help-popover",
    },
    {
        name: "ZelmPad's Choose prompt menu",
        window: "/notes.html",
        before: async (page) => {
            await page.waitForSelector(".zelmpad-item");
            await page.click(".zelmpad-item >> text=Groceries");
        },
        opener: "#zelmpad-note-choose-prompt",
        box: ".prompt-menu",
    },
    {
        // Part of the page, not over it: Tab goes on to the page around it.
        name: "the prompt editor",
        tab: "ai",
        opener: "#prompts-add",
        box: ".prompt-editor",
        trapsTab: false,
    },
];

for (const holder of HOLDERS) {
    const traps = holder.trapsTab !== false;
    test(`${holder.name}: the focus goes in${traps ? ", Tab and Shift+Tab stay inside" : ""}, Escape closes it and the focus comes back`, async () => {
        const { page, errors } = await open(holder.window ?? "/");
        if (holder.tab !== undefined) await goTo(page, holder.tab);
        await holder.before?.(page);
        await page.waitForSelector(holder.opener);
        await page.focus(holder.opener);
        await page.evaluate(() => {
            window.__opener = document.activeElement;
        });
        await page.keyboard.press("Enter");
        await page.waitForSelector(`${holder.box}:not([hidden])`, { state: "visible" });
        const inside = () => page.evaluate((sel) => document.querySelector(sel)?.contains(document.activeElement) ?? false, holder.box);
        await page.waitForFunction((sel) => document.querySelector(sel)?.contains(document.activeElement), holder.box, { timeout: 5000 }).catch(() => {});
        assert.ok(await inside(), `the focus went in: ${(await focused(page)).what}`);
        // Its stops, as Tab must find them: everything in the box a Tab would reach.
        const stops = await page.evaluate((sel) => {
            const box = document.querySelector(sel);
            return Array.from(box.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")).filter(
                (e) => e.tabIndex >= 0 && !e.disabled && e.checkVisibility() && e.closest("[hidden]") === null,
            ).length;
        }, holder.box);
        assert.ok(stops >= 1);
        for (const key of traps ? ["Tab", "Shift+Tab"] : []) {
            const met = new Set();
            for (let i = 0; i < stops + 2; i += 1) {
                await page.keyboard.press(key);
                assert.ok(await inside(), `${key} ${i + 1} left it for ${(await focused(page)).what}`);
                met.add((await focused(page)).what);
            }
            assert.equal(met.size, stops, `${key} met every stop and came round`);
        }
        await page.keyboard.press("Escape");
        await page.waitForFunction((sel) => {
            const box = document.querySelector(sel);
            return box === null || box.hidden || !box.checkVisibility();
        }, holder.box);
        const back = await page.evaluate(
            (sel) => (sel === undefined ? document.activeElement === window.__opener : document.activeElement === document.querySelector(sel)),
            holder.back,
        );
        assert.ok(back, `the focus came back, not to ${(await focused(page)).what}`);
        assert.deepEqual(errors, []);
    });
}

test("after Keep, Clear all and a row's deletion the focus stays on a neighbour, never the body", async () => {
    const { page, errors } = await open("/");
    await goTo(page, "history");
    await historySettled(page);
    const at = async () => (await focused(page)).what;

    // Keep in the strip: back on Clear all.
    await page.focus("#history-clear");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#clear-all-strip-keep");
    assert.match(await at(), /clear-all-strip-keep/);
    await page.keyboard.press("Enter");
    assert.match(await at(), /#history-clear/);

    // A row's deletion: the next row's delete button (pressed twice where it asks first).
    const rows = () => page.$$eval("#history-list .history-item", (els) => els.map((e) => e.dataset.entryId));
    const before = await rows();
    const bin = `#history-list .history-item[data-entry-id="${before[1]}"] .history-delete`;
    // A transcription's bin asks first and is armed at once; an error row's goes on the first press. Judged
    // by the bin, not by whether the row is gone yet: on a slow machine a second press would reach the
    // neighbour the focus moved to. Every repaint of the list disarms the bin (a late load after the
    // strip's Keep can come between the presses), so a bin found disarmed and idle is asked again.
    for (let attempt = 0; attempt < 5; attempt += 1) {
        await page.focus(bin);
        await page.keyboard.press("Enter");
        if (await page.$eval(bin, (b) => b.classList.contains("history-armed")).catch(() => false)) await page.keyboard.press("Enter");
        const state = await page.waitForFunction(
            (sel) => {
                const b = document.querySelector(sel);
                if (b === null) return "gone";
                if (b.disabled) return "deleting";
                return b.classList.contains("history-armed") ? false : "disarmed";
            },
            bin,
        );
        if ((await state.jsonValue()) !== "disarmed") break;
    }
    await page.waitForFunction((n) => document.querySelectorAll("#history-list .history-item").length === n, before.length - 1);
    await page.waitForFunction(() => document.activeElement !== document.body);
    const neighbour = await page.evaluate(() => document.activeElement.closest(".history-item")?.dataset.entryId ?? null);
    assert.equal(neighbour, before[2], `the focus is on the next row: ${await at()}`);
    assert.match(await at(), /history-delete/);

    // Clear all through its dialog: on Clear all, or the search field once it is gone.
    await page.focus("#history-clear");
    await page.keyboard.press("Enter");
    await page.focus("#clear-all-strip-delete");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#clear-all-typed");
    await page.keyboard.type(String(before.length - 1));
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.match(await at(), /clear-all-confirm/);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll("#history-list .history-item").length === 0);
    await page.waitForTimeout(200);
    assert.match(await at(), /#history-clear|#history-search/);
    assert.deepEqual(errors, []);
});

test("a model's Delete, armed and then done from the keyboard, leaves the focus in the model card", async () => {
    writeFileSync(join(root, "in.qerv.zelmapp", "models", "ggml-spare.bin"), Buffer.alloc(4096));
    const { page, errors } = await open("/");
    await goTo(page, "general");
    await page.waitForFunction(() => document.querySelector('#model option[value="ggml-spare.bin"]') !== null);
    await page.selectOption("#model", "ggml-spare.bin");
    await page.waitForSelector('#model-detail [data-action="delete"]');
    await page.focus('#model-detail [data-action="delete"]');
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => /again|sure|confirm/i.test(document.querySelector("#model-detail .model-confirm")?.textContent ?? ""));
    assert.match((await focused(page)).what, /data-action|btn-danger/, `armed: ${(await focused(page)).what}`);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector('#model option[value="ggml-spare.bin"]') === null);
    await page.waitForTimeout(200);
    const where = await page.evaluate(() => {
        const a = document.activeElement;
        return { inCard: document.getElementById("model-card")?.contains(a) ?? false, body: a === document.body, id: a?.id ?? "" };
    });
    assert.ok(where.inCard && !where.body, `after the delete: ${(await focused(page)).what}`);
    assert.deepEqual(errors, []);
});

test("pictures of the rings the issue named, light and dark: the current sidebar link, Close, a chip field, the note body, Home's stops", async () => {
    for (const theme of ["light", "dark"]) {
        const { page, context } = await open("/", theme);
        const shot = async (name, selector, pad = 12) => {
            const box = await page.locator(selector).first().boundingBox();
            await page.screenshot({
                path: join(SHOTS, `${name}-${theme}.png`),
                clip: { x: Math.max(0, box.x - pad), y: Math.max(0, box.y - pad), width: Math.min(1160, box.width + 2 * pad), height: box.height + 2 * pad },
            });
        };
        await goTo(page, "home");
        await shot("sidebar-current", '.sidebar-link[data-target-tab="home"]');
        await page.focus("#titlebar-maximize");
        await page.keyboard.press("Tab");
        await shot("titlebar-close", "#titlebar-close", 0);
        await page.focus("#home-act-settings");
        await page.keyboard.press("Shift+Tab");
        await shot("home-dictate", "#home-act-dictate");
        await goTo(page, "transforms");
        await page.focus("#filler-field input");
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Tab");
        await shot("chip-field", "#filler-field");
        await context.close();
        const notes = await open("/notes.html", theme);
        await notes.page.waitForSelector(".zelmpad-item");
        await notes.page.click(".zelmpad-item >> text=Groceries");
        await notes.page.focus("#zelmpad-body");
        assert.equal(await notes.page.evaluate(() => document.activeElement.id), "zelmpad-body");
        const body = await notes.page.locator("#zelmpad-body").boundingBox();
        await notes.page.screenshot({ path: join(SHOTS, `note-body-${theme}.png`), clip: { x: body.x - 8, y: body.y - 8, width: Math.min(600, body.width + 16), height: 160 } });
        await notes.context.close();
    }
});
