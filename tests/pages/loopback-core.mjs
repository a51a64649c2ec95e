// The loopback page host as a test drives it: the core on the simulated
// desktop behind a local page server (build/loopback_host), one request line
// in and one answer line out.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { fileURLToPath } from "node:url";

export const REPO = fileURLToPath(new URL("../../", import.meta.url));
export const HOST_PROGRAM = process.env.ZELMAPP_LOOPBACK_HOST ?? `${REPO}build/loopback_host`;

/** The host program: one request line in, one answer line out. */
export class Core {
    /** `env` is added to the host's environment (ZELMAPP_LOOPBACK_DATA_ROOT names a data root on disk). */
    static async start(env = {}) {
        const core = new Core();
        core.child = spawn(HOST_PROGRAM, [], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...env } });
        core.lines = [];
        core.waiters = [];
        createInterface({ input: core.child.stdout }).on("line", (line) => {
            const waiter = core.waiters.shift();
            if (waiter) waiter(line);
            else core.lines.push(line);
        });
        const first = await core.next();
        assert.match(first, /^url http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+$/);
        core.url = new URL(first.slice(4));
        return core;
    }
    next() {
        if (this.lines.length > 0) return Promise.resolve(this.lines.shift());
        return new Promise((resolve) => this.waiters.push(resolve));
    }
    async ask(line) {
        this.child.stdin.write(line + "\n");
        return this.next();
    }
    async calls() {
        const line = await this.ask("calls");
        return JSON.parse(line.slice("calls ".length));
    }
    /** Queues the answer of the next Save As dialog: a path, or cancelled without one. */
    async scriptSaveAs(path = "") {
        assert.equal(await this.ask(`save_as ${path}`), "save_as queued");
    }
    async textFocus() {
        return (await this.ask("text_focus")) === "text_focus true";
    }
    /** The text on the simulated clipboard, or null. */
    async clipboard() {
        const line = await this.ask("clipboard");
        return JSON.parse(line.slice("clipboard ".length));
    }
    /** The links the link opener handed on, in order. */
    async opened() {
        const line = await this.ask("opened");
        return JSON.parse(line.slice("opened ".length));
    }
    async stop() {
        this.child.stdin.end("quit\n");
        await new Promise((resolve) => this.child.once("exit", resolve));
    }
}

/** Debian's Chromium, headless, playing media without a gesture as the program's views do. */
export function launchChromium() {
    return chromium.launch({
        executablePath: "/usr/bin/chromium",
        headless: true,
        args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required"],
    });
}

/** A fresh data root holding the program's folder with `settings` as its
 *  settings.json, and the core started on it; `env` is added to the host's
 *  environment. */
export async function startOnData(prefix, settings, env = {}) {
    const root = mkdtempSync(join(tmpdir(), prefix));
    const dataDir = join(root, "in.qerv.zelmapp");
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, "settings.json"), JSON.stringify(settings, null, 2));
    const core = await Core.start({ ZELMAPP_LOOPBACK_DATA_ROOT: root, ...(typeof env === "function" ? env(root) : env) });
    return { root, dataDir, core };
}

/** A fixed-offset time zone in which the instant `ms` falls in the hour after noon, so that rows
 *  seeded minutes or hours before it share its day wherever and whenever the test runs. */
export function middayZone(ms) {
    const offset = 12 - new Date(ms).getUTCHours(); // -11 .. +12 hours from UTC
    if (offset === 0) return "Etc/UTC";
    // The zone names count the other way: "Etc/GMT-3" is three hours ahead of UTC.
    return `Etc/GMT${offset > 0 ? "-" : "+"}${Math.abs(offset)}`;
}

/** The main window in a fresh context of `viewport` (in `theme`, with motion reduced, and in
 *  `timezoneId`, when named), once its pages have started; page errors are collected. */
export async function openMain(browser, core, { viewport = { width: 1160, height: 860 }, theme = undefined, timezoneId = undefined } = {}) {
    const context = await browser.newContext({
        viewport,
        ...(theme ? { colorScheme: theme, reducedMotion: "reduce" } : {}),
        ...(timezoneId ? { timezoneId } : {}),
    });
    if (theme) await context.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    return { context, page, errors };
}

/** The main window on the History tab in a fresh context, once its rows are drawn; page errors are collected. */
export async function openHistory(browser, core, theme = undefined) {
    const opened = await openMain(browser, core, { theme });
    await opened.page.click('.sidebar-link[data-target-tab="history"]');
    await opened.page.waitForSelector("#history-list .history-item");
    return opened;
}

/** A WAV of the recordings' own form: 16 kHz mono 16-bit, `ms` long. */
export function wav(ms) {
    const samples = ms * 16;
    const out = Buffer.alloc(44 + samples * 2);
    out.write("RIFF", 0);
    out.writeUInt32LE(36 + samples * 2, 4);
    out.write("WAVEfmt ", 8);
    out.writeUInt32LE(16, 16);
    out.writeUInt16LE(1, 20);
    out.writeUInt16LE(1, 22);
    out.writeUInt32LE(16000, 24);
    out.writeUInt32LE(32000, 28);
    out.writeUInt16LE(2, 32);
    out.writeUInt16LE(16, 34);
    out.write("data", 36);
    out.writeUInt32LE(samples * 2, 40);
    for (let i = 0; i < samples; i += 1) out.writeInt16LE(Math.round(5000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), 44 + i * 2);
    return out;
}

// The History page the window runs is inside its one bundled script, where
// no import reaches it (importing the page's module anew makes a second,
// unstarted copy). The page's keydown listener on the document closes over
// it, so the debugger protocol finds it there and names it
// window.__historyPage.
export async function exposeRunningHistoryPage(page) {
    const cdp = await page.context().newCDPSession(page);
    const { result: doc } = await cdp.send("Runtime.evaluate", { expression: "document", objectGroup: "bench" });
    const { listeners } = await cdp.send("DOMDebugger.getEventListeners", { objectId: doc.objectId });
    for (const listener of listeners.filter((l) => l.type === "keydown" && l.handler?.objectId)) {
        const { internalProperties = [] } = await cdp.send("Runtime.getProperties", { objectId: listener.handler.objectId, ownProperties: true });
        const scopes = internalProperties.find((p) => p.name === "[[Scopes]]");
        if (!scopes?.value?.objectId) continue;
        const { result: scopeList } = await cdp.send("Runtime.getProperties", { objectId: scopes.value.objectId, ownProperties: true });
        for (const scope of scopeList) {
            if (!scope.value?.objectId) continue;
            const { result: vars } = await cdp.send("Runtime.getProperties", { objectId: scope.value.objectId, ownProperties: true });
            const found = vars.find((v) => v.value?.className?.startsWith("HistoryPage"));
            if (!found) continue;
            await cdp.send("Runtime.callFunctionOn", {
                objectId: found.value.objectId,
                functionDeclaration: "function () { window.__historyPage = this; }",
            });
            await cdp.detach();
            return;
        }
    }
    throw new Error("the window's running History page was not found");
}

/** The least, middle and greatest of a list of figures. */
export const spread = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};

/** A spread of milliseconds as the scale checks print it. */
export const spreadMs = ({ min, median, max }) =>
    `min ${min.toFixed(1)} / median ${median.toFixed(1)} / max ${max.toFixed(1)} ms`;
