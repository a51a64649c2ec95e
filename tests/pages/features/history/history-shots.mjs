// Screenshots of Home, History and Your Voice in headless Chromium, light and
// dark, over a seeded stand-in bridge (the same serving as screenshot.mjs),
// so that a person can look at them. Fails on a page error or console error.
//
//   tools/build_pages && node tests/pages/features/history/history-shots.mjs [output folder]
import { mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { ORIGIN, serve } from "../../page-serve.mjs";

function installSeededBridge({ theme, now }) {
    window.localStorage.setItem("zelm-theme", theme);
    const H = 3_600_000;
    const t = (ago) => now - ago;
    const typed = "So the AcmeDesk demo is on Thursday, right after lunch.";
    const rows = [
        { type: "transcription", id: "r1", text: "Remind me to send the slides to Priya before the review.", timestamp_ms: t(26 * H), audio: "1700000000000-aaaaaaaa" },
        { type: "error", id: "r2", text: "The microphone stopped sending sound.", timestamp_ms: t(25 * H), severity: "problem" },
        { type: "transcription", id: "r3", text: "First part of the plan: gather the numbers.", timestamp_ms: t(3 * H), session: "s#1" },
        { type: "transcription", id: "r4", text: "Second part: write the summary for the team.", timestamp_ms: t(3 * H - 60000), session: "s#1", audio: "1700000000001-bbbbbbbb" },
        { type: "transcription", id: "r5", text: "", timestamp_ms: t(2 * H), unheard: true },
        { type: "error", id: "r6", text: "Your cleanup rules removed everything in that dictation, so there was nothing left to type.", timestamp_ms: t(H), severity: "notice" },
        {
            type: "transcription", id: "r7", text: typed, timestamp_ms: t(600000), audio: "1700000000002-cccccccc",
            fixes: {
                corrections: [{ from: "Acme desk", to: "AcmeDesk", count: 1 }, { from: "thurs day", to: "Thursday", count: 2 }, { from: "lunch", to: "lunch", count: 1 }],
                marks: [{ start: 7, end: 15, pair: 0 }, { start: 27, end: 35, pair: 1 }],
                snippets: 1, snippets_fired: [{ trigger: "sig", count: 1 }], tidied: 2,
            },
            outcome: { tag: "maybe-not-typed", reason: "The window changed while ZelmApp was typing." },
        },
    ];
    const clips = [
        { id: "1700000000000-aaaaaaaa", bytes: 76844, duration_ms: 2400, created_ms: 0 },
        { id: "1700000000001-bbbbbbbb", bytes: 1440044, duration_ms: 45000, created_ms: 0 },
        { id: "1700000000002-cccccccc", bytes: 160044, duration_ms: 5000, created_ms: 0 },
    ];
    const perDay = {};
    for (let i = 0; i < 120; i += 1) {
        const d = new Date(now - i * 86_400_000);
        if (i % 3 === 0 || i % 7 === 1) {
            const key = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
            perDay[key] = (i * 37) % 400 + 5;
        }
    }
    const answers = {
        get_app_version: "1.0.3",
        get_history: rows,
        get_history_recordings: clips,
        get_recordings_usage: { enabled: true, writer_alive: true, usage: { bytes: 1676932, count: 3, dictations: 3 }, old_notes: null, transcripts: { bytes: 5120, count: 7 } },
        preview_recordings_cleanup: {
            state: "ready", bytes: 1516888, cutoff_ms: null, others: { count: 1, bytes: 40960 }, after_bytes: 165164, after_is_floor: false, left_out: { count: 0, bytes: 0 },
            items: [{ entry_id: "r1", timestamp_ms: t(26 * H), bytes: 76844 }, { entry_id: "r4", timestamp_ms: t(3 * H - 60000), bytes: 1440044 }],
        },
        get_history_heard: [{ id: "r7", heard: "Um, so the Acme desk demo is on Thursday comma right after lunch.", fillers: ["um"] }],
        get_pending_notice: { message: "ZelmApp couldn't tell whether your words reached the window, so they are kept here.", headline: "", detail: null, fault: false, row: "r7" },
        get_settings: { shortcut: "CmdOrCtrl+Shift+Space", onboarding_seen: true, history_size: 200, history_unlimited: false, persist_history: true, save_recordings: true },
        get_stats: {
            enabled: true, total_words: 38214, total_sessions: 412, total_dictation_ms: 14_400_000, total_fixes: 233,
            per_day: perDay, first_recorded_ms: now - 200 * 86_400_000, typing_baseline_wpm: 40, time_saved_ms: 42_900_000,
            dictation_wpm: 132.6, pending_milestone: null,
        },
    };
    const handlers = new Map();
    window.__ZELMAPP__ = {
        invoke: async (cmd) => (cmd in answers ? structuredClone(answers[cmd]) : null),
        listen: async (event, handler) => {
            if (!handlers.has(event)) handlers.set(event, []);
            handlers.get(event).push(handler);
            return () => undefined;
        },
        openUrl: async () => undefined,
        window: {
            label: "main", minimize: async () => undefined, toggleMaximize: async () => undefined, isMaximized: async () => false,
            close: async () => undefined, startDragging: async () => undefined, outerPosition: async () => ({ x: 0, y: 0 }),
            scaleFactor: async () => 1, onResized: async () => () => undefined, onMoved: async () => () => undefined,
            onCloseRequested: async () => () => undefined,
        },
        currentMonitor: async () => null,
    };
}


const out = process.argv[2] ?? (await mkdtemp(join(tmpdir(), "zelmapp-history-shots-")));
const problems = [];
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
    for (const theme of ["light", "dark"]) {
        const context = await browser.newContext({ viewport: { width: 1160, height: 800 }, colorScheme: theme, reducedMotion: "reduce" });
        await context.route("**/*", serve);
        const page = await context.newPage();
        page.on("pageerror", (error) => problems.push(`${theme}: page error: ${error.message}`));
        page.on("console", (message) => {
            if (message.type() === "error") problems.push(`${theme}: console: ${message.text()}`);
        });
        await page.addInitScript(installSeededBridge, { theme, now: Date.now() });
        await page.goto(`${ORIGIN}/index.html`);
        await page.evaluate(() => document.fonts.ready);
        await page.waitForSelector("#home-recent .home-recent-item");
        await page.screenshot({ path: join(out, `home-${theme}.png`) });
        await page.click('.sidebar-link[data-target-tab="history"]');
        await page.waitForSelector("#history-list .history-item");
        await page.click(".changes-chip");
        await page.waitForSelector(".said-typed-detail");
        await page.screenshot({ path: join(out, `history-${theme}.png`) });
        await page.click(".changes-chip");
        await page.click("#history-list .history-note");
        await page.waitForSelector(".history-note-reply.is-fail");
        await page.click("#history-clear");
        await page.waitForSelector("#clear-all-strip");
        await page.screenshot({ path: join(out, `history-clear-strip-${theme}.png`) });
        await page.click("#clear-all-strip-delete");
        await page.fill("#clear-all-typed", "7");
        await page.screenshot({ path: join(out, `history-clear-dialog-${theme}.png`) });
        await page.click("#clear-all-keep");
        await page.click("#history-select");
        await page.waitForSelector("#history-select-bar");
        const boxes = page.locator("#history-list .history-select-box");
        await boxes.nth(0).check();
        await boxes.nth(2).check();
        await page.click("#history-select-delete");
        await page.waitForSelector("#history-select-confirm");
        await page.screenshot({ path: join(out, `history-select-confirm-${theme}.png`) });
        await page.click("#history-select-keep");
        await page.click("#history-select-save-note");
        await page.waitForSelector("#history-save-note-menu");
        await page.screenshot({ path: join(out, `history-select-bar-${theme}.png`) });
        await page.keyboard.press("Escape");
        await page.locator("#history-list .history-group-select-box").check();
        await page.click("#history-select-rules");
        await page.waitForSelector("#history-select-menu");
        await page.screenshot({ path: join(out, `history-select-rules-${theme}.png`) });
        await page.keyboard.press("Escape");
        await page.keyboard.press("Escape");
        await page.click("#history-storage summary");
        await page.waitForFunction(() => document.getElementById("history-space")?.hidden === false);
        await page.locator("#history-storage").scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(out, `history-storage-${theme}.png`) });
        await page.click("#recordings-cleanup-open");
        await page.check('input[name="recordings-cleanup-scope"][value="all"]');
        await page.waitForSelector("#recordings-cleanup-delete");
        await page.click("#recordings-cleanup-toggle-list");
        await page.screenshot({ path: join(out, `history-cleanup-${theme}.png`) });
        await page.click("#recordings-cleanup-cancel");
        await page.click('.sidebar-link[data-target-tab="stats"]');
        await page.waitForSelector("#stats-body:not([hidden])");
        await page.screenshot({ path: join(out, `your-voice-${theme}.png`) });
        await page.click("#stat-share");
        await page.waitForSelector(".share-card-preview");
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(out, `share-card-${theme}.png`) });
        await context.close();
        // The rows at rest and with the pointer on a row's button, on a chip's and on Add a name:
        // at 100 %, with text twice its size (the desktop's text size) and drawn at 200 %.
        for (const [scale, deviceScaleFactor, fontSize] of [["100", 1, 16], ["200-text", 1, 32], ["200-zoom", 2, 16]]) {
            const scaled = await browser.newContext({ viewport: { width: 1160, height: 800 }, deviceScaleFactor, colorScheme: theme, reducedMotion: "reduce" });
            await scaled.route("**/*", serve);
            const rows = await scaled.newPage();
            const cdp = await scaled.newCDPSession(rows);
            await cdp.send("Page.setFontSizes", { fontSizes: { standard: fontSize, fixed: Math.round(fontSize * 0.8125) } });
            await rows.addInitScript(installSeededBridge, { theme, now: Date.now() });
            await rows.goto(`${ORIGIN}/index.html`);
            await rows.evaluate(() => document.fonts.ready);
            await rows.click('.sidebar-link[data-target-tab="history"]');
            await rows.waitForSelector("#history-list .recording-chip-play");
            await rows.mouse.move(1, 1);
            await rows.screenshot({ path: join(out, `history-rows-${scale}-${theme}.png`) });
            for (const [name, selector] of [["copy", ".history-copy"], ["chip", ".recording-chip-play"], ["name", ".history-add-name"]]) {
                await rows.hover(`#history-list .history-item:has(.recording-chip-play) ${selector}`);
                await rows.screenshot({ path: join(out, `history-rows-${scale}-${theme}-hover-${name}.png`) });
            }
            await scaled.close();
        }
        console.log(out);
    }
} finally {
    await browser.close();
}
if (problems.length > 0) {
    for (const problem of problems) console.error(problem);
    process.exit(1);
}
