import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { ERROR_HOLD_MS, StatusRow, fillVersion, initMain, wireTextFocus } from "../../../../ui/dist/features/shell/status-row.js";
import { initSidebarCollapse } from "../../../../ui/dist/features/shell/sidebar.js";
import { focusLeavesWithPage, isTextElement, textFocusAfter } from "../../../../ui/dist/base/text-focus.js";
import { initWindowChrome } from "../../../../ui/dist/features/shell/title-bar.js";
import { domOf, fakeBridge, fakeClock, mainWindowDom, readUi, recordConsole, settle } from "../../helpers.mjs";

test("text elements are the fields that take typed text", () => {
    const { window } = domOf(`
      <input id="plain"><input id="text" type="text"><input id="search" type="search"><input id="number" type="number">
      <input id="email" type="email"><input id="password" type="password"><input id="url" type="url"><input id="tel" type="tel">
      <textarea id="area"></textarea>
      <input id="check" type="checkbox"><input id="radio" type="radio"><input id="range" type="range"><input id="btn" type="button">
      <a id="link" href="#">x</a><button id="button">x</button><div id="div"></div>`);
    const yes = ["plain", "text", "search", "number", "email", "password", "url", "tel", "area"];
    const no = ["check", "radio", "range", "btn", "link", "button", "div"];
    for (const id of yes) assert.equal(isTextElement(window.document.getElementById(id)), true, id);
    for (const id of no) assert.equal(isTextElement(window.document.getElementById(id)), false, id);
    assert.equal(isTextElement({ tagName: "DIV", isContentEditable: true }), true, "contenteditable");
    assert.equal(isTextElement({ tagName: "INPUT", type: "CHECKBOX" }), false);
    assert.equal(isTextElement(null), false);
    assert.equal(isTextElement(undefined), false);
});

test("textFocusAfter: a focus-in restates the flag; only a text element's focus-out clears it", () => {
    const field = { tagName: "INPUT", type: "text" };
    const button = { tagName: "BUTTON" };
    const cases = [
        ["focusin", field, true],
        ["focusin", button, false],
        ["focusout", field, false],
        ["focusout", button, null],
        ["focusout", null, null],
        ["blur", field, null],
    ];
    for (const [kind, target, answer] of cases) assert.equal(textFocusAfter(kind, target), answer, `${kind} ${target?.tagName}`);
});

test("focusLeavesWithPage: only a focus inside a page that is being hidden", () => {
    const { window } = mainWindowDom();
    const doc = window.document;
    doc.getElementById("general-page").innerHTML = `<input id="f">`;
    const field = doc.getElementById("f");
    const pages = [...doc.querySelectorAll(".tab-page")];
    const link = doc.querySelector(".sidebar-link");
    assert.equal(focusLeavesWithPage(field, pages, doc.getElementById("home-page")), true, "Settings to Home");
    assert.equal(focusLeavesWithPage(field, pages, doc.getElementById("general-page")), false, "staying on Settings");
    assert.equal(focusLeavesWithPage(link, pages, doc.getElementById("home-page")), false, "outside every page");
    assert.equal(focusLeavesWithPage(null, pages, doc.getElementById("home-page")), false, "nothing focused");
});

test("the reported flag follows the focus, also past a field removed without a focus-out", () => {
    const { window } = mainWindowDom();
    const doc = window.document;
    doc.getElementById("home-page").innerHTML = `<input id="f" type="text"><button id="b">x</button>`;
    const reports = [];
    wireTextFocus(doc, window, (focused) => reports.push(focused));
    const field = doc.getElementById("f");
    const link = doc.querySelector(".sidebar-link");

    field.focus();
    link.focus(); // the field's own focus-out, then the link's focus-in
    assert.deepEqual(reports, [true, false, false]);

    reports.length = 0;
    field.focus();
    // A re-render removes the field; jsdom sends no focus-out for it either.
    field.remove();
    link.focus();
    assert.deepEqual(reports, [true, false]);

    reports.length = 0;
    doc.getElementById("b").focus();
    doc.getElementById("b").blur(); // a button's focus-out alone says nothing
    assert.deepEqual(reports, [false]);

    reports.length = 0;
    window.dispatchEvent(new window.FocusEvent("focus"));
    assert.deepEqual(reports, [false], "regaining the window reports the active element");
});

test("the main page reports focus changes with set_main_window_text_focus and ignores a refusal", async () => {
    const { window } = mainWindowDom();
    const doc = window.document;
    doc.getElementById("home-page").innerHTML = `<textarea id="t"></textarea>`;
    const { bridge, calls } = fakeBridge({
        set_main_window_text_focus: () => {
            throw "refused";
        },
    });
    initMain(doc, window, bridge);
    doc.getElementById("t").focus();
    await settle();
    assert.deepEqual(
        calls.filter((c) => c.cmd === "set_main_window_text_focus").map((c) => c.args),
        [{ focused: true }],
    );
    // A move between fields in one task is heard once, with the flag after it.
    doc.getElementById("home-page").insertAdjacentHTML("beforeend", `<button id="b2">x</button>`);
    doc.getElementById("b2").focus();
    doc.getElementById("t").focus();
    doc.getElementById("b2").focus();
    await settle();
    assert.deepEqual(
        calls.filter((c) => c.cmd === "set_main_window_text_focus").map((c) => c.args),
        [{ focused: true }, { focused: false }],
    );
});

function statusRow() {
    const { window } = mainWindowDom();
    const doc = window.document;
    const clock = fakeClock();
    const row = new StatusRow(doc.getElementById("status-dot"), doc.getElementById("status-text"), clock);
    const shows = () => [doc.getElementById("status-dot").dataset.state, doc.getElementById("status-text").textContent];
    return { row, clock, shows };
}

test("the status row names each dictation state; an unknown one shows as idle", () => {
    const { row, shows } = statusRow();
    assert.deepEqual(shows(), ["idle", "Idle"]);
    const cases = [
        ["listening", ["listening", "Listening…"]],
        ["thinking", ["thinking", "Transcribing…"]],
        ["typing", ["typing", "Typing…"]],
        ["idle", ["idle", "Idle"]],
        ["dancing", ["idle", "Idle"]],
    ];
    for (const [state, expected] of cases) {
        row.showState(state);
        assert.deepEqual(shows(), expected, state);
    }
});

test("an inject error holds the row for 4000 ms after the latest one, then the remembered state returns", async () => {
    const { row, clock, shows } = statusRow();
    const lines = await recordConsole(() => {
        row.showState("listening");
        row.showInjectError({ session_id: 3, error: "The window closed before the text arrived." });
        assert.deepEqual(shows(), ["error", "Inject failed: The window closed before the text arrived."]);
        clock.advance(1000);
        row.showState("thinking"); // remembered, not shown
        assert.deepEqual(shows(), ["error", "Inject failed: The window closed before the text arrived."]);
        clock.advance(ERROR_HOLD_MS - 1000);
        assert.deepEqual(shows(), ["thinking", "Transcribing…"]);

        // A second error 3 s after the first restarts the wait.
        row.showInjectError({ session_id: 4 });
        clock.advance(3000);
        row.showInjectError({ session_id: 4, error: "Again." });
        clock.advance(3999);
        assert.deepEqual(shows(), ["error", "Inject failed: Again."]);
        clock.advance(1);
        assert.deepEqual(shows(), ["thinking", "Transcribing…"]);
    });
    assert.deepEqual(lines, Array(3).fill("[inject-error] a dictation could not be typed"), "never the sentence");
});

test("a missing error sentence reads as unknown; a null payload is ignored by the page", async () => {
    const { window } = mainWindowDom();
    const doc = window.document;
    const { bridge } = fakeBridge({ get_app_version: "1.0.3" });
    initMain(doc, window, bridge);
    await settle();
    bridge.emit("zelmapp://state", null);
    bridge.emit("zelmapp://inject-error", undefined);
    assert.equal(doc.getElementById("status-text").textContent, "Idle");
    bridge.emit("zelmapp://state", { state: "typing", session_id: 2 });
    assert.equal(doc.getElementById("status-text").textContent, "Typing…");
    await recordConsole(() => bridge.emit("zelmapp://inject-error", { session_id: 2 }));
    assert.equal(doc.getElementById("status-text").textContent, "Inject failed: (unknown error)");
    assert.equal(doc.getElementById("app-version-badge").textContent, "v1.0.3");
});

test("the version label stays blank when the version is empty, refused or out of reach", async () => {
    const label = () => domOf(`<span id="v"></span>`).window.document.getElementById("v");
    const empty = label();
    await fillVersion(empty, fakeBridge({ get_app_version: "" }).bridge);
    assert.equal(empty.textContent, "");

    const refused = label();
    const lines = await recordConsole(() =>
        fillVersion(
            refused,
            fakeBridge({
                get_app_version: () => {
                    throw "no such command";
                },
            }).bridge,
        ),
    );
    assert.equal(refused.textContent, "");
    assert.deepEqual(lines, ["[main] get_app_version was refused"]);

    const alone = label();
    await fillVersion(alone, null);
    assert.equal(alone.textContent, "");
});

// shell-init.js runs as the page's classic script; `storage` is what reading
// window.localStorage gives (or throws).
function runShellInit(storage) {
    const dom = new JSDOM(`<!doctype html><html><head></head><body></body></html>`, {
        url: "http://zelmapp.localhost/",
        runScripts: "outside-only",
    });
    Object.defineProperty(dom.window, "localStorage", {
        configurable: true,
        get() {
            if (storage instanceof Error) throw storage;
            return storage;
        },
    });
    dom.window.eval(readUi("features/shell/shell-init.js"));
    return dom.window.document.documentElement.getAttribute("data-sidebar");
}

const storing = (value) => ({ getItem: (key) => (key === "zelm-sidebar" ? value : null), setItem() {} });

test("before the first paint the rail collapses only for exactly \"collapsed\"", () => {
    const cases = [
        [storing("collapsed"), "collapsed"],
        [storing("expanded"), null],
        [storing("COLLAPSED"), null],
        [storing(null), null],
        [new Error("storage refused"), null],
        [{ getItem: () => { throw new Error("read refused"); } }, null],
    ];
    for (const [storage, marker] of cases) assert.equal(runShellInit(storage), marker);
});

test("the collapse button flips the marker, keeps its names in step and stores every toggle", () => {
    const { window } = mainWindowDom();
    const doc = window.document;
    const stored = [];
    initSidebarCollapse(doc, () => ({ getItem: () => null, setItem: (key, value) => stored.push([key, value]) }));
    const button = doc.getElementById("sidebar-collapse");
    const names = () => [button.getAttribute("aria-expanded"), button.getAttribute("aria-label"), button.getAttribute("title")];
    assert.deepEqual(names(), ["true", "Collapse the sidebar", "Collapse the sidebar"]);

    button.click();
    assert.equal(doc.documentElement.getAttribute("data-sidebar"), "collapsed");
    assert.deepEqual(names(), ["false", "Expand the sidebar", "Expand the sidebar"]);
    button.click();
    assert.equal(doc.documentElement.hasAttribute("data-sidebar"), false);
    assert.deepEqual(names(), ["true", "Collapse the sidebar", "Collapse the sidebar"]);
    assert.deepEqual(stored, [
        ["zelm-sidebar", "collapsed"],
        ["zelm-sidebar", "expanded"],
    ]);
});

test("a narrow window folds the rail whatever was chosen, shows each label as a tooltip, and a wide one restores the choice", () => {
    const { window } = mainWindowDom();
    const doc = window.document;
    const stored = [];
    const listeners = [];
    const narrow = { matches: true, addEventListener: (type, fn) => listeners.push(fn) };
    initSidebarCollapse(doc, () => ({ getItem: () => "expanded", setItem: (key, value) => stored.push([key, value]) }), narrow);
    const folded = () => doc.documentElement.getAttribute("data-sidebar") === "collapsed";
    const button = doc.getElementById("sidebar-collapse");
    const home = doc.querySelector('.sidebar-link[data-target-tab="home"]');
    const help = doc.getElementById("help-trigger");
    assert.equal(folded(), true);
    assert.equal(button.getAttribute("aria-expanded"), "false");
    assert.deepEqual([home.title, help.title], ["Home", "Help"]);
    assert.equal(home.textContent.trim(), "Home", "the label stays in the link, its accessible name");

    button.click();
    assert.equal(folded(), false, "the user can still open it while narrow");
    assert.equal(home.hasAttribute("title"), false, "no tooltip beside a label that shows");
    assert.deepEqual(stored, [], "opening a narrow rail is not a choice for wide windows");

    narrow.matches = false;
    for (const fn of listeners) fn();
    assert.equal(folded(), false, "wide again: the stored choice, expanded");
    button.click();
    assert.equal(folded(), true);
    assert.deepEqual(stored, [["zelm-sidebar", "collapsed"]]);
    narrow.matches = true;
    for (const fn of listeners) fn();
    assert.equal(folded(), true);
    narrow.matches = false;
    for (const fn of listeners) fn();
    assert.equal(folded(), true, "the choice made while wide holds");
});

test("with the marker already set the button starts as Expand, and a refused write still toggles", () => {
    const { window } = mainWindowDom();
    const doc = window.document;
    doc.documentElement.setAttribute("data-sidebar", "collapsed");
    initSidebarCollapse(doc, () => {
        throw new Error("storage refused");
    });
    const button = doc.getElementById("sidebar-collapse");
    assert.equal(button.getAttribute("aria-expanded"), "false");
    button.click();
    assert.equal(doc.documentElement.hasAttribute("data-sidebar"), false);
});

test("the title bar buttons drive the window and ignore its failures", async () => {
    const { window } = mainWindowDom();
    const doc = window.document;
    const { bridge, windowCalls } = fakeBridge();
    let maximized = false;
    bridge.window.toggleMaximize = async () => {
        windowCalls.push("toggleMaximize");
        maximized = !maximized;
    };
    bridge.window.isMaximized = async () => maximized;
    bridge.window.minimize = async () => {
        windowCalls.push("minimize");
        throw new Error("not allowed");
    };
    initWindowChrome(doc, bridge);
    await settle();
    assert.equal(doc.body.classList.contains("is-maximized"), false);

    doc.getElementById("titlebar-maximize").click();
    await settle();
    assert.equal(doc.body.classList.contains("is-maximized"), true);
    doc.getElementById("titlebar-minimize").click();
    doc.getElementById("titlebar-minimize").click();
    doc.getElementById("titlebar-close").click();
    await settle();
    assert.deepEqual(windowCalls, ["toggleMaximize", "minimize", "minimize", "close"]);

    // A resize from outside (a double click on the drag region) resynchronises.
    maximized = false;
    bridge.resized({ width: 800, height: 600 });
    await settle();
    assert.equal(doc.body.classList.contains("is-maximized"), false);
});

test("the notes window's mark opens the main window; a refusal writes only the fixed line", async () => {
    const { window } = domOf(`<button id="titlebar-home"></button>`);
    const { bridge, calls } = fakeBridge({
        open_main_window: () => {
            throw "unknown command open_main_window";
        },
    });
    initWindowChrome(window.document, bridge);
    const lines = await recordConsole(async () => {
        window.document.getElementById("titlebar-home").click();
        await settle();
    });
    assert.deepEqual(calls.filter((c) => c.cmd === "open_main_window"), [{ cmd: "open_main_window", args: undefined, argc: 0 }]);
    assert.deepEqual(lines, ["[window-chrome] open_main_window was refused"]);
});

test("without the bridge the title bar stays inert", () => {
    const { window } = mainWindowDom();
    initWindowChrome(window.document, null);
    window.document.getElementById("titlebar-close").click(); // nothing to call, nothing thrown
});
