import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { initThemeUI, readPref, resolve } from "../../../../ui/dist/features/shell/theme.js";
import { readUi } from "../../helpers.mjs";

const holding = (value) => () => ({ getItem: (key) => (key === "zelm-theme" ? value : null), setItem() {} });

test("readPref takes only the three choices; anything else, or unreadable storage, is system", () => {
    const cases = [
        [holding("light"), "light"],
        [holding("dark"), "dark"],
        [holding("system"), "system"],
        [holding("blue"), "system"],
        [holding("Dark"), "system"],
        [holding(null), "system"],
        [() => null, "system"],
        [() => { throw new Error("refused"); }, "system"],
        [() => ({ getItem: () => { throw new Error("refused"); } }), "system"],
    ];
    for (const [storage, pref] of cases) assert.equal(readPref(storage), pref);
});

test("resolve: system follows the dark-scheme query; a failing query means light", () => {
    const dark = () => ({ matches: true });
    const light = () => ({ matches: false });
    assert.equal(resolve("system", dark), "dark");
    assert.equal(resolve("system", light), "light");
    assert.equal(resolve("light", dark), "light", "a stored light is honoured on a dark system");
    assert.equal(resolve("dark", light), "dark");
    assert.equal(resolve("system", () => { throw new Error("no media queries"); }), "light");
    assert.equal(resolve("system", undefined), "light");
});

// A window with a controllable dark-scheme query and storage.
function themedWindow(stored, systemDark) {
    const dom = new JSDOM(
        `<!doctype html><html><body>
           <button data-theme-choice="system">System</button>
           <button data-theme-choice="light">Light</button>
           <button data-theme-choice="dark">Dark</button>
           <button data-theme-choice="blue">Blue</button></body></html>`,
        { url: "http://zelmapp.localhost/", runScripts: "outside-only" },
    );
    const { window } = dom;
    const query = { matches: systemDark, listeners: [], addEventListener: (_, fn) => query.listeners.push(fn) };
    window.matchMedia = () => query;
    const store = new Map(stored === null ? [] : [["zelm-theme", stored]]);
    const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
    Object.defineProperty(window, "localStorage", { configurable: true, get: () => storage });
    const flipSystem = (dark) => {
        query.matches = dark;
        for (const fn of query.listeners) fn();
    };
    const theme = () => window.document.documentElement.getAttribute("data-theme");
    return { window, store, flipSystem, theme };
}

test("the pre-paint script and the theme module agree on every stored value", () => {
    for (const stored of [null, "light", "dark", "system", "blue"]) {
        for (const systemDark of [false, true]) {
            const before = themedWindow(stored, systemDark);
            before.window.eval(readUi("features/shell/theme-init.js"));
            const painted = before.theme();
            const after = themedWindow(stored, systemDark);
            initThemeUI(after.window.document, after.window);
            assert.equal(after.theme(), painted, `${stored} on a ${systemDark ? "dark" : "light"} system`);
        }
    }
    const first = themedWindow(null, true);
    first.window.eval(readUi("features/shell/theme-init.js"));
    assert.equal(first.theme(), "dark", "a first run on a dark system is dark from the first frame");
});

test("the pre-paint script survives storage and media queries that throw", () => {
    const { window, theme } = themedWindow(null, true);
    Object.defineProperty(window, "localStorage", { configurable: true, get: () => { throw new Error("refused"); } });
    window.matchMedia = () => { throw new Error("no media queries"); };
    window.eval(readUi("features/shell/theme-init.js"));
    assert.equal(theme(), "light");
});

test("a stored foreign value marks System as chosen", () => {
    const { window } = themedWindow("blue", false);
    initThemeUI(window.document, window);
    const checked = [...window.document.querySelectorAll("[data-theme-choice]")].map((b) => [
        b.dataset.themeChoice,
        b.getAttribute("aria-pressed"),
        b.classList.contains("active"),
    ]);
    assert.deepEqual(checked, [
        ["system", "true", true],
        ["light", "false", false],
        ["dark", "false", false],
        ["blue", "false", false],
    ]);
});

test("a choice is stored and applied; a foreign choice is ignored", () => {
    const { window, store, theme } = themedWindow("system", false);
    initThemeUI(window.document, window);
    const button = (value) => window.document.querySelector(`[data-theme-choice="${value}"]`);
    button("dark").click();
    assert.equal(store.get("zelm-theme"), "dark");
    assert.equal(theme(), "dark");
    assert.equal(button("dark").getAttribute("aria-pressed"), "true");
    button("blue").click();
    assert.equal(store.get("zelm-theme"), "dark");
    assert.equal(theme(), "dark");
});

test("a system change re-themes only while the choice is system", () => {
    const following = themedWindow("system", false);
    initThemeUI(following.window.document, following.window);
    following.flipSystem(true);
    assert.equal(following.theme(), "dark");

    const fixed = themedWindow("light", false);
    initThemeUI(fixed.window.document, fixed.window);
    fixed.flipSystem(true);
    assert.equal(fixed.theme(), "light");

    // Another window chose Dark meanwhile: this one keeps its look on a system change.
    const other = themedWindow("system", false);
    initThemeUI(other.window.document, other.window);
    other.store.set("zelm-theme", "dark");
    other.flipSystem(true);
    assert.equal(other.theme(), "light");
});

test("a refused write still applies the choice to this page", () => {
    const { window, theme } = themedWindow("light", false);
    const storage = { getItem: () => "light", setItem: () => { throw new Error("full"); } };
    Object.defineProperty(window, "localStorage", { configurable: true, get: () => storage });
    initThemeUI(window.document, window);
    window.document.querySelector('[data-theme-choice="dark"]').click();
    assert.equal(theme(), "dark");
});
