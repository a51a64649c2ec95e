// Takes screenshots of the main window's page in headless Chromium, light and
// dark, expanded and collapsed, with a stand-in bridge, so that a person can
// look at them. Fails on a page error, a console error, a request for a file
// that does not exist or a content-security violation.
//
//   tools/build_pages && node tests/pages/screenshot.mjs [output folder]
//
// The pages are served from ui/ under the program's content-security policy
// on a made-up origin (no port is opened). Without an output folder the
// pictures go to a fresh temporary folder, whose name is printed.
import { mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { ORIGIN, serve } from "./page-serve.mjs";

// Runs in the page before any of its scripts: a bridge that answers a few
// commands and lets the script below send events.
function installStubBridge(theme) {
    window.localStorage.setItem("zelm-theme", theme);
    const handlers = new Map();
    window.__ZELMAPP__ = {
        invoke: async (cmd) => (cmd === "get_app_version" ? "1.0.3" : null),
        listen: async (event, handler) => {
            if (!handlers.has(event)) handlers.set(event, []);
            handlers.get(event).push(handler);
            return () => undefined;
        },
        openUrl: async () => undefined,
        window: {
            label: "main",
            minimize: async () => undefined,
            toggleMaximize: async () => undefined,
            isMaximized: async () => false,
            close: async () => undefined,
            startDragging: async () => undefined,
            outerPosition: async () => ({ x: 0, y: 0 }),
            scaleFactor: async () => 1,
            onResized: async () => () => undefined,
            onMoved: async () => () => undefined,
            onCloseRequested: async () => () => undefined,
        },
        currentMonitor: async () => null,
    };
    window.__stubEmit = (event, payload) => {
        for (const handler of handlers.get(event) ?? []) handler({ event, payload, id: 1 });
    };
}

// Sample content for the Home page, made of the shared components, so that
// their looks can be judged inside the shell. The real page content belongs
// to its own modules.
function fillSampleHome() {
    const home = document.getElementById("home-page");
    home.innerHTML = `
      <div class="card">
        <h2>Dictation</h2>
        <div class="row"><span>Press the shortcut, speak, and press it again</span>
          <button class="shortcut-btn" type="button"><span class="keycap">Ctrl</span><span class="keycap-plus">+</span><span class="keycap">Shift</span><span class="keycap-plus">+</span><span class="keycap">U</span></button></div>
        <p class="hint">The words are typed into the application that had the focus.</p>
        <div class="row"><span>Delivery</span>
          <div class="segmented" role="radiogroup"><button class="seg active" type="button">Paste</button><button class="seg" type="button">Type</button></div></div>
        <div class="row"><span>Play a sound when listening starts and ends</span><input class="toggle" type="checkbox" checked></div>
        <div class="row"><span>Keep listening through pauses</span><input class="toggle" type="checkbox"></div>
        <div class="row"><span>Silence before stopping</span><input class="slider" type="range" min="0" max="100" value="40"></div>
      </div>
      <div class="card">
        <h2>Recent dictations</h2>
        <div class="row"><span>Meeting notes for Thursday, with the three open questions.</span><span class="copy-feedback is-ok">Copied ✓</span><button class="btn btn-secondary" type="button">Copy</button></div>
        <div class="row"><span>Draft reply to the supplier about delivery dates.</span><button class="btn btn-primary" type="button">Open ZelmPad</button></div>
        <div class="callout-warning">The history file is larger than usual. <strong>Consider a limit.</strong></div>
      </div>
      <div class="card">
        <h2>Your Voice</h2>
        <div class="clear-all-strip" role="alert"><div class="q"><span class="q-question">Reset all usage stats to zero?</span><span class="q-detail">This clears your word counts, sessions, and activity history. It can't be undone.</span></div><span class="strip-count">8s</span><button class="btn-danger" type="button">Reset</button><button class="btn-quiet" type="button">Keep</button></div>
        <div class="row-stacked"><label for="sample-field">Vocabulary</label><input id="sample-field" type="text" value="ZelmApp, Devanagari, Thursday"></div>
        <p class="hint">Data folder: <span class="path-display">~/.local/share/in.qerv.zelmapp</span></p>
      </div>`;
}


const out = process.argv[2] ?? (await mkdtemp(join(tmpdir(), "zelmapp-pages-")));
// The main window opens at 1160 x 800 and cannot be made smaller than 820 x 600.
const shots = [
    { name: "main-light", theme: "light", collapsed: false, state: "idle", size: [1100, 720] },
    { name: "main-dark", theme: "dark", collapsed: false, state: "listening", size: [1100, 720] },
    { name: "main-light-collapsed", theme: "light", collapsed: true, state: "thinking", size: [1100, 720] },
    { name: "main-dark-collapsed", theme: "dark", collapsed: true, state: "typing", size: [1100, 720] },
    { name: "main-light-default-size", theme: "light", collapsed: false, state: "idle", size: [1160, 800] },
    { name: "main-dark-smallest", theme: "dark", collapsed: false, state: "idle", size: [820, 600] },
];
// The About tab's Updates card in the states worth judging: downloading,
// ready, and what Install leaves on a desktop without an installer launch.
const candidate = {
    id: 3,
    version: "1.0.4",
    notes: "Faster start-up.\nThe pill remembers its place on each monitor.",
    release_page: "https://zelmapp.qerv.in/download",
};
const updateViews = {
    downloading: { state: "downloading", candidate, operation_id: 4, downloaded_bytes: 52428800, total_bytes: 209715200, offered: "1.0.4", revision: 7 },
    ready: { state: "ready", candidate, history_in_memory: 2, restored: false, offered: "1.0.4", revision: 9 },
    "after-install": {
        state: "failed",
        code: "installer_launch",
        message: "ZelmApp can't install updates on this system. Download the new version from the release page instead.",
        retry: "manual",
        candidate,
        offered: null,
        revision: 12,
    },
};
for (const [update, view] of Object.entries(updateViews))
    for (const theme of ["light", "dark"])
        shots.push({ name: `about-${update}-${theme}`, theme, collapsed: false, state: "idle", size: [1100, 860], update: view });

const problems = [];
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
    for (const shot of shots) {
        const context = await browser.newContext({
            viewport: { width: shot.size[0], height: shot.size[1] },
            colorScheme: shot.theme,
            reducedMotion: "reduce",
        });
        await context.route("**/*", serve);
        const page = await context.newPage();
        page.on("pageerror", (error) => problems.push(`${shot.name}: page error: ${error.message}`));
        page.on("console", (message) => {
            if (message.type() === "error") problems.push(`${shot.name}: console: ${message.text()}`);
        });
        page.on("response", (response) => {
            if (response.status() >= 400) problems.push(`${shot.name}: ${response.status()} ${response.url()}`);
        });
        await page.addInitScript(installStubBridge, shot.theme);
        if (shot.collapsed) await page.addInitScript(() => window.localStorage.setItem("zelm-sidebar", "collapsed"));
        await page.goto(`${ORIGIN}/index.html`);
        await page.evaluate(() => document.fonts.ready);
        await page.evaluate(fillSampleHome);
        await page.evaluate((state) => window.__stubEmit("zelmapp://state", { state, session_id: 1 }), shot.state);
        if (shot.update) {
            await page.click('.sidebar-link[data-target-tab="about"]');
            await page.evaluate((view) => window.__stubEmit("zelmapp://update-state-changed", view), shot.update);
            await page.evaluate(() => {
                const notes = document.getElementById("update-notes-wrap");
                if (!notes.hidden) notes.open = true;
                document.getElementById("updates-section").scrollIntoView({ block: "start" });
            });
            await page.waitForTimeout(700);
        }
        const theme = await page.evaluate(() => document.documentElement.dataset.theme);
        if (theme !== shot.theme) problems.push(`${shot.name}: data-theme is ${theme}`);
        const version = await page.textContent("#app-version-badge");
        if (version !== "v1.0.3") problems.push(`${shot.name}: the version label reads "${version}"`);
        const file = join(out, `${shot.name}.png`);
        await page.screenshot({ path: file });
        console.log(file);
        await context.close();
    }
} finally {
    await browser.close();
}

if (problems.length > 0) {
    for (const problem of problems) console.error(problem);
    process.exit(1);
}
