// The model card, the tour, "What leaves this PC" and the help window in Debian's Chromium
// against the real core (build/loopback_host), once as a build that carries a
// built-in model (a generated stand-in, handed to the core as the program's
// entry hands it the embedded bytes) and once as a build without one: the
// texts follow the build. Screenshots, light and dark, go to ZELMAPP_SHOTS_DIR
// (default /tmp/builtin-shots) for a person to look at.
//
//   cmake --build build --target loopback_host make_test_model
//   node --test tests/pages/features/settings/builtin-model.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { REPO, startOnData } from "../../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/builtin-shots";
const MAKE_MODEL = process.env.ZELMAPP_MAKE_TEST_MODEL ?? `${REPO}build/make_test_model`;

let scratch;
let browser;
const started = [];

before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "zelmapp-builtin-"));
    execFileSync(MAKE_MODEL, [join(scratch, "standin.bin")]);
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
    mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
    await browser?.close();
    for (const s of started) {
        await s.core.stop();
        rmSync(s.root, { recursive: true, force: true });
    }
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function start(withModel) {
    const env = withModel ? { ZELMAPP_LOOPBACK_BUILTIN_MODEL: join(scratch, "standin.bin") } : {};
    const s = await startOnData("zelmapp-builtin-", { onboarding_seen: true }, env);
    started.push(s);
    return s.core;
}

/** Keeps, in each page, the names of the commands whose answers have come back to it. The page's
 *  bridge hands an answer on in the task that brings it, so by the time a name is seen here from
 *  outside, what the page does with that answer is done. */
function keepAnswered() {
    window.__answered = [];
    const Socket = window.WebSocket;
    window.WebSocket = class extends Socket {
        constructor(...args) {
            super(...args);
            const names = new Map();
            const send = this.send;
            this.send = (data) => {
                if (typeof data === "string") for (const r of JSON.parse(data)) names.set(r.id, r.name);
                return send.call(this, data);
            };
            this.addEventListener("message", (m) => {
                if (typeof m.data === "string") for (const a of JSON.parse(m.data)) window.__answered.push(names.get(a.id));
            });
        }
    };
}

async function seen(core, theme, name) {
    const context = await browser.newContext({ viewport: { width: 1160, height: 860 }, colorScheme: theme });
    await context.addInitScript((t) => localStorage.setItem("zelm-theme", t), theme);
    await context.addInitScript(keepAnswered);
    const page = await context.newPage();
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    await page.click('.sidebar-link[data-target-tab="general"]');
    await page.waitForFunction(() => document.querySelector('#model option[value=":own-file"]') !== null);
    // The status line has settled on the load's answer.
    await page.waitForFunction(() => {
        const t = document.getElementById("model-active-hint")?.textContent ?? "";
        return t !== "" && !/Loading/.test(t);
    });
    await page.waitForTimeout(600);
    const card = page.locator("#model-card");
    await card.scrollIntoViewIfNeeded();
    await card.screenshot({ path: `${SHOTS}/${name}-model-card-${theme}.png` });
    const texts = await page.evaluate(() => ({
        option: document.querySelector('#model option[value=""]').textContent,
        detail: document.getElementById("model-detail").textContent,
        status: document.getElementById("model-active-hint").textContent,
    }));
    await page.selectOption("#model", ":own-file");
    texts.ownFile = await page.evaluate(() => document.getElementById("model-own-fallback").textContent);
    await page.click('.sidebar-link[data-target-tab="what-leaves"]');
    await page.waitForFunction(() => document.getElementById("leaves-builtin-note").textContent !== "");
    texts.leaves = await page.evaluate(() => document.getElementById("leaves-builtin-note").textContent);
    await page.click('.sidebar-link[data-target-tab="about"]');
    await page.click("#replay-tour");
    await page.waitForTimeout(400);
    texts.tour = await page.evaluate(() => document.getElementById("onboarding-model-line").textContent);
    await page.screenshot({ path: `${SHOTS}/${name}-tour-${theme}.png` });
    const help = new URL(core.url.href);
    help.pathname = "/help.html";
    await page.goto(help.href);
    await page.waitForFunction(() => document.readyState === "complete");
    // The help window's own list_models round trip has come back, however long it took.
    await page.waitForFunction(() => window.__answered.includes("list_models"));
    texts.help = await page.evaluate(() =>
        ["help-languages-model", "help-model-lead", "help-own-model-fallback"].map((id) => document.getElementById(id).textContent),
    );
    await context.close();
    return texts;
}

test("a build with a built-in model: the built-in row is in use and the texts promise it", async () => {
    const core = await start(true);
    for (const theme of ["light", "dark"]) {
        const t = await seen(core, theme, "with");
        assert.equal(t.option, "Built-in · base.en (English, fastest) · in use");
        assert.match(t.detail, /In use/);
        assert.match(t.detail, /Included/);
        assert.match(t.status, /^Ready — transcribing with /);
        assert.equal(t.ownFile, "If it doesn't load, ZelmApp uses the built-in model and says so above.");
        assert.equal(t.leaves, " The built-in model needs no internet.");
        assert.equal(t.tour, "It runs a built-in speech model entirely on this device: your voice never leaves your machine.");
        assert.deepEqual(t.help, [
            "The built-in model understands English only.",
            "ZelmApp comes with a built-in English model.",
            "a file it cannot load is reported, and the built-in model keeps running.",
        ]);
    }
});

test("a build without one: nothing reads in use, and the status names the one way to get a model", async () => {
    const core = await start(false);
    for (const theme of ["light", "dark"]) {
        const t = await seen(core, theme, "without");
        assert.equal(t.option, "Built-in · base.en (English, fastest) · not in this build");
        assert.doesNotMatch(t.detail, /In use|Included/);
        assert.match(t.detail, /Not in this build/);
        assert.match(t.status, /This build of ZelmApp has no built-in speech model\. To dictate, put a whisper model file in the models folder/);
        assert.equal(t.ownFile, "If it doesn't load, ZelmApp says so above.");
        assert.match(t.leaves, /This build has no built-in model/);
        assert.match(t.tour, /^It runs speech models entirely on this device: .* This build has no built-in model/);
        assert.match(t.help[0], /^This build has no built-in model/);
        assert.match(t.help[1], /^This build of ZelmApp has no built-in model, so it cannot dictate until it has one/);
        assert.equal(t.help[2], "a file it cannot load is reported, and dictation waits until a model loads.");
    }
});
