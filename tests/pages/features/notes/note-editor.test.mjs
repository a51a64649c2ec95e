// The notes window's editor with a stand-in bridge and a clock moved by hand:
// when it saves, what a listing may and may not replace, deletion against
// saves and switches, the note other surfaces ask for, and the unsaved reports.
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { deferred, fakeBridge, fakeClock, readUi, recordConsole, settle } from "../../helpers.mjs";
import { startZelmpadUi } from "../../../../ui/dist/features/notes/editor.js";

const note = (id, title, body, updated = 1000, extra = {}) => ({
    id, title, body, created_ms: 1, updated_ms: updated, delete_failed: false, pinned: false, ...extra,
});

async function editor(answers = {}, listing = { notes: [note("a.md", "A", "alpha", 3000), note("b.md", "B", "beta", 2000)] }) {
    const dom = new JSDOM(readUi("notes.html"), { url: "http://zelmapp.localhost/notes.html", pretendToBeVisual: true });
    const { window } = dom;
    const clock = fakeClock();
    const all = {
        get_notes: () => listing,
        take_pending_note: null,
        get_app_state: { state: "idle", session_id: 1 },
        get_delivery_activity: { active: false, session_id: 1 },
        save_note: (args) => ({ note: { ...args.note, updated_ms: clock.now + 1 }, warning: null }),
        delete_note: null,
        set_notes_unsaved: null,
        ...answers,
    };
    const { bridge, calls } = fakeBridge(all);
    let ids = 0;
    const ui = startZelmpadUi({
        doc: window.document,
        win: window,
        bridge,
        clock: { now: () => clock.now },
        timers: clock,
        newId: () => `new-${++ids}`,
    });
    await ui.ready;
    await settle();
    const doc = window.document;
    const body = doc.getElementById("zelmpad-body");
    const title = doc.getElementById("zelmpad-title");
    const type = (field, text) => {
        field.value = text;
        field.dispatchEvent(new window.Event("input", { bubbles: true }));
    };
    const named = (cmd) => calls.filter((c) => c.cmd === cmd);
    return { window, doc, ui, bridge, calls, clock, body, title, type, named, setListing: (l) => (listing = l) };
}

test("typing saves once, 500 ms after the last key; leaving the field saves at once", async () => {
    const t = await editor();
    assert.equal(t.ui.activeId, "a.md");
    t.body.focus();
    t.type(t.body, "alpha 1");
    t.clock.advance(300);
    t.type(t.body, "alpha 12");
    t.clock.advance(499);
    await settle();
    assert.equal(t.named("save_note").length, 0);
    t.clock.advance(1);
    await settle();
    assert.equal(t.named("save_note").length, 1);
    assert.equal(t.named("save_note")[0].args.note.body, "alpha 12");
    assert.match(t.doc.getElementById("zelmpad-status").textContent, /^Saved · /);

    t.type(t.body, "alpha 123");
    t.body.blur();
    await settle();
    assert.equal(t.named("save_note").length, 2);
    t.clock.advance(1000);
    await settle();
    assert.equal(t.named("save_note").length, 2, "the timer was cancelled by the immediate save");
});

test("an edit repaints its own row where it stands and moves it to the top; the other rows stay the same elements", async () => {
    const t = await editor({}, { notes: [note("a.md", "A", "alpha", 3000), note("b.md", "B", "beta", 2000), note("c.md", "C", "", 1000)] });
    const rows = () => [...t.doc.querySelectorAll("#zelmpad-list > li")];
    const [a, b, c] = rows();
    assert.deepEqual(rows().map((li) => li.querySelector(".zelmpad-item-title").textContent), ["A", "B", "C"]);
    assert.deepEqual(rows().map((li) => li.classList.contains("has-snippet")), [true, true, false]);
    await t.ui.selectNote("c.md");
    t.clock.advance(5000);
    t.body.focus();
    t.type(t.body, "gamma");
    assert.deepEqual(rows(), [c, a, b], "the edited note is the newest");
    assert.equal(c.querySelector(".zelmpad-item-snippet").textContent, "gamma");
    assert.equal(c.classList.contains("has-snippet"), true);
    assert.equal(c.getAttribute("aria-current"), "true");
    assert.equal(a.getAttribute("aria-current"), null);
    t.type(t.title, "Gamma");
    assert.deepEqual(rows(), [c, a, b]);
    assert.equal(c.querySelector(".zelmpad-item-title").textContent, "Gamma");
    // The row still opens its note.
    a.click();
    await settle();
    assert.equal(t.ui.activeId, "a.md");
});

test("a long rail draws its rows a step at a time, and always the note in the pane", async () => {
    const many = Array.from({ length: 450 }, (_, i) => note(`n${i}.md`, `Note ${i}`, "words", 100_000 - i));
    const t = await editor({}, { notes: many });
    const drawn = () => t.doc.querySelectorAll(".zelmpad-item").length;
    assert.equal(drawn(), 200);
    const list = t.doc.getElementById("zelmpad-list");
    list.dispatchEvent(new t.window.Event("scroll"));
    assert.equal(drawn(), 400);
    list.dispatchEvent(new t.window.Event("scroll"));
    assert.equal(drawn(), 450);
    const t2 = await editor({}, { notes: many });
    await t2.ui.selectNote("n300.md");
    assert.equal(t2.doc.querySelectorAll(".zelmpad-item").length, 301);
    assert.equal(t2.doc.querySelector(".zelmpad-item.is-active .zelmpad-item-title").textContent, "Note 300");
});

test("opening a note and leaving it writes nothing", async () => {
    const t = await editor();
    await t.ui.selectNote("b.md");
    t.body.focus();
    t.body.blur();
    t.title.focus();
    t.title.blur();
    t.clock.advance(2000);
    await settle();
    assert.equal(t.named("save_note").length, 0);
    assert.equal(t.doc.getElementById("zelmpad-status").textContent, "", "merely opening claims nothing");
});

test("an edit made during a save stays dirty, and a listing keeps the text in memory", async () => {
    const saves = [];
    const t = await editor({
        save_note: (args) => {
            const d = deferred();
            saves.push(d);
            return d.promise.then(() => ({ note: args.note, warning: null }));
        },
    });
    t.body.focus();
    t.type(t.body, "first");
    t.body.blur();
    await settle();
    assert.equal(saves.length, 1);
    t.body.focus();
    t.type(t.body, "first and more");
    saves[0].resolve();
    await settle();
    assert.equal(t.ui.isDirty("a.md"), true);
    t.body.blur();
    await settle();
    assert.equal(saves.length, 2);
    // While that save runs a listing is not taken.
    await t.ui.reload();
    assert.equal(t.ui.reloadPending, true);
    saves[1].resolve();
    await settle();
    assert.equal(t.ui.isDirty("a.md"), false);
    // Once nothing is outstanding, an authoritative listing with the old text
    // (and without a new note) keeps the in-memory note.
    t.clock.advance(10);
    const fresh = deferred();
    const t2 = await editor({ save_note: () => fresh.promise });
    t2.body.focus();
    t2.type(t2.body, "unsaved words");
    t2.body.blur();
    await settle();
    t2.ui.newNote();
    t2.type(t2.title, "Brand new");
    t2.title.blur();
    t2.setListing({ notes: [note("a.md", "A", "old words", 3000), note("b.md", "B", "beta", 2000)], authoritative: true });
    fresh.reject("disk full");
    await settle();
    await t2.ui.reload();
    const a = t2.ui.notes.find((n) => n.id === "a.md");
    assert.equal(a.body, "unsaved words");
    assert.ok(t2.ui.notes.some((n) => n.id === "new-1"), "a dirty new note survives an authoritative listing");
});

test("a blur during a delete is skipped; deleting A then opening B leaves B", async () => {
    const gate = deferred();
    const t = await editor({ delete_note: () => gate.promise });
    const del = t.ui.actions.delete;
    del.dispatchEvent(new t.window.MouseEvent("click", { bubbles: true, detail: 1 }));
    assert.equal(del.textContent, "Delete? Click again");
    del.dispatchEvent(new t.window.MouseEvent("click", { bubbles: true, detail: 1 }));
    await settle();
    assert.equal(t.named("delete_note").length, 1);
    assert.equal(del.disabled, true);
    t.body.focus();
    t.type(t.body, "late words");
    t.body.blur();
    await settle();
    assert.equal(t.named("save_note").length, 0, "a save of a note being deleted is never sent");
    await t.ui.selectNote("b.md");
    gate.resolve(null);
    await settle();
    assert.equal(t.ui.activeId, "b.md");
    assert.deepEqual(t.ui.notes.map((n) => n.id), ["b.md"]);
});

test("a double-click arms only; a delete answered with an empty string keeps the note", async () => {
    const t = await editor({ delete_note: "" });
    const del = t.ui.actions.delete;
    del.dispatchEvent(new t.window.MouseEvent("click", { bubbles: true, detail: 1 }));
    del.dispatchEvent(new t.window.MouseEvent("click", { bubbles: true, detail: 2 }));
    await settle();
    assert.equal(t.named("delete_note").length, 0);
    del.dispatchEvent(new t.window.MouseEvent("click", { bubbles: true, detail: 0 }));
    await settle();
    assert.equal(t.named("delete_note").length, 1);
    assert.equal(t.doc.getElementById("zelmpad-status").textContent, "Couldn't fully delete — its text is still in your notes folder");
    assert.match(t.doc.querySelector(".zelmpad-item.is-active .zelmpad-item-age").textContent, /^Couldn't delete · /);
    assert.equal(del.textContent, "Retry delete");
});

test("a pending note the window does not hold is found with one extra read", async () => {
    const t = await editor();
    t.setListing({ notes: [note("a.md", "A", "alpha changed", 3000), note("b.md", "B", "beta", 2000), note("c.md", "C", "from History", 4000)] });
    const reads = t.named("get_notes").length;
    t.bridge.invoke = ((orig) => (cmd, args) => (cmd === "take_pending_note" ? (t.calls.push({ cmd }), Promise.resolve({ note: "existing", id: "c.md" })) : orig(cmd, args)))(t.bridge.invoke.bind(t.bridge));
    t.bridge.emit("zelmapp://open-note", null);
    await settle();
    assert.equal(t.named("get_notes").length, reads + 1);
    assert.equal(t.ui.activeId, "c.md");
    assert.equal(t.ui.notes.find((n) => n.id === "a.md").body, "alpha", "nothing else in the list changed");
    assert.equal(t.doc.activeElement, t.body);
    assert.equal(t.body.selectionStart, "from History".length);
});

test("an unknown pending id says so and changes nothing", async () => {
    const t = await editor({ take_pending_note: { note: "existing", id: "gone.md" } });
    assert.equal(t.doc.getElementById("zelmpad-status").textContent, "That note is no longer in your list.");
    assert.equal(t.ui.activeId, "a.md");
});

test("the window tells the core when it starts and stops holding unsaved text", async () => {
    const gate = deferred();
    const t = await editor({ save_note: (args) => gate.promise.then(() => ({ note: args.note, warning: null })) });
    const reports = () => t.named("set_notes_unsaved").map((c) => c.args.unsaved);
    assert.deepEqual(reports(), [false], "a page that loads reports false");
    t.body.focus();
    t.type(t.body, "x");
    t.type(t.body, "xy");
    assert.deepEqual(reports(), [false, true]);
    t.clock.advance(500);
    await settle();
    assert.deepEqual(reports(), [false, true], "still unsaved while the save runs");
    gate.resolve();
    await settle();
    assert.deepEqual(reports(), [false, true, false]);
});

test("a refused save keeps the text and says why; a failed read keeps every note", async () => {
    const lines = await recordConsole(async () => {
        const t = await editor({ save_note: () => Promise.reject("That title has a character a file name can't hold.") });
        t.body.focus();
        t.type(t.body, "kept");
        t.body.blur();
        await settle();
        assert.equal(t.doc.getElementById("zelmpad-status").textContent, "Couldn't save — That title has a character a file name can't hold.");
        assert.equal(t.ui.isDirty("a.md"), true);
        t.setListing({ notes: [], status: "read_failed" });
        await t.ui.reload();
        assert.equal(t.ui.notes.length, 2);
        assert.match(t.doc.querySelector(".zelmpad-list-notice").textContent, /^ZelmApp couldn't read your notes folder/);
    });
    assert.ok(lines.includes("[zelmpad-ui] save_note was refused"));
});

test("a not-yet-loaded listing shows Loading notes… and disables + New note", async () => {
    const t = await editor({}, { notes: [], status: "not_yet_loaded" });
    assert.equal(t.doc.querySelector(".zelmpad-list-empty").textContent, "Loading notes…");
    assert.equal(t.doc.getElementById("zelmpad-empty-title").textContent, "Loading notes…");
    assert.equal(t.doc.getElementById("zelmpad-new").disabled, true);
    t.setListing({ notes: [note("a.md", "A", "alpha")] });
    t.bridge.emit("zelmapp://vault-loaded", null);
    await settle();
    assert.equal(t.ui.activeId, "a.md");
    assert.equal(t.doc.getElementById("zelmpad-new").disabled, false);
});

test("the find chord: nothing from the body, the search box from elsewhere", async () => {
    const t = await editor();
    t.doc.documentElement.setAttribute("data-note-rail", "collapsed");
    const chord = () => t.doc.activeElement.dispatchEvent(new t.window.KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true, cancelable: true }));
    t.body.focus();
    chord();
    assert.equal(t.doc.activeElement, t.body);
    t.body.blur();
    t.doc.querySelector(".zelmpad-item").focus();
    chord();
    assert.equal(t.doc.activeElement.id, "zelmpad-search");
    assert.equal(t.doc.documentElement.hasAttribute("data-note-rail"), false);
});

test("a note deleted elsewhere leaves the pane with a line saying so", async () => {
    const t = await editor();
    t.bridge.emit("zelmapp://note-deleted", { id: "a.md" });
    await settle();
    assert.equal(t.ui.activeId, "b.md");
    assert.equal(t.doc.getElementById("zelmpad-status").textContent, "That note was deleted.");
    t.bridge.emit("zelmapp://note-deleted", { id: "" });
    t.bridge.emit("zelmapp://note-deleted", { id: "unknown.md" });
    await settle();
    assert.deepEqual(t.ui.notes.map((n) => n.id), ["b.md"]);
});
