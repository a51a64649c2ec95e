import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { UI_DIR, mainWindowDom, readUi } from "../helpers.mjs";

const { window } = mainWindowDom();
const doc = window.document;

test("the sidebar lists every page in order, each with a page container", () => {
    const links = [...doc.querySelectorAll(".sidebar-nav .sidebar-link")].map((link) => [
        link.dataset.targetTab,
        link.querySelector(".sidebar-label").textContent,
    ]);
    assert.deepEqual(links, [
        ["home", "Home"],
        ["zelmpad", "ZelmPad"],
        ["transforms", "Cleanup"],
        ["dictionary", "Dictionary"],
        ["snippets", "Snippets"],
        ["history", "History"],
        ["stats", "Your Voice"],
        ["general", "Settings"],
        ["what-leaves", "What leaves this PC"],
        ["ai", "Prompts"],
        ["about", "About"],
    ]);
    assert.equal(doc.querySelectorAll(".sidebar-nav .nav-divider").length, 3);
    assert.ok(doc.querySelector('[data-target-tab="what-leaves"]').classList.contains("sidebar-link-child"));
    assert.deepEqual([...doc.querySelectorAll(".sidebar-link.active")].map((l) => l.dataset.targetTab), ["home"]);
    for (const [tab] of links) assert.ok(doc.getElementById(`${tab}-page`)?.classList.contains("tab-page"), tab);
});

test("the page containers come in their order and widths", () => {
    const pages = [...doc.querySelectorAll(".centered-viewport > .tab-page")].map((p) => [p.id, p.dataset.width]);
    assert.deepEqual(pages, [
        ["home-page", "work"],
        ["general-page", "reading"],
        ["ai-page", "reading"],
        ["what-leaves-page", "reading"],
        ["transforms-page", "work"],
        ["dictionary-page", "reading"],
        ["snippets-page", "work"],
        ["zelmpad-page", "reading"],
        ["stats-page", "work"],
        ["history-page", "work"],
        ["about-page", "reading"],
    ]);
    assert.deepEqual([...doc.querySelectorAll(".tab-page.active")].map((p) => p.id), ["home-page"]);
    assert.equal(doc.querySelector(".centered-viewport").firstElementChild.id, "settings-save-banner");
});

test("the head runs the two pre-paint scripts and the first reads' script before the style sheets, and the modules load deferred ahead of the first frame", () => {
    assert.equal(doc.title, "ZelmApp — Settings");
    const head = [...doc.head.querySelectorAll("script, link")].map((el) => el.getAttribute("src") ?? el.getAttribute("href"));
    const fonts = ["dmsans-400", "dmsans-500", "dmsans-600", "sora-700", "jetbrainsmono-400"].map((f) => `fonts/${f}.woff2`);
    assert.deepEqual(head, ["features/shell/theme-init.js", "features/shell/shell-init.js", "features/settings/first-reads.js", "#settings-search", "dist/main-window.bundle.js", "tokens.css", "styles.css", "settings.css", "notes.css", "history.css", ...fonts]);
    // Rendering waits until the body's last element is parsed, so no frame is drawn of half the markup.
    const expect = doc.head.querySelector('link[rel="expect"]');
    assert.equal(expect.getAttribute("blocking"), "render");
    assert.equal(`#${doc.body.lastElementChild.id}`, expect.getAttribute("href"));
    // The faces of the first paint come with the style sheets, each as the
    // font request its @font-face makes, so none is fetched twice.
    const faces = readUi("tokens.css");
    for (const link of doc.head.querySelectorAll('link[rel="preload"]')) {
        const href = link.getAttribute("href");
        assert.deepEqual([link.getAttribute("as"), link.getAttribute("type"), link.getAttribute("crossorigin")], ["font", "font/woff2", ""], href);
        assert.ok(faces.includes(`url("${href}")`), `${href} is a face of tokens.css`);
    }
    // One deferred module script, the bundle of the main window's modules,
    // whose pages start in the order the entry module lists them; the first
    // frame waits for it, so that it is drawn with the pages started and the
    // Settings page hydrated from the answers the head asked for.
    const modules = [...doc.querySelectorAll("script")].filter((s) => s.type === "module").map((s) => [s.getAttribute("src"), s.getAttribute("blocking")]);
    assert.deepEqual(modules, [["dist/main-window.bundle.js", "render"]]);
    assert.equal(doc.body.querySelector("script"), null);
    const entry = readUi("windows/main.ts");
    const list = entry.slice(entry.indexOf("startPages(document, ["));
    const order = [...list.matchAll(/^    (\w+)\(/gm)].map((m) => m[1]);
    assert.deepEqual(order, [
        "statusRowPage", "navigationPage", "historyListPage", "historyActionsPage", "settingsPages", "titleBarPage",
        "updatesPage", "themePage", "sidebarPage", "linksPage", "helpMenuPage", "transformsPages", "punctuationAppsPage",
        "promptsCardPage", "noteRailPage", "notesTabPage", "historyFixesPage", "homePage", "yourVoicePage",
    ]);
    // Each is imported by name from the module that makes it, and the entry does nothing else.
    const imported = [...entry.matchAll(/^import \{ (\w+) \} from "(\.\.?\/[\w/-]+)\.js";$/gm)];
    assert.equal(entry.match(/^import /gm).length, imported.length, "the entry imports only what it starts");
    for (const name of order) assert.ok(imported.some(([, n]) => n === name), `${name} is imported`);
    for (const [, name, path] of imported) assert.ok(existsSync(`${UI_DIR}windows/${path}.ts`), `${path}.ts (of ${name}) exists`);
});

test("the shell's fixed ids are there", () => {
    const ids = [
        "titlebar-minimize", "titlebar-maximize", "titlebar-close", "app-sidebar", "sidebar-collapse",
        "settings-search-trigger", "help-menu", "help-trigger", "help-popover", "status-dot", "status-text",
        "app-version-badge", "settings-save-banner", "settings-save-banner-text", "copy-status", "onboarding",
        "clear-all-modal-mount", "settings-search",
    ];
    for (const id of ids) assert.ok(doc.getElementById(id), id);
    assert.equal(doc.body.className, "win-app");
    assert.equal(doc.querySelector(".status-row").getAttribute("role"), "status");
    assert.equal(doc.getElementById("status-text").textContent, "Idle");
    assert.equal(doc.getElementById("app-version-badge").textContent, "");
    assert.equal(doc.getElementById("sidebar-collapse").getAttribute("aria-controls"), "app-sidebar");
    for (const hidden of ["settings-save-banner", "help-popover", "onboarding", "settings-search"]) {
        assert.equal(doc.getElementById(hidden).hidden, true, hidden);
    }
});

test("no page holds an inline script or an event-handler attribute", () => {
    for (const name of readdirSync(UI_DIR).filter((n) => n.endsWith(".html"))) {
        const page = new JSDOM(readUi(name)).window.document;
        for (const script of page.querySelectorAll("script")) {
            assert.ok(script.getAttribute("src"), `${name}: a script without src`);
            assert.equal(script.textContent.trim(), "", `${name}: a script with inline text`);
        }
        for (const el of page.querySelectorAll("*")) {
            for (const attr of el.attributes) assert.ok(!/^on/i.test(attr.name), `${name}: ${attr.name} on <${el.localName}>`);
            const href = el.getAttribute("href") ?? "";
            assert.ok(!/^\s*javascript:/i.test(href), `${name}: a javascript: link`);
        }
    }
});

test("every style sheet closes each rule it opens: no rule swallows the ones after it", () => {
    for (const name of readdirSync(UI_DIR).filter((f) => f.endsWith(".css"))) {
        // Comments and strings may hold braces of their own.
        const css = readUi(name).replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, " ")).replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '""');
        // Each open block: the line it opened on and whether it is an at-rule
        // (@media, @supports and the like hold rules; a plain rule never does).
        const open = [];
        let prelude = "";
        let line = 1;
        for (const ch of css) {
            if (ch === "\n") line += 1;
            if (ch === "{") {
                const outer = open.at(-1);
                assert.ok(outer === undefined || outer.at, `${name}: the rule opened on line ${outer?.line} is never closed`);
                open.push({ line, at: prelude.trim().startsWith("@") });
                prelude = "";
            } else if (ch === "}") {
                assert.ok(open.pop() !== undefined, `${name}: a stray } on line ${line}`);
                prelude = "";
            } else if (ch === ";") prelude = "";
            else prelude += ch;
        }
        assert.deepEqual(open, [], `${name}: a rule is never closed`);
    }
});

test("every token the style sheets use is defined, in tokens.css or by the rule that uses it", () => {
    const tokens = readUi("tokens.css");
    const styles = readUi("styles.css");
    const defined = new Set([...(tokens + styles).matchAll(/(--[a-z0-9-]+)\s*:/g)].map((m) => m[1]));
    const used = new Set([...(tokens + styles).matchAll(/var\((--[a-z0-9-]+)/g)].map((m) => m[1]));
    assert.deepEqual([...used].filter((t) => !defined.has(t)), []);
});

test("every style sheet closes each block it opens, so no rule is swallowed into the one above it", () => {
    // An unclosed rule makes every later rule a nested one that matches nothing.
    for (const file of readdirSync(UI_DIR).filter((f) => f.endsWith(".css"))) {
        const text = readUi(file).replace(/\/\*[\s\S]*?\*\//g, "").replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '""');
        let depth = 0;
        let line = 1;
        for (const c of text) {
            if (c === "\n") line += 1;
            else if (c === "{") depth += 1;
            else if (c === "}") {
                depth -= 1;
                assert.ok(depth >= 0, `${file}: a "}" closes nothing near line ${line}`);
            }
        }
        assert.equal(depth, 0, `${file}: ${depth} block(s) left open`);
    }
});

test("both themes set the same semantic colours, and the pill palette is outside the dark block", () => {
    const tokens = readUi("tokens.css");
    const dark = tokens.slice(tokens.indexOf(':root[data-theme="dark"]'));
    const darkNames = new Set([...dark.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((m) => m[1]));
    for (const name of ["--bg", "--text", "--accent", "--accent-text", "--border", "--dot-idle", "--shadow-3", "--error-soft"]) {
        assert.ok(darkNames.has(name), name);
    }
    assert.equal([...darkNames].filter((n) => n.startsWith("--pill-")).length, 0);
    assert.match(dark, /color-scheme:\s*dark/);
});

test("each Latin face is split by unicode-range; the Devanagari face has none", () => {
    const tokens = readUi("tokens.css");
    const faces = [...tokens.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]);
    const files = faces.map((face) => face.match(/url\("fonts\/([^"]+)"\)/)[1]).sort();
    assert.deepEqual(files, [
        "dmsans-400-ext.woff2", "dmsans-400.woff2", "dmsans-500-ext.woff2", "dmsans-500.woff2",
        "dmsans-600-ext.woff2", "dmsans-600.woff2", "jetbrainsmono-400-ext.woff2", "jetbrainsmono-400.woff2",
        "notoserifdevanagari-400.woff2", "sora-700-ext.woff2", "sora-700.woff2",
    ]);
    for (const face of faces) {
        assert.match(face, /font-display:\s*swap/);
        const file = face.match(/fonts\/([^"]+)/)[1];
        const range = face.match(/unicode-range:\s*([^;]+);/)?.[1] ?? null;
        if (file.startsWith("notoserif")) assert.equal(range, null);
        else if (file.includes("-ext")) assert.match(range, /^U\+0100-02BA,.*U\+0304, U\+0308, U\+0329,/);
        else assert.match(range, /^U\+0000-00FF,.*U\+0304, U\+0308, U\+0329,.*U\+FFFD$/);
    }
    assert.match(tokens, /font-family: "DM Sans";[^}]*font-weight: 600 700;[^}]*dmsans-600\.woff2/);
    const built = readdirSync(UI_DIR + "fonts");
    for (const file of files) assert.ok(built.includes(file), `fonts/${file} was laid out by the build`);
});

test("the icon is a 128 x 128 PNG with an alpha channel", () => {
    const png = readFileSync(UI_DIR + "images/icon.png");
    assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
    assert.equal(png.readUInt32BE(16), 128, "width");
    assert.equal(png.readUInt32BE(20), 128, "height");
    assert.equal(png[25], 6, "colour type RGBA");
});
