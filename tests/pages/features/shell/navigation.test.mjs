import assert from "node:assert/strict";
import { test } from "node:test";

import * as nav from "../../../../ui/dist/features/shell/navigation.js";
import { domOf, fakeBridge, fakeClock, mainWindowDom, recordConsole, settle } from "../../helpers.mjs";

// Runs first: nothing is published until a document with the sidebar was wired.
test("a window without the sidebar: navigateTo answers false and changes nothing", async () => {
    const { window } = domOf(`<div class="tab-page active" id="home-page"></div><div class="tab-page" id="about-page"></div>`);
    const { bridge, calls } = fakeBridge({ take_pending_route: "about" });
    nav.initNavigation(window.document, window, bridge);
    await settle();
    assert.equal(nav.navigateTo("about"), false);
    assert.equal(window.document.querySelector(".active").id, "home-page");
    assert.deepEqual(calls, [], "no route is collected there");
});

test("parseRoute splits at the first #", () => {
    const cases = [
        ["history", { tab: "history", card: null }],
        ["ai#prompts-section", { tab: "ai", card: "prompts-section" }],
        ["ai#", { tab: "ai", card: null }],
        ["ai#a#b", { tab: "ai", card: "a#b" }],
        ["", { tab: "", card: null }],
    ];
    for (const [text, route] of cases) assert.deepEqual(nav.parseRoute(text), route, text);
});

test("fadeEdges shows a fade only where items lie beyond the edge", () => {
    const cases = [
        [[0, 300, 300], { top: false, bottom: false }],
        [[0.5, 300, 301], { top: false, bottom: false }],
        [[2, 300, 400], { top: true, bottom: true }],
        [[0, 300, 400], { top: false, bottom: true }],
        [[100, 300, 400], { top: true, bottom: false }],
    ];
    for (const [args, edges] of cases) assert.deepEqual(nav.fadeEdges(...args), edges, args.join(","));
});

function pageWithCard() {
    const dom = domOf(`
      <section id="ai-page" class="tab-page"><div class="card" id="prompts-section"><h2>Prompts</h2></div></section>
      <section id="home-page" class="tab-page"><div class="card" id="home-card" tabindex="0"></div></section>`);
    const scrolled = [];
    dom.window.Element.prototype.scrollIntoView = function (options) {
        scrolled.push([this.id, options.block]);
    };
    return { ...dom, scrolled, doc: dom.window.document };
}

test("revealCard scrolls the card to the top, focuses it and lights it for 2400 ms", () => {
    const { doc, scrolled } = pageWithCard();
    const clock = fakeClock();
    const page = doc.getElementById("ai-page");
    const card = doc.getElementById("prompts-section");

    assert.equal(nav.revealCard(page, "prompts-section", clock.setTimeout, clock.clearTimeout), true);
    assert.ok(card.classList.contains("card-flash"));
    assert.deepEqual(scrolled, [["prompts-section", "start"]]);
    assert.equal(doc.activeElement, card);
    assert.equal(card.getAttribute("tabindex"), "-1", "focusable, but not a tab stop");

    clock.advance(2399);
    assert.ok(card.classList.contains("card-flash"));
    clock.advance(1);
    assert.ok(!card.classList.contains("card-flash"));
    assert.equal(clock.pending(), 0);
});

test("a second reveal 1 s later keeps the card lit until 2400 ms after it", () => {
    const { doc } = pageWithCard();
    const clock = fakeClock();
    const page = doc.getElementById("ai-page");
    const card = doc.getElementById("prompts-section");
    nav.revealCard(page, "prompts-section", clock.setTimeout, clock.clearTimeout);
    clock.advance(1000);
    nav.revealCard(page, "prompts-section", clock.setTimeout, clock.clearTimeout);
    clock.advance(2399);
    assert.ok(card.classList.contains("card-flash"), "the first reveal's timer was cancelled");
    clock.advance(1);
    assert.ok(!card.classList.contains("card-flash"));
});

test("revealCard refuses a card that is missing or on another page, and keeps a card's own tabindex", () => {
    const { doc } = pageWithCard();
    const clock = fakeClock();
    assert.equal(nav.revealCard(doc.getElementById("ai-page"), "nowhere", clock.setTimeout, clock.clearTimeout), false);
    assert.equal(nav.revealCard(doc.getElementById("ai-page"), "home-card", clock.setTimeout, clock.clearTimeout), false);
    assert.ok(!doc.getElementById("home-card").classList.contains("card-flash"));
    assert.equal(nav.revealCard(doc.getElementById("home-page"), "home-card", clock.setTimeout, clock.clearTimeout), true);
    assert.equal(doc.getElementById("home-card").getAttribute("tabindex"), "0");
});

test("wireGotoLinks: a known page navigates and scrolls to the top; an unknown one says so without the tab", async () => {
    const { window } = domOf(`<a data-goto-tab="about" href="#">About</a><button data-goto-tab="nope">x</button><a data-goto-tab="">empty</a>`);
    const went = [];
    let tops = 0;
    const count = nav.wireGotoLinks(window.document, (tab) => (went.push(tab), tab === "about"), () => (tops += 1));
    assert.equal(count, 3);
    const lines = await recordConsole(() => {
        for (const el of window.document.querySelectorAll("[data-goto-tab]")) el.click();
    });
    assert.deepEqual(went, ["about", "nope"]);
    assert.equal(tops, 1);
    assert.deepEqual(lines, ["[navigation] a link named a page that does not exist"]);
});

// The rest share one main window: the navigation module has one instance.
const shell = mainWindowDom();
const doc = shell.window.document;
const scrolled = [];
shell.window.Element.prototype.scrollIntoView = function (options) {
    scrolled.push([this.getAttribute("data-target-tab") ?? this.id, options.block]);
};
// A Prompts card for the route that names one.
doc.getElementById("ai-page").innerHTML = `<div class="card" id="prompts-section"></div>`;
doc.getElementById("general-page").innerHTML = `<input type="text" id="settings-field">`;

// The slot as the core keeps it: a route is handed to one caller only.
let slot = "history";
const { bridge, calls } = fakeBridge({
    take_pending_route: () => {
        const route = slot;
        slot = null;
        return route;
    },
});
const shown = [];
nav.onPageShown((tab) => shown.push(tab));
let listenerBroken = true;
nav.onPageShown(() => {
    if (listenerBroken) throw new Error("a broken listener");
});
const laterShown = [];
nav.onPageShown((tab) => laterShown.push(tab));

const activePage = () => doc.querySelector(".tab-page.active").id;
const activeLinks = () => [...doc.querySelectorAll(".sidebar-link.active")].map((l) => l.dataset.targetTab);

test("a route queued before the page loaded is collected once at load", async () => {
    const lines = await recordConsole(async () => {
        nav.initNavigation(doc, shell.window, bridge);
        await settle();
    });
    assert.equal(activePage(), "history-page");
    assert.deepEqual(activeLinks(), ["history"]);
    assert.equal(doc.querySelector('[data-target-tab="history"]').getAttribute("aria-current"), "page");
    assert.equal(doc.querySelector('[data-target-tab="home"]').getAttribute("aria-current"), null);
    assert.equal(bridge.listeners("zelmapp://navigate"), 1);
    assert.deepEqual(calls.map((c) => c.cmd), ["take_pending_route"]);
    assert.deepEqual(shown, ["history"]);
    assert.deepEqual(laterShown, ["history"], "a listener that throws does not stop the later ones");
    assert.deepEqual(lines, ["[navigation] a page-shown listener failed"]);
    listenerBroken = false;
});

test("a poke with nothing queued leaves the window where it is", async () => {
    bridge.emit("zelmapp://navigate", null);
    await settle();
    assert.equal(activePage(), "history-page");
    assert.equal(calls.length, 2);
});

test("the page-load collection and a poke racing: exactly one of them navigates", async () => {
    nav.navigateTo("home");
    shown.length = 0;
    slot = "about";
    const load = nav.followPendingRoute(bridge);
    bridge.emit("zelmapp://navigate", null);
    await load;
    await settle();
    assert.equal(activePage(), "about-page");
    assert.deepEqual(shown, ["about"], "the page was switched once");
});

test("a route naming a card shows the page, then scrolls to, focuses and lights the card", async () => {
    slot = "ai#prompts-section";
    bridge.emit("zelmapp://navigate", null);
    await settle();
    const card = doc.getElementById("prompts-section");
    assert.equal(activePage(), "ai-page");
    assert.ok(card.classList.contains("card-flash"));
    assert.equal(doc.activeElement, card);
    assert.deepEqual(scrolled.at(-1), ["prompts-section", "start"]);
});

test("a route to a page the document lacks hides nothing; a card not on its page still shows the page", async () => {
    nav.navigateTo("home");
    const lines = await recordConsole(async () => {
        slot = "ghost";
        await nav.followPendingRoute(bridge);
        assert.equal(activePage(), "home-page");
        slot = "about#prompts-section";
        await nav.followPendingRoute(bridge);
    });
    assert.equal(activePage(), "about-page");
    assert.deepEqual(lines, [
        "[navigation] route named an unknown page: ghost",
        "[navigation] route named a card not on its page: prompts-section",
    ]);
});

test("a refused collection writes a fixed line, never the rejection's text", async () => {
    const { bridge: refusing } = fakeBridge({
        take_pending_route: () => {
            throw "could not read /home/someone/secret";
        },
    });
    const lines = await recordConsole(() => nav.followPendingRoute(refusing));
    assert.deepEqual(lines, ["[navigation] take_pending_route failed"]);
});

test("switching away from a page blurs its focused field first; staying does not", () => {
    nav.navigateTo("general");
    const field = doc.getElementById("settings-field");
    field.focus();
    const events = [];
    field.addEventListener("focusout", () => events.push(doc.getElementById("general-page").classList.contains("active")));
    nav.navigateTo("general");
    assert.equal(doc.activeElement, field, "staying on the page keeps the focus");
    nav.navigateTo("home");
    assert.notEqual(doc.activeElement, field);
    assert.deepEqual(events, [true], "the field lost the focus while its page was still shown");
});

test("a sidebar click switches pages, and the Your Voice page asks its heat map to redraw", () => {
    let redraws = 0;
    shell.window.addEventListener("zelmapp-redraw-heatmap", () => (redraws += 1));
    const link = doc.querySelector('[data-target-tab="stats"]');
    const click = new shell.window.MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    assert.ok(click.defaultPrevented);
    assert.equal(activePage(), "stats-page");
    assert.deepEqual(activeLinks(), ["stats"]);
    assert.equal(redraws, 1);
    assert.ok(scrolled.some(([tab, block]) => tab === "stats" && block === "nearest"));
});

test("navigateTo answers false for a page that does not exist and changes nothing", () => {
    nav.navigateTo("home");
    assert.equal(nav.navigateTo("nowhere"), false);
    assert.equal(nav.navigateTo(""), false);
    assert.equal(activePage(), "home-page");
    assert.equal(nav.navigateTo(nav.TAB_CLEANUP), true);
    assert.equal(activePage(), "transforms-page");
});

// Last: it starts the navigation on a window of its own.
test("at start the sidebar reads no layout: the marked link is scrolled to with the first frame, unless a page took the mark", () => {
    for (const [before, expected] of [
        [null, [["home", "nearest"]]],
        ["history", [["history", "nearest"]]],
    ]) {
        const { window } = mainWindowDom();
        const frames = [];
        window.requestAnimationFrame = (run) => frames.push(run);
        const observed = [];
        window.ResizeObserver = class {
            constructor(run) {
                this.run = run;
            }
            observe(el) {
                observed.push([el, this.run]);
            }
        };
        const order = [];
        window.Element.prototype.scrollIntoView = function (options) {
            order.push([this.getAttribute("data-target-tab"), options.block]);
        };
        const list = window.document.querySelector(".sidebar-nav");
        let reads = 0;
        for (const name of ["scrollTop", "clientHeight", "scrollHeight"]) {
            Object.defineProperty(list, name, { get: () => ((reads += 1), 0) });
        }
        nav.initNavigation(window.document, window, null);
        assert.equal(reads, 0, "no edge was read at start");
        assert.deepEqual(order, [], "nothing was scrolled at start");
        assert.deepEqual(observed.map(([el]) => el), [list], "the list's edges wait for the observer's first report");
        if (before !== null) nav.navigateTo(before);
        for (const run of frames.splice(0)) run(0);
        assert.deepEqual(order, expected, `first shown: ${before ?? "home"}`);
        observed[0][1]([]);
        assert.ok(reads > 0, "the observer's report reads the edges");
    }
});
