// Every window's page in Debian's Chromium against the real core on the
// simulated desktop (build/loopback_host), checked by axe-core in each state a
// user can bring up — the main window's tabs, History searched and in select
// mode, its Clear all strip and dialog, a row's prompt menu, the prompt
// editor, Share my stats, the settings search, the tour, the notes window, the
// help window, the failure card and the pill — in the light theme and the
// dark one. No violation of serious or critical impact may remain; the
// lesser ones are printed by rule for a person to weigh. A picture of each
// state goes to ZELMAPP_SHOTS_DIR (default /tmp/axe-shots).
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/windows/axe.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

import { launchChromium, startOnData, wav } from "../loopback-core.mjs";

// A picture of every state checked goes here, for a person to judge the colours.
const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/axe-shots";
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const BLOCKING = new Set(["serious", "critical"]);

const DAY = 86_400_000;
const now = Date.now();
const clipId = (n) => `${String(now - n * 1000).padStart(13, "0")}-${(0xa5000000 + n).toString(16)}`;
const dayKey = (ms) => new Date(ms).toISOString().slice(0, 10);

const ROWS = [
    { type: "transcription", text: "Last week's note about the garden.", timestamp_ms: now - 9 * DAY },
    { type: "transcription", text: "Yesterday I asked for the budget.", timestamp_ms: now - DAY, audio: clipId(1) },
    { type: "error", text: "The microphone stopped sending sound.", timestamp_ms: now - 3600_000 },
    { type: "transcription", text: "First part of today's plan.", timestamp_ms: now - 120_000, session: "run#7" },
    { type: "transcription", text: "Second part of today's plan.", timestamp_ms: now - 100_000, session: "run#7", audio: clipId(2) },
    { type: "transcription", text: "Send the slides to Priya.", timestamp_ms: now - 60_000, audio: clipId(3) },
];

const SETTINGS = {
    onboarding_seen: true,
    persist_history: true,
    vocabulary: ["Priya", "ZelmApp"],
    transforms: {
        dictionary: [{ from: "zelm app", to: "ZelmApp" }],
        snippets: [{ trigger: "my address", expansion: "12 Harbour Road, Kochi" }],
    },
};

let run;
// The failure card's notice is filed on a core of its own: a pending notice changes what the main window shows.
let noticeRun;
let browser;

before(async () => {
    run = await startOnData("zelmapp-axe-", SETTINGS, (root) => {
        const data = join(root, "in.qerv.zelmapp");
        mkdirSync(join(data, "recordings", "history"), { recursive: true });
        for (const n of [1, 2, 3]) writeFileSync(join(data, "recordings", "history", `${clipId(n)}.wav`), wav(1500));
        writeFileSync(join(data, "history.json"), JSON.stringify(ROWS, null, 2));
        const perDay = {};
        for (let d = 0; d < 60; d += 3) perDay[dayKey(now - d * DAY)] = 40 + d * 7;
        writeFileSync(
            join(data, "stats.json"),
            JSON.stringify({ total_words: 4321, total_sessions: 40, total_dictation_ms: 1_800_000, per_day: perDay, first_recorded_ms: now - 60 * DAY, acknowledged_word_milestone: 1000, total_fixes: 12 }),
        );
        mkdirSync(join(data, "notes"), { recursive: true });
        writeFileSync(join(data, "notes", "Groceries list.md"), "- milk\n- eggs\n- bread");
        writeFileSync(join(data, "notes", "Meeting notes.md"), "## Monday\nTalked about the [launch](https://example.test/).\n\n1. Ship it\n2. Celebrate");
        return {};
    });
    noticeRun = await startOnData("zelmapp-axe-notice-", { onboarding_seen: true });
    browser = await launchChromium();
    mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
    if (browser) await within(60_000, "closing the browser", browser.close());
    for (const r of [run, noticeRun]) {
        if (r) await within(60_000, "ending a host", r.core.stop()).catch((e) => {
            r.core.child.kill("SIGKILL");
            throw e;
        });
        if (r?.root) rmSync(r.root, { recursive: true, force: true });
    }
});

/** `path` on the host in a fresh profile of `theme`, as the window `label`. */
async function openWindow(path, label, theme, viewport, on = run) {
    const context = await browser.newContext({ viewport, colorScheme: theme, reducedMotion: "reduce" });
    await context.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const url = new URL(on.core.url);
    url.pathname = path;
    if (label !== "main") url.searchParams.set("window", label);
    await page.goto(url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await settled(page, `${label} window`);
    return { context, page, errors };
}

const tab = (name) => async (page) => {
    await page.click(`.sidebar-link[data-target-tab="${name}"]`);
    await page.waitForSelector(`#${name}-page.active`);
};

const statsShown = async (page) => {
    await tab("stats")(page);
    await page.waitForSelector("#stats-body:not([hidden])");
};

const historyRows = async (page) => {
    await tab("history")(page);
    await page.waitForSelector("#history-list .history-item");
};

// The main window's states. Each chain starts from a fresh page on Home and
// each state in it is the one before with a step more (nothing undone, no
// other tab visited): a state is the same page as if reached by all its steps
// from a fresh page, and the window is loaded once per chain, not per state.
const MAIN_CHAINS = [
    {
        home: async (page) => page.waitForSelector("#home-recent .home-recent-item"),
        history: historyRows,
        "clear all strip": async (page) => {
            await page.click("#history-clear");
            await page.waitForSelector("#clear-all-strip");
        },
        "clear all dialog": async (page) => {
            // The strip goes by itself after its countdown, which the check of
            // the state before can outlast on a loaded machine: it is asked for again.
            if ((await page.$("#clear-all-strip-delete")) === null) await page.click("#history-clear");
            await page.click("#clear-all-strip-delete");
            await page.waitForSelector("#clear-all-modal");
        },
    },
    {
        "history searched": async (page) => {
            await historyRows(page);
            await page.fill("#history-search", "plan");
            await page.waitForFunction(() => document.querySelectorAll("#history-list .history-item").length === 2);
        },
    },
    {
        "history select mode": async (page) => {
            await historyRows(page);
            await page.click("#history-select");
            await page.locator("#history-list .history-item").first().click();
        },
    },
    {
        "history prompt menu": async (page) => {
            await historyRows(page);
            const row = page.locator("#history-list .history-item", { hasText: "Send the slides to Priya." });
            await row.getByRole("button", { name: "With a prompt: copy it" }).click();
            await page.getByRole("menuitem").first().waitFor();
        },
    },
    {
        dictionary: async (page) => {
            await tab("dictionary")(page);
            await page.waitForFunction(() => !document.getElementById("dict-add").disabled);
        },
    },
    {
        snippets: async (page) => {
            await tab("snippets")(page);
            await page.waitForSelector(".snippet-card");
        },
    },
    {
        cleanup: async (page) => {
            await tab("transforms")(page);
            await page.waitForFunction(() => !document.getElementById("filler-input").disabled);
        },
    },
    {
        prompts: async (page) => {
            await tab("ai")(page);
            await page.waitForFunction(() => document.querySelectorAll("#prompts-list .prompt-row").length >= 4);
        },
        "prompt editor": async (page) => {
            await page.click("#prompts-add");
            await page.waitForSelector("#prompts-list .prompt-editor");
        },
    },
    {
        "your voice": statsShown,
        "share my stats": async (page) => {
            await page.click("#stat-share");
            await page.waitForSelector(".share-card-overlay");
        },
    },
    {
        "reset stats strip": async (page) => {
            await statsShown(page);
            await page.click("#stat-reset");
            await page.waitForSelector("#stat-reset-confirm-mount .clear-all-strip");
        },
    },
    {
        zelmpad: async (page) => {
            await tab("zelmpad")(page);
            await page.waitForFunction(() => document.querySelectorAll(".zelmpad-card").length >= 2);
        },
    },
    {
        settings: tab("general"),
        "settings search": async (page) => {
            await page.keyboard.press("Control+k");
            await page.keyboard.type("mic");
            await page.waitForTimeout(300);
        },
    },
    {
        "what leaves this pc": async (page) => {
            await tab("what-leaves")(page);
            await page.waitForFunction(() => document.getElementById("leaves-model-download-chip").textContent !== "Checking…");
        },
    },
    {
        about: tab("about"),
        tour: async (page) => {
            await page.click("#replay-tour");
            await page.waitForSelector("#onboarding:not([hidden])");
        },
        "tour, second step": async (page) => {
            await page.click('#onboarding [data-step="0"] [data-tour="next"]');
        },
    },
];

// The other windows: each chain on a fresh page of its own window, its states as above.
const OTHER_CHAINS = [
    {
        path: "/notes.html",
        label: "notes",
        viewport: { width: 820, height: 600 },
        states: {
            "notes window": (page) => page.waitForFunction(() => document.querySelectorAll(".zelmpad-item").length >= 2),
            "notes window, a note open": async (page) => {
                await page.click(".zelmpad-item >> text=Meeting notes");
                await page.click("#zelmpad-body");
                await page.keyboard.press("Control+Shift+P");
                await page.waitForSelector("#zelmpad-preview:not([hidden])");
            },
        },
    },
    { path: "/help.html", label: "help", viewport: { width: 900, height: 700 }, states: { "help window": async () => undefined } },
    {
        path: "/failure.html",
        label: "failure",
        viewport: { width: 360, height: 240 },
        on: () => noticeRun,
        before: async () => {
            const filed = await noticeRun.core.ask("undelivered Meet me at the north entrance at six.");
            assert.match(filed, /^undelivered /);
        },
        states: { "failure card": (page) => page.waitForFunction(() => !document.getElementById("card").hidden) },
    },
    {
        path: "/overlay.html",
        label: "overlay",
        viewport: { width: 620, height: 252 },
        states: { pill: (page) => page.waitForSelector("#pill[data-face]", { state: "attached" }) },
    },
];

/** `promise`, or a failure naming `what` once `ms` have passed: a page evaluation and the
 *  hosts' ends have no bound of their own, and a stall there must not wait for the run's time-out. */
async function within(ms, what, promise) {
    let timer;
    const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what}: no end within ${ms / 1000} s`)), ms);
    });
    try {
        return await Promise.race([promise, late]);
    } finally {
        clearTimeout(timer);
    }
}

/** Waits for what moves on the page to come to rest, and for its fonts; bounded, so
 *  that a motion that never ends fails here by its name instead of by the run's time-out. */
async function settled(page, what) {
    const still = await within(60_000, `${what}: waiting for it to come to rest`, page.evaluate(async () => {
        const rest = Promise.all([document.fonts.ready, ...document.getAnimations().map((a) => a.finished.catch(() => undefined))]);
        const late = new Promise((resolve) => setTimeout(resolve, 20_000, "late"));
        if ((await Promise.race([rest, late])) !== "late") return [];
        return [`fonts ${document.fonts.status}`].concat(document.getAnimations()).filter((a) => a.playState !== "finished").map((a) => (typeof a === "string" ? a : `${a.animationName ?? a.transitionProperty ?? a.id} on ${a.effect?.target?.id || a.effect?.target?.className}`));
    }));
    assert.deepEqual(still, [], `${what}: still moving after 20 s`);
}

/** axe-core's violations on the page as it stands, once what moves has come to rest; `shot` names its picture. */
async function axeViolations(page, shot) {
    const took = stopwatch();
    await settled(page, shot);
    took("motion");
    await page.screenshot({ path: join(SHOTS, `${shot.replace(/[^a-z0-9]+/gi, "-")}.png`) });
    took("picture");
    // Once per page: the states of a chain share it.
    if (!(await page.evaluate(() => "axe" in window))) await within(60_000, `${shot}: loading axe-core`, page.evaluate(AXE_SOURCE));
    took("axe-core loaded");
    const edges = (await within(60_000, `${shot}: the field edges`, page.evaluate(fieldEdgeFaults))).map((fault) => ({ rule: "field-edge-contrast", impact: "serious", nodes: [{ target: fault, summary: "", html: "" }] }));
    took("field edges");
    const found = await within(120_000, `${shot}: axe-core's run`, page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ["violations"] });
        return result.violations.map((v) => ({
            rule: v.id,
            impact: v.impact,
            nodes: v.nodes.map((n) => ({ target: n.target.join(" "), summary: n.failureSummary, html: n.html.slice(0, 160) })),
        }));
    }));
    took("axe-core run");
    if (TIMES) console.log(`  ${shot}: ${took.parts.join(", ")}`);
    return edges.concat(found);
}

// ZELMAPP_AXE_TIMES=1 prints where each state's time went.
const TIMES = Boolean(process.env.ZELMAPP_AXE_TIMES);

/** `took(what)` records the milliseconds since the last mark as `what`, in `took.parts`. */
function stopwatch() {
    let last = Date.now();
    const took = (what) => {
        const now = Date.now();
        took.parts.push(`${what} ${now - last} ms`);
        last = now;
    };
    took.parts = [];
    return took;
}

// ZELMAPP_AXE_STATES=name,name checks only those states, for a quicker look while mending one.
const ONLY = process.env.ZELMAPP_AXE_STATES ? new Set(process.env.ZELMAPP_AXE_STATES.split(",")) : null;
/** A chain's steps up to its last chosen state, each marked whether it is checked. */
const chosen = (states) => {
    const steps = Object.entries(states).map(([name, step]) => ({ name, step, checked: ONLY === null || ONLY.has(name) }));
    return steps.slice(0, steps.findLastIndex((s) => s.checked) + 1);
};

// axe-core leaves non-text contrast alone: a text field's edge, all that shows
// where it is, must stand 3:1 against what is around it. Backgrounds are laid
// over one another up the tree to the first opaque one (white under all).
function fieldEdgeFaults() {
    const parse = (s) => {
        const m = /rgba?\(([^)]+)\)/.exec(s);
        if (m === null) return null;
        const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
        return [p[0], p[1], p[2], p[3] ?? 1];
    };
    const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
    const backdrop = (el) => {
        const layers = [];
        for (let e = el; e !== null; e = e.parentElement) {
            const c = parse(getComputedStyle(e).backgroundColor);
            if (c !== null && c[3] > 0) layers.push(c);
            if (c !== null && c[3] >= 1) break;
        }
        return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255, 1]);
    };
    const lum = (c) => {
        const [r, g, b] = c.slice(0, 3).map((v) => {
            v /= 255;
            return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
    const faults = [];
    const fields = document.querySelectorAll('input:not([type="checkbox"]):not([type="radio"]):not([type="range"]):not([type="hidden"]), select, textarea, .chip-field');
    for (const field of fields) {
        const style = getComputedStyle(field);
        if (field.disabled || field.getClientRects().length === 0 || style.visibility !== "visible") continue;
        if (style.borderTopStyle === "none" || parseFloat(style.borderTopWidth) === 0) continue;
        const edge = parse(style.borderTopColor);
        if (edge === null || edge[3] === 0) continue;
        const around = backdrop(field.parentElement);
        const r = ratio(over(edge, around), around);
        if (r < 3) faults.push(`${field.id ? `#${field.id}` : field.className || field.tagName.toLowerCase()}: edge ${r.toFixed(2)}:1`);
    }
    return faults;
}

/** Every state in `theme`: `{ state: violations }`. */
async function checkTheme(theme) {
    const found = {};
    const chains = [
        ...MAIN_CHAINS.map((states) => ({ path: "/", label: "main", viewport: { width: 1160, height: 800 }, states })),
        ...OTHER_CHAINS,
    ];
    for (const chain of chains) {
        const steps = chosen(chain.states);
        if (steps.length === 0) continue;
        if (chain.before) await within(60_000, `${chain.label} window: its set-up`, chain.before());
        const t0 = Date.now();
        const { context, page, errors } = await openWindow(chain.path, chain.label, theme, chain.viewport, chain.on?.() ?? run);
        let t1 = Date.now();
        if (TIMES) console.log(`${chain.label} window: open ${t1 - t0} ms`);
        for (const { name, step, checked } of steps) {
            await step(page);
            const t2 = Date.now();
            if (checked) found[name] = await axeViolations(page, `${name}-${theme}`);
            if (TIMES) console.log(`${name}: reach ${t2 - t1} ms, axe ${Date.now() - t2} ms`);
            assert.deepEqual(errors, [], `${name}: page errors`);
            t1 = Date.now();
        }
        await within(60_000, `${chain.label} window: closing it`, context.close());
    }
    return found;
}

/** The lesser violations by rule: how many elements, in which states. */
function byRule(found) {
    const rules = new Map();
    for (const [state, violations] of Object.entries(found))
        for (const v of violations) {
            const entry = rules.get(v.rule) ?? { impact: v.impact, hits: 0, states: new Set() };
            entry.hits += v.nodes.length;
            entry.states.add(state);
            rules.set(v.rule, entry);
        }
    return rules;
}

for (const theme of ["light", "dark"]) {
    test(`axe-core finds no serious or critical violation in any state, ${theme}`, async () => {
        const found = await checkTheme(theme);
        const states = Object.keys(found).length;
        // One line per rule and element, with the states it shows in, so a fault that every tab shares reads once.
        const blockingAt = new Map();
        for (const [state, violations] of Object.entries(found))
            for (const v of violations.filter((x) => BLOCKING.has(x.impact)))
                for (const node of v.nodes) {
                    const key = `${v.rule} (${v.impact}) at ${node.target}\n    ${node.summary?.replace(/\n/g, "\n    ")}\n    ${node.html}`;
                    blockingAt.set(key, [...(blockingAt.get(key) ?? []), state]);
                }
        const blocking = [...blockingAt].map(([key, where]) => `${key}\n    in ${where.join(", ")}`);
        const lesser = byRule(Object.fromEntries(Object.entries(found).map(([s, vs]) => [s, vs.filter((v) => !BLOCKING.has(v.impact))])));
        console.log(`axe-core ${await axeVersion()}, ${theme}: ${states} states, ${blocking.length} serious or critical on an element`);
        if (lesser.size === 0) console.log("  no lesser violations");
        for (const [rule, { impact, hits, states: where }] of lesser)
            console.log(`  ${rule} (${impact}): ${hits} element${hits === 1 ? "" : "s"} in ${[...where].join(", ")}`);
        if (ONLY === null) assert.ok(states >= 23, `only ${states} states`);
        for (const line of blocking) console.log(`  SERIOUS ${line}`);
        assert.deepEqual(blocking, []);
    });
}

const axeVersion = async () => JSON.parse(readFileSync(createRequire(import.meta.url).resolve("axe-core/package.json"), "utf8")).version;
