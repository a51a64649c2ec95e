// The main window's page in Debian's Chromium against the real core on the
// simulated desktop, through the loopback page host (build/loopback_host):
// the content-security policy as the host sends it, commands over the host's
// socket, blob audio, a queued
// route, focus reports, fonts from the asset table, the host's token and Host
// checks and its kept connections, the one module script, and screenshots in light and dark for a person to look at.
//
//   cmake --build build --target loopback_host
//   node --test tests/pages/windows/loopback.browser.mjs
//
// ZELMAPP_LOOPBACK_HOST names the host program (default build/loopback_host);
// the screenshots go to /tmp/loopback-light.png and /tmp/loopback-dark.png.
import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import http from "node:http";

import { Core, REPO, launchChromium } from "../loopback-core.mjs";

let core;
let browser;

before(async () => {
    core = await Core.start();
    browser = await launchChromium();
});

// A test that fails part-way must not leave its window open: a main window
// still registered would take the next test's route and pokes.
const openContexts = new Set();
afterEach(async () => {
    for (const context of openContexts) await context.close().catch(() => {});
    openContexts.clear();
});

after(async () => {
    await browser?.close();
    await core?.stop();
});

/** A fresh browser profile with the main window's page loaded through the host. */
async function openMain(options = {}) {
    const context = await browser.newContext({ viewport: { width: 1160, height: 800 }, ...options });
    openContexts.add(context);
    context.on("close", () => openContexts.delete(context));
    const page = await context.newPage();
    const responses = [];
    page.on("response", (response) => responses.push(response));
    await page.goto(core.url.href);
    await page.waitForFunction(() => document.readyState === "complete" && "__ZELMAPP__" in window);
    return { context, page, responses };
}

/** Collects the policy's refusals inside the page from now on. */
function recordViolations(page) {
    return page.evaluate(() => {
        window.__violations = [];
        document.addEventListener("securitypolicyviolation", (e) =>
            window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }),
        );
    });
}

const violations = (page) => page.evaluate(() => window.__violations);

test("the bridge is in place before the page's scripts and a command makes the round trip", async () => {
    const { context, page } = await openMain();
    await page.waitForFunction(() => document.getElementById("app-version-badge")?.textContent === "v1.0.3");
    assert.equal(await page.evaluate(() => window.__ZELMAPP__.invoke("get_app_version")), "1.0.3");
    const rejection = await page.evaluate(() => window.__ZELMAPP__.invoke("no_such_command").catch((e) => ({ e })));
    assert.deepEqual(rejection, { e: "Command no_such_command not found" });
    assert.equal(await page.evaluate(() => window.__ZELMAPP__.window.label), "main");
    // The page's location no longer carries the token.
    assert.equal(new URL(page.url()).search, "");
    await context.close();
});

test("commands in flight together each get their own answer over the one command socket, with no fetch", async () => {
    const { context, page } = await openMain();
    // The page's own start-up commands may still be arriving on a slow
    // machine, and it asks for the version itself, twice (the title bar's
    // badge, and About once the settings are in): wait until both have their
    // answer and its calls stop, then count only the names sent here.
    await page.waitForFunction(() =>
        ["app-version-badge", "about-version"].every((id) => document.getElementById(id)?.textContent === "v1.0.3"),
    );
    let before = (await core.calls()).length;
    for (let quiet = 0; quiet < 4; ) {
        await page.waitForTimeout(100);
        const now = (await core.calls()).length;
        quiet = now === before ? quiet + 1 : 0;
        before = now;
    }
    const answers = await page.evaluate(async () => {
        const bridge = window.__ZELMAPP__;
        const names = Array.from({ length: 24 }, (_, i) => (i % 3 === 2 ? "no_such_command" : "get_app_version"));
        return Promise.all(names.map((name) => bridge.invoke(name).then((value) => ({ value }), (e) => ({ e }))));
    });
    assert.deepEqual(
        answers,
        Array.from({ length: 24 }, (_, i) => (i % 3 === 2 ? { e: "Command no_such_command not found" } : { value: "1.0.3" })),
    );
    const calls = (await core.calls())
        .slice(before)
        .filter((c) => c.name === "get_app_version" || c.name === "no_such_command");
    assert.equal(calls.length, 24);
    assert.deepEqual(new Set(calls.map((c) => `${c.window} ${c.name} ${c.kind}`)), new Set(["main get_app_version success", "main no_such_command rejection"]));
    const fetched = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.includes("/__loopback/invoke")));
    assert.deepEqual(fetched, []);
    await context.close();
});

test("the policy refuses a fetch to another origin, an inline script and file URLs; an inline style works", async () => {
    const { context, page } = await openMain();
    await recordViolations(page);
    // The same server under another name is another origin.
    const other = `http://localhost:${core.url.port}/`;
    const fetched = await page.evaluate((url) => fetch(url).then(() => "loaded", (e) => e.name), other);
    assert.equal(fetched, "TypeError");
    const ran = await page.evaluate(async () => {
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true;";
        document.head.appendChild(script);
        const div = document.createElement("div");
        div.setAttribute("onclick", "window.__handlerRan = true;");
        document.body.appendChild(div);
        div.click();
        await new Promise((resolve) => setTimeout(resolve, 50));
        return { inline: window.__inlineRan === true, handler: window.__handlerRan === true };
    });
    assert.deepEqual(ran, { inline: false, handler: false });
    const fileImage = await page.evaluate(
        () =>
            new Promise((resolve) => {
                const img = new Image();
                img.onload = () => resolve("loaded");
                img.onerror = () => resolve("refused");
                img.src = "file:///etc/hostname";
            }),
    );
    assert.equal(fileImage, "refused");
    const fileAudio = await page.evaluate(() =>
        new Audio("file:///usr/share/sounds/none.wav").play().then(
            () => "played",
            (e) => e.name,
        ),
    );
    assert.notEqual(fileAudio, "played");
    const styled = await page.evaluate(() => {
        const div = document.createElement("div");
        div.setAttribute("style", "color: rgb(1, 2, 3)");
        const sheet = document.createElement("style");
        sheet.textContent = ".inline-sheet-probe { margin-left: 7px; }";
        document.head.appendChild(sheet);
        div.className = "inline-sheet-probe";
        document.body.appendChild(div);
        const cs = getComputedStyle(div);
        return { color: cs.color, margin: cs.marginLeft };
    });
    assert.deepEqual(styled, { color: "rgb(1, 2, 3)", margin: "7px" });
    await page.waitForTimeout(100);
    const seen = await violations(page);
    const directives = seen.map((v) => `${v.directive} ${v.blocked}`);
    assert.ok(directives.includes(`connect-src ${other}`), directives.join("\n"));
    assert.ok(directives.some((d) => d.startsWith("script-src-elem inline")), directives.join("\n"));
    assert.ok(directives.some((d) => d.startsWith("script-src-attr inline")), directives.join("\n"));
    assert.ok(!directives.some((d) => d.startsWith("style-src")), directives.join("\n"));
    await context.close();
});

test("a recording played through a blob URL plays", async () => {
    const { context, page } = await openMain();
    await recordViolations(page);
    const outcome = await page.evaluate(async () => {
        // 0.3 s of a 440 Hz tone, 16-bit mono WAV at 8 kHz.
        const rate = 8000;
        const samples = Math.round(rate * 0.3);
        const bytes = new DataView(new ArrayBuffer(44 + samples * 2));
        const text = (at, s) => [...s].forEach((c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
        text(0, "RIFF");
        bytes.setUint32(4, 36 + samples * 2, true);
        text(8, "WAVEfmt ");
        bytes.setUint32(16, 16, true);
        bytes.setUint16(20, 1, true);
        bytes.setUint16(22, 1, true);
        bytes.setUint32(24, rate, true);
        bytes.setUint32(28, rate * 2, true);
        bytes.setUint16(32, 2, true);
        bytes.setUint16(34, 16, true);
        text(36, "data");
        bytes.setUint32(40, samples * 2, true);
        for (let i = 0; i < samples; i += 1)
            bytes.setInt16(44 + i * 2, Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), true);
        const url = URL.createObjectURL(new Blob([bytes.buffer], { type: "audio/wav" }));
        const audio = new Audio(url);
        const ended = new Promise((resolve) => {
            audio.onended = () => resolve("ended");
            audio.onerror = () => resolve("error");
            setTimeout(() => resolve("timeout"), 5000);
        });
        await audio.play();
        return { ended: await ended, duration: Math.round(audio.duration * 10) / 10, at: audio.currentTime };
    });
    assert.equal(outcome.ended, "ended");
    assert.equal(outcome.duration, 0.3);
    assert.ok(outcome.at > 0.25, JSON.stringify(outcome));
    assert.deepEqual(await violations(page), []);
    await context.close();
});

const routeReplies = (calls) =>
    calls.filter((c) => c.name === "take_pending_route").map(({ name, kind, reply }) => ({ name, kind, reply }));

/** The page's collections of its queued route so far, once there are more than `count`
 *  (the page listens for routes before its first collection) and the core has answered
 *  each: the host lists a call before the core runs it, its reply still empty; bounded. */
async function routeCollectionsBeyond(count) {
    const deadline = Date.now() + 30000;
    for (;;) {
        const replies = routeReplies(await core.calls());
        if (replies.length > count && replies.every((c) => c.kind !== "")) return replies;
        assert.ok(Date.now() < deadline, `the page collected its route ${replies.length} times: ${JSON.stringify(replies.slice(count))}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

test("a route queued before the page loads is taken once", async () => {
    const before = routeReplies(await core.calls()).length;
    // The notes window's title-bar mark: the core queues ZelmPad.
    assert.equal(await core.ask("invoke notes open_main_window"), "reply success null");
    const { context, page } = await openMain();
    await page.waitForSelector("#zelmpad-page.active", { state: "attached" });
    assert.equal(await page.evaluate(() => document.querySelector("#home-page").classList.contains("active")), false);
    const taken = (await routeCollectionsBeyond(before)).slice(before);
    assert.deepEqual(
        taken.filter((c) => c.reply !== "null"),
        [{ name: "take_pending_route", kind: "success", reply: '"zelmpad"' }],
    );

    // A later load finds the slot empty and stays Home.
    await page.reload();
    await page.waitForFunction(() => document.readyState === "complete");
    const later = (await routeCollectionsBeyond(before + taken.length)).slice(before);
    await page.waitForFunction(() => document.querySelector("#home-page.active") !== null);
    assert.equal(later.filter((c) => c.reply !== "null").length, 1, JSON.stringify(later));
    await context.close();
});

test("an event the core sends the main window reaches the page: the poke moves an open window", async () => {
    const before = routeReplies(await core.calls()).length;
    const { context, page } = await openMain();
    // The page has registered for the poke once its load-time collection came back.
    await routeCollectionsBeyond(before);
    await page.waitForFunction(() => document.querySelector("#home-page.active") !== null);
    assert.equal(await core.ask("invoke notes open_main_window"), "reply success null");
    await page.waitForSelector("#zelmpad-page.active", { state: "attached", timeout: 5000 });
    await context.close();
});

test("focus reports reach the core", async () => {
    const { context, page } = await openMain();
    await page.evaluate(() => {
        const input = document.createElement("input");
        input.id = "focus-probe";
        input.type = "text";
        document.getElementById("home-page").appendChild(input);
    });
    const settle = async (want) => {
        for (let i = 0; i < 50; i += 1) {
            if ((await core.textFocus()) === want) return true;
            await page.waitForTimeout(50);
        }
        return false;
    };
    await page.focus("#focus-probe");
    assert.ok(await settle(true), "a focused text field was not reported");
    await page.evaluate(() => document.getElementById("focus-probe").blur());
    assert.ok(await settle(false), "leaving the text field was not reported");
    await context.close();
});

test("a bold request loads the DM Sans 600 file and an accented letter the latin-ext file, from the table", async () => {
    const { context, page, responses } = await openMain();
    await page.evaluate(() => document.fonts.ready);
    const served = (name) => responses.filter((r) => new URL(r.url()).pathname === `/fonts/${name}`);
    assert.equal(served("dmsans-600-ext.woff2").length, 0, "the latin-ext file came before any accented letter");
    await page.evaluate(async () => {
        const bold = document.createElement("p");
        bold.style.cssText = "font-family: 'DM Sans'; font-weight: 600";
        bold.textContent = "Bold words";
        document.body.appendChild(bold);
        await document.fonts.load("600 16px 'DM Sans'", "Bold words");
        const accented = document.createElement("p");
        accented.style.cssText = "font-family: 'DM Sans'; font-weight: 600";
        accented.textContent = "Łódź";
        document.body.appendChild(accented);
        await document.fonts.load("600 16px 'DM Sans'", "Łódź");
        await document.fonts.ready;
    });
    for (const name of ["dmsans-600.woff2", "dmsans-600-ext.woff2"]) {
        const [response] = served(name);
        assert.ok(response, `${name} was not requested`);
        assert.equal(response.status(), 200);
        assert.equal(new URL(response.url()).origin, core.url.origin);
        assert.deepEqual(await response.body(), readFileSync(`${REPO}ui/fonts/${name}`), name);
    }
    const ready = await page.evaluate(() => document.fonts.check("600 16px 'DM Sans'", "Bold Łódź"));
    assert.equal(ready, true);
    await context.close();
});

/** One raw request to the host, with the Host header and cookie given. */
function raw({ path = "/", host = `127.0.0.1:${core.url.port}`, cookie, method = "GET", agent }) {
    return new Promise((resolve, reject) => {
        const headers = { Host: host };
        if (cookie) headers.Cookie = cookie;
        const request = http.request(
            { host: "127.0.0.1", port: Number(core.url.port), path, method, headers, agent },
            (response) => {
                const chunks = [];
                response.on("data", (c) => chunks.push(c));
                response.on("end", () =>
                    resolve({
                        status: response.statusCode,
                        headers: response.headers,
                        body: Buffer.concat(chunks),
                        reused: request.reusedSocket,
                    }),
                );
            },
        );
        request.on("error", reject);
        request.end();
    });
}

test("the host answers only requests with its token and its own Host header", async () => {
    const token = core.url.searchParams.get("token");
    const first = await raw({ path: `/?token=${token}` });
    assert.equal(first.status, 303);
    const cookie = first.headers["set-cookie"][0].split(";")[0];
    assert.match(first.headers["set-cookie"][0], /HttpOnly; SameSite=Strict/);

    const page = await raw({ cookie });
    assert.equal(page.status, 200);
    assert.equal(page.headers["content-type"], "text/html");
    assert.match(
        page.headers["content-security-policy"],
        /^default-src 'self'; img-src 'self' data:; font-src 'self'; media-src 'self' blob:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-/,
    );
    // The bridge is written into the head ahead of the page's own scripts,
    // and the policy admits that one inline script by its hash.
    const inline = /^<!doctype html>\s*<html[^>]*>\s*<head><script>([\s\S]*?)<\/script>/i.exec(page.body.toString());
    assert.ok(inline, "the bridge is the head's first script");
    assert.match(inline[1], /window, "__ZELMAPP__"/);
    const hash = `'sha256-${createHash("sha256").update(inline[1]).digest("base64")}'`;
    const scriptSrc = page.headers["content-security-policy"].split(";").find((d) => d.trim().startsWith("script-src"));
    assert.ok(scriptSrc.split(" ").includes(hash), "the policy names the bridge's hash");
    assert.ok(!/'unsafe-inline'/.test(scriptSrc));
    const script = await raw({ path: "/dist/features/shell/status-row.js", cookie });
    assert.equal(script.status, 200);
    assert.equal(script.headers["content-type"], "text/javascript");
    assert.equal(script.headers["content-security-policy"], undefined);
    assert.deepEqual(script.body, readFileSync(`${REPO}ui/dist/features/shell/status-row.js`));

    const refused = [
        { what: "no token", request: {} },
        { what: "a wrong token", request: { cookie: "zelmapp_loopback=00" } },
        { what: "a wrong token in the query", request: { path: "/?token=00" } },
        { what: "another Host", request: { cookie, host: `localhost:${core.url.port}` } },
        { what: "a rebound name", request: { path: `/?token=${token}`, host: "attacker.example" } },
        { what: "another port", request: { cookie, host: "127.0.0.1:1" } },
        { what: "a command without the token", request: { path: "/__loopback/invoke?session=1&cmd=get_settings", method: "POST" } },
    ];
    for (const { what, request } of refused) {
        const answer = await raw(request);
        assert.equal(answer.status, 403, what);
        assert.equal(answer.body.length, 0, what);
    }
});

test("one connection carries request after request, refused ones too", async () => {
    const token = core.url.searchParams.get("token");
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    try {
        const first = await raw({ path: `/?token=${token}`, agent });
        const cookie = first.headers["set-cookie"][0].split(";")[0];
        const answers = [];
        for (const request of [{ path: "/dist/bridge/ipc.js", cookie }, {}, { path: "/styles.css", cookie }, { cookie }])
            answers.push(await raw({ ...request, agent }));
        assert.deepEqual(answers.map((a) => [a.status, a.reused]), [[200, true], [403, true], [200, true], [200, true]]);
        assert.deepEqual(answers[0].body, readFileSync(`${REPO}ui/dist/bridge/ipc.js`));
    } finally {
        agent.destroy();
    }
});

test("the page loads its modules as one script, once, and nothing it does not run", async () => {
    const { context, page } = await openMain();
    await page.waitForFunction(() => performance.getEntriesByName("settings-hydrated").length > 0);
    const { preloaded, entries, loaded } = await page.evaluate(() => ({
        preloaded: [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.href),
        entries: [...document.querySelectorAll('script[type="module"]')].map((s) => s.src),
        loaded: performance.getEntriesByType("resource").filter((e) => e.name.endsWith(".js") && e.name.includes("/dist/")).map((e) => e.name),
    }));
    // The page build bundles the main window's modules: the bundle imports
    // nothing, so the page gets no preloads and fetches no other module.
    assert.deepEqual(entries.map((src) => new URL(src).pathname), ["/dist/main-window.bundle.js"]);
    assert.deepEqual(preloaded, []);
    assert.deepEqual(loaded, entries);
    await context.close();
});

test("screenshots of the main window in light and dark", async () => {
    for (const scheme of ["light", "dark"]) {
        const { context, page } = await openMain({ colorScheme: scheme, reducedMotion: "reduce" });
        await page.evaluate(() => document.fonts.ready);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), scheme);
        const colours = await page.evaluate(() => {
            const probe = document.createElement("div");
            probe.style.background = "var(--bg)";
            document.body.appendChild(probe);
            const bg = getComputedStyle(probe).backgroundColor;
            probe.remove();
            return { bg, body: getComputedStyle(document.body).backgroundColor };
        });
        assert.equal(colours.body, colours.bg);
        await page.screenshot({ path: `/tmp/loopback-${scheme}.png` });
        await context.close();
    }
});
