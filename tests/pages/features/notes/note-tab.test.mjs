// The main window's notes tab in the real index.html skeleton, with a
// stand-in bridge: the two-press delete, select mode, pins and listings.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeBridge, fakeClock, mainWindowDom, recordConsole, settle } from "../../helpers.mjs";
import { startZelmpadLauncher } from "../../../../ui/dist/features/notes/tab.js";

const note = (id, title, body, updated, extra = {}) => ({
    id, title, body, created_ms: 1, updated_ms: updated, delete_failed: false, pinned: false, ...extra,
});
const NOW = new Date(2026, 5, 15, 12).getTime();
const LISTING = () => ({
    notes: [note("a.md", "Alpha", "one", NOW - 1000), note("b.md", "Beta", "two", NOW - 2000), note("c.md", "Gamma", "three", NOW - 3000)],
    status: "ready",
});

// The page with the tab shown, as the window's navigation leaves it.
function showPage(doc, id) {
    for (const page of doc.querySelectorAll(".tab-page")) page.classList.toggle("active", page.id === id);
}

async function tab(answers = {}, { shownAt = "zelmpad-page", layout = null } = {}) {
    const dom = mainWindowDom({ pretendToBeVisual: true });
    const { window } = dom;
    showPage(window.document, shownAt);
    const laid = layout?.(window);
    const clock = fakeClock();
    const { bridge, calls } = fakeBridge({ get_notes: LISTING, delete_note: null, ...answers });
    const shownListeners = [];
    const ui = startZelmpadLauncher({
        doc: window.document, win: window, bridge, clock: { now: () => NOW }, timers: clock, onShown: (l) => shownListeners.push(l),
    });
    await ui.ready;
    await settle();
    const doc = window.document;
    const click = (target, detail = 1) => target.dispatchEvent(new window.MouseEvent("click", { bubbles: true, cancelable: true, detail }));
    const named = (cmd) => calls.filter((c) => c.cmd === cmd);
    const titles = () => [...doc.querySelectorAll(".zelmpad-card-title")].map((e) => e.textContent);
    // What the navigation does when the user picks a page in the sidebar.
    const show = async (tabName) => {
        showPage(doc, `${tabName}-page`);
        for (const l of shownListeners) l(tabName);
        await ui.ready;
        await settle();
    };
    return { window, doc, ui, bridge, calls, clock, click, named, titles, show, laid, $: (id) => doc.getElementById(id) };
}

// A view 860 px tall that scrolls the list, as the window's layout has it;
// jsdom lays nothing out, so every card counts at the tab's estimate.
function viewOverTheList(window) {
    const list = window.document.getElementById("zelmpad-card-list");
    const scroller = list.parentElement;
    scroller.style.overflowY = "auto";
    let top = 0;
    const box = (y, height) => ({ top: y, bottom: y + height, left: 0, right: 900, width: 900, height, x: 0, y });
    Object.defineProperty(scroller, "clientHeight", { configurable: true, get: () => 860 });
    Object.defineProperty(scroller, "scrollTop", { configurable: true, get: () => top, set: (px) => (top = px) });
    scroller.getBoundingClientRect = () => box(0, 860);
    list.getBoundingClientRect = () => box(-top, 100_000);
    list.getClientRects = () => [list.getBoundingClientRect()];
    return {
        scrollTo(px) {
            top = px;
            scroller.dispatchEvent(new window.Event("scroll"));
        },
    };
}

test("a hidden tab asks for no notes; its first showing reads them once, and a showing after that only when something asked meanwhile", async () => {
    const t = await tab({}, { shownAt: "home-page" });
    // Every way a listing is asked for while the user is on another page.
    t.window.dispatchEvent(new t.window.Event("focus"));
    t.bridge.emit("zelmapp://vault-loaded", {});
    await t.ui.reload();
    await settle();
    assert.equal(t.named("get_notes").length, 0);
    assert.deepEqual(t.titles(), []);
    await t.show("history");
    assert.equal(t.named("get_notes").length, 0);
    await t.show("zelmpad");
    assert.equal(t.named("get_notes").length, 1);
    assert.deepEqual(t.titles(), ["Alpha", "Beta", "Gamma"]);
    // Shown again with nothing asked in between: the cards it has stand.
    await t.show("home");
    await t.show("zelmpad");
    assert.equal(t.named("get_notes").length, 1);
    // Asked while hidden: read at the next showing, once.
    await t.show("home");
    t.window.dispatchEvent(new t.window.Event("focus"));
    t.window.dispatchEvent(new t.window.Event("focus"));
    await settle();
    assert.equal(t.named("get_notes").length, 1);
    await t.show("zelmpad");
    assert.equal(t.named("get_notes").length, 2);
    // While shown, a focus reads at once, as before.
    t.window.dispatchEvent(new t.window.Event("focus"));
    await settle();
    assert.equal(t.named("get_notes").length, 3);
});

test("cards in list order with their clusters and dates", async () => {
    const t = await tab({ get_notes: { notes: [note("x.md", "", "\n  Groceries\nmilk", NOW - 5), note("p.md", "Pinned", "", NOW - 9e9, { pinned: true })] } });
    assert.deepEqual(t.titles(), ["Pinned", "Groceries"]);
    const first = t.doc.querySelector(".zelmpad-card");
    assert.equal(first.querySelector(".zelmpad-card-snippet").textContent, "\u00a0");
    assert.equal(t.$("zelmpad-note-pin-0").getAttribute("aria-label"), "Unpin note");
    assert.equal(t.$("zelmpad-note-pin-0").getAttribute("aria-pressed"), "true");
    assert.equal(t.doc.querySelectorAll(".zelmpad-card")[1].querySelector(".zelmpad-card-foot span").textContent, "Today");
});

test("a double-click arms only; a second press confirms; the question moves to another card", async () => {
    const t = await tab();
    t.click(t.$("zelmpad-note-delete-0"), 1);
    t.click(t.$("zelmpad-note-delete-0"), 2);
    await settle();
    assert.equal(t.named("delete_note").length, 0);
    assert.equal(t.ui.armed, "a.md");
    assert.equal(t.$("zelmpad-note-delete-0").getAttribute("aria-label"), "Delete? Click again");
    assert.equal(t.doc.activeElement, t.$("zelmpad-note-delete-0"));
    // Another card's Delete re-asks there and deletes nothing.
    t.click(t.$("zelmpad-note-delete-1"), 1);
    await settle();
    assert.equal(t.ui.armed, "b.md");
    assert.equal(t.named("delete_note").length, 0);
    // A click elsewhere withdraws it.
    t.click(t.doc.body);
    assert.equal(t.ui.armed, null);
    t.click(t.$("zelmpad-note-delete-1"), 1);
    t.click(t.$("zelmpad-note-delete-1"), 0);
    await settle();
    assert.deepEqual(t.named("delete_note").map((c) => c.args), [{ id: "b.md" }]);
    assert.deepEqual(t.titles(), ["Alpha", "Gamma"]);
    assert.equal(t.$("zelmpad-status").textContent, "Deleted.");
});

test("a delete answered with an empty string keeps the card, marked, and re-reads", async () => {
    const t = await tab({ delete_note: "" });
    const reads = t.named("get_notes").length;
    t.click(t.$("zelmpad-note-delete-2"));
    t.click(t.$("zelmpad-note-delete-2"));
    await settle();
    assert.equal(t.$("zelmpad-status").textContent, "Couldn't fully delete — its text is still in your notes folder.");
    assert.equal(t.named("get_notes").length, reads + 1);
    assert.deepEqual(t.titles(), ["Alpha", "Beta", "Gamma"]);
});

test("a card marked delete_failed says so on its foot and its control", async () => {
    const t = await tab({ get_notes: { notes: [note("a.md", "A", "x", NOW - 1, { delete_failed: true })] } });
    assert.equal(t.doc.querySelector(".zelmpad-card-foot span").textContent, "Couldn't delete · Today");
    assert.equal(t.$("zelmpad-note-delete-0").getAttribute("aria-label"), "Retry delete");
});

test("bulk delete of three with one left on disk: Deleted 2 notes, and Try again retries only that one", async () => {
    let calls = 0;
    const t = await tab({ delete_note: (args) => (args.id === "b.md" && calls++ === 0 ? "locked by another program." : null) });
    t.click(t.$("zelmpad-select"));
    assert.equal(t.doc.activeElement, t.$("zelmpad-select-all"));
    t.$("zelmpad-select-all").click();
    await settle();
    assert.equal(t.$("zelmpad-select-summary").textContent, "3 notes selected");
    t.click(t.$("zelmpad-select-delete"));
    assert.equal(t.$("zelmpad-select-confirm").querySelector("strong").textContent, "Delete 3 notes?");
    assert.equal(t.doc.activeElement, t.$("zelmpad-select-keep"));
    t.click(t.$("zelmpad-select-confirm-delete"));
    await settle();
    const result = t.$("zelmpad-select-result");
    assert.match(result.textContent, /Deleted 2 notes\./);
    assert.match(result.textContent, /1 note couldn't be deleted:/);
    assert.match(result.textContent, /“Beta”: locked by another program\./);
    assert.deepEqual(t.named("delete_note").map((c) => c.args.id), ["a.md", "b.md", "c.md"]);
    t.click(t.$("zelmpad-select-result-retry"));
    await settle();
    assert.deepEqual(t.named("delete_note").map((c) => c.args.id), ["a.md", "b.md", "c.md", "b.md"]);
    assert.match(t.$("zelmpad-select-result").textContent, /Deleted 1 note\./);
    t.click(t.$("zelmpad-select-result-close"));
    assert.equal(t.$("zelmpad-select-mount").textContent, "");
});

test("select-all while searching ticks only the shown notes; earlier ticks stay and are counted", async () => {
    const t = await tab({
        get_notes: { notes: [note("a.md", "Alpha", "", NOW - 1), note("b.md", "Beta", "", NOW - 2), note("c.md", "Gamma", "", NOW - 3), note("d.md", "Delta", "", NOW - 4)] },
    });
    t.click(t.$("zelmpad-select"));
    t.click(t.doc.querySelectorAll(".zelmpad-card")[1]); // Beta
    t.click(t.doc.querySelectorAll(".zelmpad-card")[3]); // Delta
    const box = t.$("zelmpad-search");
    box.value = "alpha";
    box.dispatchEvent(new t.window.Event("input"));
    t.clock.advance(100);
    assert.deepEqual(t.titles(), ["Alpha"]);
    t.$("zelmpad-select-all").click();
    assert.deepEqual([...t.ui.selected].sort(), ["a.md", "b.md", "d.md"]);
    t.click(t.$("zelmpad-select-delete"));
    assert.equal(t.$("zelmpad-select-confirm").querySelector("strong").textContent, "Delete 3 notes, including 2 hidden by your search?");
});

test("a pin answered with anything but exactly true paints unpinned", async () => {
    for (const [answer, pinned, line] of [[true, "true", "Pinned to the top."], ["true", "false", "Unpinned."], [1, "false", "Unpinned."]]) {
        const t = await tab({ set_note_pinned: answer });
        t.click(t.$("zelmpad-note-pin-2"));
        await settle();
        assert.deepEqual(t.named("set_note_pinned")[0].args, { id: "c.md", pinned: true });
        const at = t.titles().indexOf("Gamma");
        assert.equal(t.$(`zelmpad-note-pin-${at}`).getAttribute("aria-pressed"), pinned, String(answer));
        assert.equal(t.$("zelmpad-status").textContent, line);
        assert.equal(t.doc.activeElement, t.$(`zelmpad-note-pin-${at}`));
    }
});

test("not_yet_loaded shows Loading notes…; a refused listing keeps the cards", async () => {
    const t = await tab({ get_notes: { notes: [], status: "not_yet_loaded" } });
    assert.equal(t.doc.querySelector(".zelmpad-list-empty").textContent, "Loading notes…");
    const u = await tab();
    u.bridge.invoke = () => Promise.reject("could not read C:/Users/someone/notes");
    await u.ui.reload();
    assert.deepEqual(u.titles(), ["Alpha", "Beta", "Gamma"]);
    assert.match(u.doc.querySelector(".zelmpad-list-notice").textContent, /^ZelmApp couldn't read your notes folder/);
    assert.doesNotMatch(u.doc.getElementById("zelmpad-page").textContent, /someone/);
});

test("opening the notes window: a card, + New note and the head's button", async () => {
    const t = await tab({ open_notes_window: (args) => (args.open?.note === "new" ? Promise.reject("The note window isn't available.") : null) });
    t.click(t.doc.querySelector(".zelmpad-card-title"));
    t.click(t.$("zelmpad-open-window"));
    t.click(t.$("zelmpad-new"));
    await settle();
    assert.deepEqual(t.named("open_notes_window").map((c) => c.args), [
        { open: { note: "existing", id: "a.md" } },
        { open: null },
        { open: { note: "new" } },
    ]);
    assert.equal(t.$("zelmpad-status").textContent, "The note window isn't available.");
});

test("a note deleted elsewhere leaves the tab; the folder button shows a fixed sentence", async () => {
    const t = await tab({ open_notes_dir: () => Promise.reject("no such folder /home/someone/notes") });
    t.bridge.emit("zelmapp://note-deleted", { id: "a.md" });
    assert.deepEqual(t.titles(), ["Beta", "Gamma"]);
    const lines = await recordConsole(async () => {
        t.click(t.$("zelmpad-open-folder"));
        await settle();
    });
    assert.equal(t.$("zelmpad-status").textContent, "Couldn't open the notes folder.");
    assert.deepEqual(lines, ["[zelmpad-launcher] open_notes_dir was refused"]);
});

test("cards leaving the window show the notes coming into it: no card is made anew, each says its note, place and state", async () => {
    const CARD = 88; // the tab's estimate of a card's height
    const notes = Array.from({ length: 300 }, (_, i) =>
        note(`n${i}.md`, `Note ${i}`, `body of ${i}`, NOW - (i + 1) * 60_000, i === 90 ? { delete_failed: true } : {}),
    );
    const t = await tab({ get_notes: { notes, status: "ready" }, set_note_pinned: true }, { layout: viewOverTheList });
    const cards = () => [...t.doc.querySelectorAll("#zelmpad-card-list .zelmpad-card")];
    const places = () => cards().map((c) => Number(c.getAttribute("aria-posinset")));
    const at = (place) => cards().find((c) => c.getAttribute("aria-posinset") === String(place));
    const made = new Set(cards());
    assert.ok(made.size > 10 && made.size < 60, `cards drawn: ${made.size}`);
    assert.equal(places()[0], 1);

    // A jump far down: every card shows another note, and none is new.
    t.laid.scrollTo(CARD * 85);
    assert.equal(places()[0] > 60, true, `first place ${places()[0]}`);
    assert.ok(cards().every((c) => made.has(c)), "every card drawn is one made before");
    const failed = at(91);
    assert.equal(failed.dataset.noteId, "n90.md");
    assert.ok(failed.classList.contains("zelmpad-item-delete-failed"));
    assert.equal(failed.querySelector(".zelmpad-card-foot span").textContent, "Couldn't delete · Today");

    // A step: the cards still in the window keep their element and note; those that left show the new ones.
    const before = new Map(cards().map((c) => [c.dataset.noteId, c]));
    const firstPlace = places()[0];
    t.laid.scrollTo(CARD * (firstPlace + 30));
    assert.ok(cards().every((c) => made.has(c)), "no card made at the step");
    assert.deepEqual(places(), places().map((_, k) => places()[0] + k), "the cards in their places, in order");
    let moved = 0;
    for (const c of cards()) {
        const place = Number(c.getAttribute("aria-posinset"));
        const shown = notes[place - 1];
        assert.equal(c.dataset.noteId, shown.id);
        assert.equal(c.getAttribute("aria-setsize"), "300");
        assert.equal(c.querySelector(".zelmpad-card-title").textContent, shown.title);
        assert.equal(c.querySelector(".zelmpad-card-snippet").textContent, shown.body);
        assert.equal(c.querySelector("button[id^='zelmpad-note-pin-']").id, `zelmpad-note-pin-${place - 1}`);
        assert.equal(c.classList.contains("zelmpad-item-delete-failed"), shown.delete_failed === true, shown.id);
        if (before.has(shown.id)) assert.equal(before.get(shown.id), c, `${shown.id} kept its card`);
        else moved += 1;
    }
    assert.ok(moved > 0, "some cards moved on");

    // A moved card's controls act on the note it shows now.
    const last = cards().at(-1);
    const lastNote = last.dataset.noteId;
    t.click(last.querySelector(".zelmpad-card-title"));
    t.click(last.querySelector("button[id^='zelmpad-note-pin-']"));
    await settle();
    assert.deepEqual(t.named("open_notes_window").at(-1).args, { open: { note: "existing", id: lastNote } });
    assert.deepEqual(t.named("set_note_pinned").at(-1).args, { id: lastNote, pinned: true });

    // The focus leaves with its card and comes back with its note, on whichever card shows it.
    t.laid.scrollTo(CARD * 100);
    const focusedNote = at(101).dataset.noteId;
    at(101).querySelector("button[id^='zelmpad-note-pin-']").focus();
    t.laid.scrollTo(CARD * 250);
    assert.equal(at(101), undefined);
    assert.equal(t.doc.activeElement, t.$("zelmpad-card-list"));
    t.laid.scrollTo(CARD * 100);
    assert.equal(t.doc.activeElement, at(101).querySelector("button[id^='zelmpad-note-pin-']"));
    assert.equal(t.doc.activeElement.closest(".zelmpad-card").dataset.noteId, focusedNote);

    // Search marks go with the note, not the card.
    const search = t.$("zelmpad-search");
    search.value = "Note 12";
    search.dispatchEvent(new t.window.Event("input"));
    t.clock.advance(500);
    assert.ok(t.doc.querySelectorAll("#zelmpad-card-list mark").length > 0);
    search.value = "";
    search.dispatchEvent(new t.window.Event("input"));
    t.clock.advance(500);
    assert.equal(t.doc.querySelectorAll("#zelmpad-card-list mark").length, 0);
    assert.ok(cards().every((c) => made.has(c)), "no card made for a search");

    // In select mode a moved card's box ticks the note it shows.
    t.click(t.$("zelmpad-select"));
    t.laid.scrollTo(CARD * 200);
    const ticked = cards()[3].dataset.noteId;
    const box = cards()[3].querySelector(".zelmpad-select-box");
    box.checked = true;
    box.dispatchEvent(new t.window.Event("change"));
    assert.deepEqual([...t.ui.selected], [ticked]);
    assert.ok(cards().find((c) => c.dataset.noteId === ticked).classList.contains("is-selected"));
    assert.equal(t.doc.activeElement, cards().find((c) => c.dataset.noteId === ticked).querySelector(".zelmpad-select-box"));
    assert.equal(t.doc.querySelectorAll("#zelmpad-card-list .is-selected").length, 1);
});

test("scrolling the cards reads no layout: the window moves on the scroller's position alone", async () => {
    const CARD = 88;
    const notes = Array.from({ length: 2_000 }, (_, i) => note(`n${i}.md`, `Note ${i}`, `body of ${i}`, NOW - (i + 1) * 60_000));
    // Cards CARD px tall at their places, so the tab measures them as a browser lets it.
    const layout = (window) => {
        const view = viewOverTheList(window);
        const scroller = window.document.getElementById("zelmpad-card-list").parentElement;
        const real = window.Element.prototype.getBoundingClientRect;
        window.Element.prototype.getBoundingClientRect = function () {
            if (!this.classList.contains("zelmpad-card")) return real.call(this);
            const y = (Number(this.getAttribute("aria-posinset")) - 1) * CARD - scroller.scrollTop;
            return { top: y, bottom: y + CARD, left: 0, right: 900, width: 900, height: CARD, x: 0, y };
        };
        return view;
    };
    const t = await tab({ get_notes: { notes, status: "ready" } }, { layout });
    const list = t.$("zelmpad-card-list");
    const reads = [];
    const count = (owner, name, label) => {
        const real = owner[name];
        owner[name] = function (...args) {
            reads.push(label);
            return real.apply(this, args);
        };
    };
    count(t.window.Element.prototype, "getBoundingClientRect", "getBoundingClientRect");
    count(t.window.Element.prototype, "getClientRects", "getClientRects");
    count(list, "getBoundingClientRect", "list.getBoundingClientRect");
    count(list, "getClientRects", "list.getClientRects");
    count(list.parentElement, "getBoundingClientRect", "scroller.getBoundingClientRect");
    count(t.window, "getComputedStyle", "getComputedStyle");
    const first = () => Number(list.querySelector(".zelmpad-card").getAttribute("aria-posinset"));
    const seen = [];
    let lastAtEnd = null;
    for (const step of [3, 7, 20, 400, 1_999, 1_000, 0]) {
        t.laid.scrollTo(CARD * step);
        seen.push(first());
        if (step === 1_999) lastAtEnd = [...list.querySelectorAll(".zelmpad-card")].at(-1).getAttribute("aria-posinset");
    }
    assert.deepEqual(reads, [], "layout read while scrolling");
    // The window followed the view down, to the end and back.
    assert.equal(seen[3] > 370 && seen[3] <= 400, true, `at 400: ${seen}`);
    assert.equal(lastAtEnd, "2000");
    assert.equal(seen.at(-1), 1, `back at the top: ${seen}`);
    const places = [...list.querySelectorAll(".zelmpad-card")].map((c) => Number(c.getAttribute("aria-posinset")));
    assert.deepEqual(places, places.map((_, k) => k + 1));
});

test("a search keeps the notes that hold the query in their title or body, blind to case and accents", async () => {
    const notes = [
        note("a.md", "Café plans", "with Ana", NOW - 1000),
        note("b.md", "Groceries", "milk, CAFE beans", NOW - 2000),
        note("c.md", "Dentist", "at nine", NOW - 3000),
        note("d.md", "", "Cafeteria menu", NOW - 4000),
    ];
    const t = await tab({ get_notes: { notes, status: "ready" }, set_note_pinned: true });
    const search = t.$("zelmpad-search");
    const shownFor = (query) => {
        search.value = query;
        search.dispatchEvent(new t.window.Event("input"));
        t.clock.advance(500);
        const cards = [...t.doc.querySelectorAll("#zelmpad-card-list .zelmpad-card")];
        return {
            ids: cards.map((c) => c.dataset.noteId),
            marks: cards.map((c) => [...c.querySelectorAll("mark")].map((m) => m.textContent)),
            empty: t.doc.querySelector(".zelmpad-list-empty")?.textContent ?? null,
            count: t.$("zelmpad-search-count")?.textContent ?? null,
        };
    };
    const cases = [
        ["cafe", ["a.md", "b.md", "d.md"], [["Café"], ["CAFE"], ["Cafe", "Cafe"]]],
        ["  CAFÉ ", ["a.md", "b.md", "d.md"], [["Café"], ["CAFE"], ["Cafe", "Cafe"]]],
        ["nine", ["c.md"], [["nine"]]],
        ["plans with", [], []],
    ];
    for (const [query, ids, marks] of cases) {
        const got = shownFor(query);
        assert.deepEqual(got.ids, ids, query);
        assert.deepEqual(got.marks, marks, query);
        if (ids.length === 0) assert.equal(got.empty, noMatch(query), query);
        else assert.equal(got.count, ids.length === 1 ? "1 note matches" : `${ids.length} notes match`, query);
    }
    // A query that folds to nothing is no match of every note.
    assert.deepEqual(shownFor("\u0301").ids, []);
    // A pin moves its note up in the order the search keeps.
    shownFor("cafe");
    t.click(t.doc.querySelector('[data-note-id="d.md"] button[id^="zelmpad-note-pin-"]'));
    await settle();
    assert.deepEqual(shownFor("cafe").ids, ["d.md", "a.md", "b.md"]);
    assert.deepEqual(shownFor("").ids, ["d.md", "a.md", "b.md", "c.md"]);
});

test("a search matches the query's punctuation as written, and texts beyond ASCII by their folding", async () => {
    const notes = [
        note("e.md", "Budget (draft)", "c++ and a.b", NOW - 1000),
        note("f.md", "Ambush", "the A*B plan, ^up$", NOW - 2000),
        note("g.md", "Ünïcode Straße", "naïve ΣΟΦΟΣ", NOW - 3000),
    ];
    const t = await tab({ get_notes: { notes, status: "ready" } });
    const search = t.$("zelmpad-search");
    const cases = [
        ["(draft", ["e.md"]],
        ["a.b", ["e.md"]],
        ["C++", ["e.md"]],
        ["a*b", ["f.md"]],
        ["^UP$", ["f.md"]],
        ["amb", ["f.md"]],
        ["[a]", []],
        ["unicode", ["g.md"]],
        ["NAIVE", ["g.md"]],
        ["straße", ["g.md"]],
        ["strasse", []],
        ["σοφος", ["g.md"]],
    ];
    for (const [query, ids] of cases) {
        search.value = query;
        search.dispatchEvent(new t.window.Event("input"));
        t.clock.advance(500);
        assert.deepEqual([...t.doc.querySelectorAll("#zelmpad-card-list .zelmpad-card")].map((c) => c.dataset.noteId), ids, query);
    }
});

const noMatch = (query) => `No notes match “${query.trim()}”.`;
