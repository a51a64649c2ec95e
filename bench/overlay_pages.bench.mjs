// Timings of the pill's page in Debian's Chromium: a snapshot applied and its
// style and layout computed (the faces of a dictation from rest to its
// result, round and round, each a new revision), and one voice-activity
// frame handled. The frames must
// force no layout: the browser's own layout count stays put across them, and
// no hit-box report follows. Each figure is the median of its runs; the
// goals are 0.5 ms and 50 µs. Beside the clock, which other work on the
// machine inflates, the renderer's main-thread CPU time per snapshot is
// printed, with the part of it in style and in layout, and each face's own
// time, entered from the one before it. For the machine's
// speed: a floor, a three-element pill of no style sheet whose label, class
// and one button change on each snapshot, laid out the same way, timed just
// before and just after the snapshots, and the ratio of the two medians: a
// machine whose speed drifts between runs moves both alike. Last, each
// face's attributes, classes and texts written straight on the page, with
// none of its script's work around them and no motion, in turns with the
// floor: what the markup and style sheets cost for the faces' changes, the
// part of a snapshot's time that no change to the script can take away.
//
//   tools/build_pages && node bench/overlay_pages.bench.mjs
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const UI = fileURLToPath(new URL("../ui/", import.meta.url));
const ORIGIN = "http://zelmapp.localhost";
const TYPES = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".png": "image/png", ".woff2": "font/woff2", ".wav": "audio/wav" };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function serve(route) {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const path = normalize(decodeURIComponent(url.pathname).replace(/^\/+/, "") || "overlay.html");
    if (path.startsWith("..")) return route.fulfill({ status: 404, body: "" });
    try {
        return route.fulfill({ status: 200, headers: { "content-type": TYPES[extname(path)] ?? "application/octet-stream" }, body: await readFile(join(UI, path)) });
    } catch {
        return route.fulfill({ status: 404, body: "" });
    }
}

// A bridge that keeps the page's event handlers where the benchmark can call
// them, answers sync_pill with a rest face and counts hit-box reports.
function stubBridge() {
    const keys = { status: "registered", keys: ["Ctrl", "Shift", "U"] };
    window.__handlers = {};
    window.__hitReports = 0;
    const rest = { face: "rest", start: "ready", shortcut: keys, slot: "open-zelmpad", extent: "expanded", attention: false, peeked: false };
    const session = (phase) => ({ face: "session", session_id: 7, phase, cutoff: "silence", shortcut: keys, issue: null, fallback: null, queued: false });
    // The faces of one dictation, in the order the pill shows them.
    window.__dictation = [rest, session("starting"), session("awaiting"), session("listening"), session("transcribing"), session("typing"), { face: "result", session_id: 7, reason: "explicit", outcome: "delivered" }];
    window.__snapshot = (revision, face) => ({ revision, presence: "pinned", keycaps: "shown", silence: "stops-on-silence", face });
    window.__listening = session("listening");
    window.__ZELMAPP__ = {
        invoke: async (cmd) => {
            if (cmd === "sync_pill") return window.__snapshot(1, window.__dictation[0]);
            if (cmd === "set_pill_hit_rect") window.__hitReports += 1;
            return null;
        },
        listen: async (event, handler) => {
            window.__handlers[event] = handler;
            return () => undefined;
        },
        openUrl: async () => undefined,
        window: { label: "overlay", minimize: async () => {}, toggleMaximize: async () => {}, isMaximized: async () => false, close: async () => {}, startDragging: async () => {}, outerPosition: async () => ({ x: 0, y: 0 }), scaleFactor: async () => 1, onResized: async () => () => {}, onMoved: async () => () => {}, onCloseRequested: async () => () => {} },
        currentMonitor: async () => null,
    };
}

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
let applyRuns;
let frameRuns;
let layouts;
let hitReports;
let moved;
let applyOnlyRuns;
let relayoutRuns;
let unchangedRuns;
let applyCpu;
let floorRuns;
let faceMeans;
let writesRuns;
let floorBesideWrites;
try {
    const context = await browser.newContext({ viewport: { width: 620, height: 252 } });
    await context.route("**/*", serve);
    await context.addInitScript(stubBridge);
    const page = await context.newPage();
    await page.goto(`${ORIGIN}/overlay.html`);
    await page.waitForFunction(() => document.getElementById("pill")?.dataset.face === "rest" && "zelmapp://vad" in window.__handlers);
    const cdp = await context.newCDPSession(page);
    // Thread time: the durations below are then CPU time of the page's main thread.
    await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
    const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));

    // The floor, in a frame of its own beside the pill and out of its flow,
    // measured just before the snapshots and just after: one renderer
    // thread runs both, so they meet the same machine.
    await page.evaluate(
        () =>
            new Promise((resolve) => {
                const frame = document.createElement("iframe");
                frame.style.cssText = "position: absolute; left: -2000px; top: 0; width: 620px; height: 60px; border: 0";
                frame.srcdoc =
                    '<div id="p" style="display: flex; gap: 6px; align-items: center; height: 40px; padding: 0 8px; border-radius: 20px; background: #222; color: #fff; font: 500 13px sans-serif; width: max-content">' +
                    '<button>x</button><span id="l">Ready</span><button id="b">s</button></div>';
                frame.addEventListener(
                    "load",
                    () => {
                        // One change of the floor's face, laid out.
                        const doc = frame.contentDocument;
                        const pill = doc.getElementById("p");
                        const label = doc.getElementById("l");
                        const button = doc.getElementById("b");
                        const words = ["Ready", "Starting…", "Waiting…", "Listening…", "Transcribing…", "Typing…", "Done!"];
                        let k = 0;
                        window.__floorStep = () => {
                            k += 1;
                            label.textContent = words[k % 7];
                            pill.className = "face-" + (k % 7);
                            button.style.display = k % 2 === 0 ? "" : "none";
                            void pill.getBoundingClientRect();
                        };
                        resolve();
                    },
                    { once: true },
                );
                window.__floor = frame;
                document.body.append(frame);
            }),
    );
    const floorRuns101 = () =>
        page.evaluate(() => {
            const runs = [];
            for (let i = 0; i < 101; i += 1) {
                const t = performance.now();
                for (let j = 0; j < 10; j += 1) window.__floorStep();
                runs.push((performance.now() - t) / 10);
            }
            return runs;
        });
    floorRuns = await floorRuns101();
    const cpuBefore = await metrics();
    applyRuns = await page.evaluate(() => {
        const apply = window.__handlers["zelmapp://pill"];
        const pill = document.getElementById("pill");
        const runs = [];
        // Each timing covers 10 snapshots: the page's clock is coarse.
        let revision = 10;
        for (let i = 0; i < 101; i += 1) {
            const payloads = Array.from({ length: 10 }, () => window.__snapshot(revision, window.__dictation[(revision += 1) % 7]));
            const t = performance.now();
            for (const payload of payloads) {
                apply({ event: "zelmapp://pill", payload, id: 1 });
                void pill.getBoundingClientRect(); // style and layout of what was applied
            }
            runs.push((performance.now() - t) / 10);
        }
        return runs;
    });
    const cpuAfter = await metrics();
    floorRuns.push(...(await floorRuns101()));
    const perSnapshot = (name) => ((cpuAfter[name] - cpuBefore[name]) * 1000) / (applyRuns.length * 10);
    applyCpu = { total: perSnapshot("ThreadTime"), style: perSnapshot("RecalcStyleDuration"), layout: perSnapshot("LayoutDuration") };

    // The same snapshots without the layout, and, for the machine's speed at
    // the time, a style and layout of the whole page after a change that
    // touches nothing drawn.
    [applyOnlyRuns, relayoutRuns] = await page.evaluate(() => {
        const apply = window.__handlers["zelmapp://pill"];
        const pill = document.getElementById("pill");
        let revision = 100_000;
        const applyOnly = [];
        const relayout = [];
        for (let i = 0; i < 101; i += 1) {
            const payloads = Array.from({ length: 10 }, () => window.__snapshot(revision, window.__dictation[(revision += 1) % 7]));
            let t = performance.now();
            for (const payload of payloads) apply({ event: "zelmapp://pill", payload, id: 1 });
            applyOnly.push((performance.now() - t) / 10);
            void pill.getBoundingClientRect();
            t = performance.now();
            for (let k = 0; k < 10; k += 1) {
                document.body.style.setProperty("--bench", String(i * 10 + k));
                void pill.getBoundingClientRect();
            }
            relayout.push((performance.now() - t) / 10);
        }
        document.body.style.removeProperty("--bench");
        return [applyOnly, relayout];
    });

    // A snapshot that changes nothing drawn (a new revision of the same face):
    // the page writes nothing, so the browser has no style or layout to do.
    unchangedRuns = await page.evaluate(() => {
        const apply = window.__handlers["zelmapp://pill"];
        const pill = document.getElementById("pill");
        let revision = 500_000;
        apply({ event: "zelmapp://pill", payload: window.__snapshot(revision++, window.__listening), id: 1 });
        void pill.getBoundingClientRect();
        const runs = [];
        for (let i = 0; i < 101; i += 1) {
            const payloads = Array.from({ length: 10 }, () => window.__snapshot(revision++, window.__listening));
            const t = performance.now();
            for (const payload of payloads) {
                apply({ event: "zelmapp://pill", payload, id: 1 });
                void pill.getBoundingClientRect();
            }
            runs.push((performance.now() - t) / 10);
        }
        return runs;
    });

    // The listening face is on screen; let its hit boxes settle before the frames.
    await page.evaluate(() => window.__handlers["zelmapp://pill"]({ event: "zelmapp://pill", payload: window.__snapshot(1_000_000, window.__listening), id: 1 }));
    await page.waitForTimeout(500);
    const count = async () => (await metrics()).LayoutCount;
    const layoutsBefore = await count();
    const hitsBefore = await page.evaluate(() => window.__hitReports);
    frameRuns = await page.evaluate(() => {
        const frame = window.__handlers["zelmapp://vad"];
        const runs = [];
        // Each timing covers 100 frames: one is below the clock's resolution.
        for (let i = 0; i < 101; i += 1) {
            const t = performance.now();
            for (let k = 0; k < 100; k += 1) frame({ event: "zelmapp://vad", payload: { speech: true, session_id: 7, level: ((i * 100 + k) % 17) / 17 }, id: 2 });
            runs.push((performance.now() - t) / 100);
        }
        return runs;
    });
    // A layout forced by each frame would count 10,100; the page's own frames in between count a few.
    layouts = (await count()) - layoutsBefore;
    moved = await page.evaluate(() => [...document.querySelectorAll("#waveform .bar")].every((bar) => bar.style.getPropertyValue("--bar") !== ""));
    await page.waitForTimeout(300);
    hitReports = (await page.evaluate(() => window.__hitReports)) - hitsBefore;

    // Where the snapshots' time goes: each face's own, the mean of many
    // entries into it. A single one is below the clock's resolution, whose
    // steps average out over so many.
    faceMeans = await page.evaluate(() => {
        const apply = window.__handlers["zelmapp://pill"];
        const pill = document.getElementById("pill");
        const sums = window.__dictation.map(() => 0);
        const cycles = 300;
        let revision = 2_000_000;
        for (let c = 0; c < cycles; c += 1) {
            for (let f = 0; f < sums.length; f += 1) {
                const payload = window.__snapshot((revision += 1), window.__dictation[f]);
                const t = performance.now();
                apply({ event: "zelmapp://pill", payload, id: 1 });
                void pill.getBoundingClientRect();
                sums[f] += performance.now() - t;
            }
        }
        // Named as the page names them: a session's faces by their phase.
        return window.__dictation.map((face, f) => ({ name: face.phase ?? face.face, ms: sums[f] / cycles }));
    });

    // What the faces' own writes cost on this markup and these style sheets,
    // with none of the script's work around them and no motion: each face's
    // attributes, classes and texts as the page wrote them, written straight
    // and laid out, in turns with the floor.
    [writesRuns, floorBesideWrites] = await page.evaluate(() => {
        const apply = window.__handlers["zelmapp://pill"];
        const pill = document.getElementById("pill");
        const texts = ["label", "label-sub", "issue"].map((id) => document.getElementById(id));
        const keycaps = document.getElementById("keycaps");
        // Set by the motions, which are not part of a face.
        const moving = new Set(["data-arriving", "data-hover-fades"]);
        let revision = 3_000_000;
        const looks = window.__dictation.map((face) => {
            apply({ event: "zelmapp://pill", payload: window.__snapshot((revision += 1), face), id: 1 });
            const attributes = new Map([...pill.attributes].filter((a) => a.name.startsWith("data-") && !moving.has(a.name)).map((a) => [a.name, a.value]));
            return { attributes, className: pill.className, texts: texts.map((node) => node.textContent), keys: keycaps.textContent, keycaps: [...keycaps.childNodes].map((node) => node.cloneNode(true)) };
        });
        for (const animation of document.getAnimations()) animation.cancel();
        const names = new Set(looks.flatMap((look) => [...look.attributes.keys()]));
        const write = (look) => {
            for (const name of names) {
                const value = look.attributes.get(name) ?? null;
                if (pill.getAttribute(name) === value) continue;
                if (value === null) pill.removeAttribute(name);
                else pill.setAttribute(name, value);
            }
            if (pill.className !== look.className) pill.className = look.className;
            // As the page writes them: a text into the node it has, new keycaps as made elements.
            texts.forEach((node, i) => {
                const text = look.texts[i];
                if (node.textContent === text) return;
                const only = node.firstChild;
                if (text !== "" && only !== null && only === node.lastChild && only.nodeType === Node.TEXT_NODE) only.data = text;
                else node.textContent = text;
            });
            if (keycaps.textContent !== look.keys) keycaps.replaceChildren(...look.keycaps.map((node) => node.cloneNode(true)));
            void pill.getBoundingClientRect();
        };
        const writes = [];
        const floor = [];
        let f = 0;
        for (let i = 0; i < 202; i += 1) {
            const t = performance.now();
            if (i % 2 === 0) {
                for (let j = 0; j < 10; j += 1) write(looks[(f += 1) % looks.length]);
                writes.push((performance.now() - t) / 10);
            } else {
                for (let j = 0; j < 10; j += 1) window.__floorStep();
                floor.push((performance.now() - t) / 10);
            }
        }
        window.__floor.remove();
        return [writes, floor];
    });
    await context.close();

} finally {
    await browser.close();
}

const applyMs = median(applyRuns);
const frameUs = median(frameRuns) * 1000;
console.log(`snapshot applied and laid out: median ${applyMs.toFixed(3)} ms over ${applyRuns.length} runs of 10 (goal 0.5 ms)`);
console.log(`  renderer main-thread CPU per snapshot applied and laid out: ${applyCpu.total.toFixed(3)} ms (style ${applyCpu.style.toFixed(3)} ms, layout ${applyCpu.layout.toFixed(3)} ms; a mean over the runs)`);
console.log(`  of which applied alone: median ${median(applyOnlyRuns).toFixed(3)} ms; the whole page's style and layout after a change to nothing drawn: median ${median(relayoutRuns).toFixed(3)} ms`);
console.log(`  each face entered from the one before, applied and laid out (mean ms): ${faceMeans.map(({ name, ms }) => `${name} ${ms.toFixed(3)}`).join(", ")}`);
console.log(`  a snapshot that changes nothing drawn, applied and laid out: median ${median(unchangedRuns).toFixed(3)} ms`);
console.log(`voice-activity frame: median ${frameUs.toFixed(1)} µs over ${frameRuns.length} runs of 100 (goal 50 µs); layouts over 10,100 frames ${layouts}, hit-box reports after ${hitReports}; bars moved ${moved}`);
console.log(`floor, a three-element pill's label, class and one button changed and laid out: median ${median(floorRuns).toFixed(3)} ms; the snapshot's median over the floor's: ${(applyMs / median(floorRuns)).toFixed(2)}`);
console.log(`  the faces' own writes alone, with no script's work around them and no motion, on this markup and these styles: median ${median(writesRuns).toFixed(3)} ms, ${(median(writesRuns) / median(floorBesideWrites)).toFixed(2)} times the floor measured in turns with them (${median(floorBesideWrites).toFixed(3)} ms)`);
if (applyMs > 0.5 || frameUs > 50 || layouts > 10 || hitReports !== 0 || !moved) process.exitCode = 1;
