// The pill's page in Debian's Chromium against the real core on the simulated
// desktop, through the loopback page host speaking for the overlay window:
// it boots blank, syncs and acknowledges; the controller's changes repaint
// it; Start carries the painted revision; a cue plays to its end. The failure
// window's page, for a dictation that found no text box, copies its words
// through the core. Pictures go to ZELMAPP_SHOTS_DIR (default /tmp/overlay-shots).
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/features/pill/overlay.browser.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";

import { Core, launchChromium } from "../../loopback-core.mjs";

const SHOTS = process.env.ZELMAPP_SHOTS_DIR ?? "/tmp/overlay-shots";

let core;
let browser;

before(async () => {
    core = await Core.start();
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    await core?.stop();
});

/** The overlay's page in a fresh profile, as the overlay window. */
const openOverlay = (options = {}) => openPage("overlay", { width: 620, height: 252 }, options);

/** `<label>.html` in a fresh profile, as the window `label`; `options` go to the browser context. */
async function openPage(label, viewport, options = {}) {
    const context = await browser.newContext({ viewport, ...options });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => {
        if (m.type() === "error" || m.type() === "warning") errors.push(m.text());
    });
    // Every cue the page plays, and whether it played to its end.
    await page.addInitScript(() => {
        window.__cues = [];
        const play = HTMLMediaElement.prototype.play;
        HTMLMediaElement.prototype.play = function () {
            const entry = { src: this.currentSrc || this.src, ended: false };
            window.__cues.push(entry);
            this.addEventListener("ended", () => (entry.ended = true), { once: true });
            return play.call(this);
        };
    });
    const url = new URL(core.url);
    url.pathname = `/${label}.html`;
    url.searchParams.set("window", label);
    await page.goto(url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    return { context, page, errors };
}

const overlayCalls = async (name) => (await core.calls()).filter((c) => c.window === "overlay" && c.name === name);

test("the overlay boots blank, syncs, draws the core's snapshot and acknowledges it with the same renderer id", async () => {
    const { context, page, errors } = await openOverlay();
    assert.equal(await page.title(), "ZelmApp Overlay");
    assert.equal(await page.evaluate(() => window.__ZELMAPP__.window.label), "overlay");
    await page.waitForSelector("#pill[data-face]", { state: "attached" });
    const syncs = await overlayCalls("sync_pill");
    assert.ok(syncs.length >= 1);
    const { rendererId } = JSON.parse(syncs.at(-1).args);
    assert.match(rendererId, /^pill-[0-9a-z]+-[0-9a-z]{6}$/);
    const snapshot = JSON.parse(syncs.at(-1).reply);
    let acks = [];
    for (let i = 0; i < 50 && acks.length === 0; i += 1) {
        acks = (await overlayCalls("pill_rendered")).map((c) => JSON.parse(c.args)).filter((a) => a.rendererId === rendererId);
        if (acks.length === 0) await page.waitForTimeout(100);
    }
    assert.deepEqual(acks.at(-1), { rendererId, revision: snapshot.revision });
    assert.equal(await page.evaluate(() => document.getElementById("pill").getAttribute("data-face")), snapshot.face.face);
    // Not the main window's page: no tour, no sidebar, nothing marked as seen.
    assert.equal(await page.evaluate(() => document.getElementById("sidebar")), null);
    assert.equal((await core.calls()).some((c) => c.window === "overlay" && c.name === "set_onboarding_seen"), false);
    assert.deepEqual(errors, []);
    await context.close();
});

test("the controller's change repaints the pill, and Start sends the revision on screen", async () => {
    const { context, page, errors } = await openOverlay();
    await page.waitForSelector("#pill[data-face]", { state: "attached" });
    const pinned = await page.evaluate(() => document.getElementById("pill").getAttribute("data-pinned"));
    const want = pinned === "true" ? "false" : "true";
    const reply = await core.ask(`invoke main set_pill_pinned {"pinned":${want}}`);
    assert.match(reply, /^reply success /);
    const revision = JSON.parse(reply.slice("reply success ".length)).revision;
    await page.waitForFunction((w) => document.getElementById("pill").getAttribute("data-pinned") === w, want);
    await page.evaluate(() => document.getElementById("start-btn").click());
    let starts = [];
    for (let i = 0; i < 50 && starts.length === 0; i += 1) {
        starts = await overlayCalls("start_listening");
        if (starts.length === 0) await page.waitForTimeout(100);
    }
    assert.deepEqual(JSON.parse(starts.at(-1).args), { request: { expected_pill_revision: revision } });
    assert.deepEqual(
        errors.filter((e) => !/Start was refused/.test(e)),
        [],
    );
    await context.close();
});

test("a start cue plays sounds/start.wav to its end", async () => {
    const { context, page } = await openOverlay();
    const fetched = [];
    page.on("request", (request) => fetched.push(request.url()));
    await page.waitForSelector("#pill[data-face]", { state: "attached" });
    await page.waitForTimeout(300); // the cue listener is registered beside the snapshot's
    assert.equal(await core.ask('emit zelmapp://sound-cue {"cue":"start","session_id":1}'), "emitted");
    await page.waitForFunction(() => window.__cues.length > 0 && window.__cues[0].ended, null, { timeout: 10000 });
    assert.ok(fetched.some((url) => url.endsWith("/sounds/start.wav")), fetched.join("\n"));
    await context.close();
});

test("pictures of the pill's faces over a light and a dark desktop", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const { context, page, errors } = await openOverlay();
    await page.waitForSelector("#pill[data-face]", { state: "attached" });
    const base = { presence: "pinned", keycaps: "shown", silence: "stops-on-silence" };
    const keys = { status: "registered", keys: ["Ctrl", "Shift", "U"] };
    const faces = [
        ["rest", { face: "rest", start: "ready", shortcut: keys, slot: "open-zelmpad", extent: "expanded", attention: false, peeked: false }],
        ["listening", { face: "session", session_id: 900, phase: "listening", cutoff: "explicit-stop", shortcut: keys, issue: null, fallback: null, queued: false }],
        ["issue", { face: "session", session_id: 900, phase: "typing", cutoff: "silence", shortcut: keys, issue: { message: "ZelmApp couldn't type into that window. Your words are safe in History." }, fallback: null, queued: true }],
        ["done", { face: "result", session_id: 900, reason: "explicit", outcome: "delivered" }],
    ];
    let revision = 100000;
    for (const [name, face] of faces) {
        revision += 1;
        assert.equal(await core.ask(`emit zelmapp://pill ${JSON.stringify({ revision, ...base, face })}`), "emitted");
        await page.waitForFunction(
            (f) => {
                const pill = document.getElementById("pill");
                return pill.dataset.face === f.face && (f.phase === undefined || pill.dataset.phase === f.phase);
            },
            face,
        );
        if (name === "listening") {
            for (const level of [0.2, 0.5, 0.3, 0.6]) {
                await core.ask(`emit zelmapp://vad {"speech":true,"session_id":900,"level":${level}}`);
            }
            await core.ask('emit zelmapp://live-caption {"sessionId":900,"revision":1,"text":"so the pill shows what it hears as you speak"}');
        }
        await page.waitForTimeout(1400); // past the arrival and finish animations
        for (const [backdrop, colour] of [
            ["light", "#f4f1ea"],
            ["dark", "#141019"],
        ]) {
            await page.evaluate((c) => (document.body.style.background = c), colour);
            await page.screenshot({ path: `${SHOTS}/overlay-${name}-${backdrop}.png` });
        }
    }
    assert.deepEqual(errors, []);
    await context.close();
});

test("a collapsed resting pill draws its mark alone until the pointer is over it, then all of its resting face", async () => {
    const { context, page, errors } = await openOverlay();
    await page.waitForSelector("#pill[data-face]", { state: "attached" });
    const keys = { status: "registered", keys: ["Ctrl", "Shift", "U"] };
    const face = { face: "rest", start: "model-loading", shortcut: keys, slot: "open-zelmpad", extent: "collapsed", attention: false, peeked: false };
    const snapshot = { revision: 200000, presence: "pinned", keycaps: "shown", silence: "stops-on-silence", face };
    await page.mouse.move(5, 5);
    assert.equal(await core.ask(`emit zelmapp://pill ${JSON.stringify(snapshot)}`), "emitted");
    await page.waitForFunction(() => document.getElementById("pill").dataset.extent === "collapsed");
    // Every child of the stack and of the capsule that draws a box, by id or
    // first class, in the page's order; the caption is outside the hit region.
    const drawn = () =>
        page.evaluate(() =>
            [...document.querySelectorAll("#pill > *, #pill-stack > :not([data-click-through])")]
                .filter((node) => node.getBoundingClientRect().width > 0)
                .map((node) => node.id || node.classList[0]),
        );
    assert.deepEqual(await drawn(), ["pill", "drag-handle"]);
    const mark = await page.locator("#drag-handle").boundingBox();
    await page.mouse.move(mark.x + mark.width / 2, mark.y + mark.height / 2);
    await page.waitForFunction(() => document.getElementById("start-btn").getBoundingClientRect().width > 0);
    assert.deepEqual(await drawn(), ["pill", "drag-handle", "start-btn", "labels", "slot-btn", "pin-btn", "keycaps"]);
    assert.deepEqual(errors, []);
    await context.close();
});

test("the resting pill fades as the pointer comes and goes, and not at all when reduced motion is asked for", async () => {
    for (const [reducedMotion, fades] of [["no-preference", true], ["reduce", false]]) {
        const { context, page, errors } = await openOverlay({ reducedMotion });
        await page.waitForFunction(() => document.getElementById("pill").dataset.face === "rest");
        // The fade for the pointer is switched on once the resting face is drawn.
        await page.waitForFunction(() => document.getElementById("pill").hasAttribute("data-hover-fades"));
        const duration = await page.evaluate(() => getComputedStyle(document.getElementById("pill")).transitionDuration);
        assert.equal(duration.split(",").some((d) => parseFloat(d) > 0), fades, `${reducedMotion}: transition ${duration}`);
        assert.deepEqual(errors, []);
        await context.close();
    }
});

/** Polls `read` until it answers `want`; the last answer. */
async function eventually(read, want, tries = 50) {
    let got = await read();
    for (let i = 0; i < tries && got !== want; i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        got = await read();
    }
    return got;
}

test("with a pending notice, Copy on the failure page puts the words on the clipboard and the card goes", async () => {
    const words = "Meet me at the north entrance at six.";
    const filed = await core.ask(`undelivered ${words}`);
    assert.match(filed, /^undelivered [0-9a-f-]{36}$/);
    const row = filed.slice("undelivered ".length);
    const visible = async () => (await core.ask("visible failure")) === "visible true";
    assert.equal(await eventually(visible, true), true, "the failure window did not come up");

    const { context, page, errors } = await openPage("failure", { width: 360, height: 88 });
    await page.waitForFunction(() => !document.getElementById("card").hidden);
    assert.deepEqual(
        await page.evaluate(() => [document.getElementById("headline").textContent, document.activeElement?.id]),
        ["Not typed — there was no text box to type into", "copy"],
    );
    // The page never holds the words: only the row's id goes to the core.
    assert.equal(await page.evaluate((w) => document.body.textContent.includes(w), words), false);
    // The card measures itself and asks for its height; the window takes it, as the core sizes it.
    const heightAsked = async () =>
        (await core.calls()).filter((c) => c.window === "failure" && c.name === "resize_failure_window").at(-1);
    let asked = await heightAsked();
    for (let i = 0; i < 50 && asked === undefined; i += 1) {
        await page.waitForTimeout(100);
        asked = await heightAsked();
    }
    assert.ok(asked, "the page never reported its height");
    const { height } = JSON.parse(asked.args);
    assert.ok(height > 88 && height <= 320, `height ${height}`);
    await page.setViewportSize({ width: 360, height: Math.ceil(height) });
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => document.getElementById("copy").getBoundingClientRect().bottom <= innerHeight), true);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: `${SHOTS}/failure-card.png` });

    await page.click("#copy");
    assert.equal(await eventually(() => core.clipboard(), words), words);
    // The card says so, and takes itself down a moment later.
    assert.equal(await eventually(() => page.textContent("#say"), "Copied"), "Copied");
    assert.equal(await eventually(visible, false), false, "the card stayed up after its words were copied");
    assert.equal(await core.ask("invoke failure get_failure_card"), "reply success null");
    // The harness files a call once its reply is back, which can be after the
    // command has already put the words out and hidden the card.
    const copies = async () =>
        JSON.stringify(
            (await core.calls()).filter((c) => c.window === "failure" && c.name === "copy_notice_text").map((c) => [JSON.parse(c.args), c.kind]),
        );
    assert.equal(await eventually(copies, JSON.stringify([[{ row }, "success"]])), JSON.stringify([[{ row }, "success"]]));
    assert.deepEqual(errors, []);
    await context.close();
});
