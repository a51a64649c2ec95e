// The length limits of the Dictionary, Snippets and Cleanup fields in jsdom:
// each field carries its limit, says so once its text is at it, and keeps a
// longer text stored before the limits whole and sends it back unchanged.
import assert from "node:assert/strict";
import { test } from "node:test";

import { onRuleFromHistory } from "../../../../ui/dist/windows/main-transforms.js";
import { settle } from "../../helpers.mjs";
import { change, open, settings, type } from "./transforms-fixture.mjs";

const last = (p, cmd) => p.calls.filter((c) => c.cmd === cmd).at(-1)?.args;

// The fields that hold a maxlength: where each is, how a stored list holds a text in it, and what is sent.
const FIELDS = [
    {
        what: "“Heard as”", limit: 200, cmd: "set_dictionary",
        stored: (t) => settings({ dictionary: [{ from: t, to: "X" }] }),
        field: (p) => p.doc.querySelector(".dict-row .dict-from"),
        other: (p) => p.doc.querySelector(".dict-row .dict-to"),
        sent: (t, other) => ({ rules: [{ from: t, to: other }] }),
    },
    {
        what: "“Write as”", limit: 200, cmd: "set_dictionary",
        stored: (t) => settings({ dictionary: [{ from: "x", to: t }] }),
        field: (p) => p.doc.querySelector(".dict-row .dict-to"),
        other: (p) => p.doc.querySelector(".dict-row .dict-from"),
        sent: (t, other) => ({ rules: [{ from: other, to: t }] }),
    },
    {
        what: "“When I say”", limit: 200, cmd: "set_snippets",
        stored: (t) => settings({ snippets: [{ trigger: t, expansion: "X" }] }),
        field: (p) => openCard(p).querySelector(".snippet-trigger"),
        other: (p) => openCard(p).querySelector(".snippet-expansion"),
        sent: (t, other) => ({ snippets: [{ trigger: t, expansion: other }] }),
    },
    {
        what: "“Type this”", limit: 8000, cmd: "set_snippets",
        stored: (t) => settings({ snippets: [{ trigger: "sig", expansion: t }] }),
        field: (p) => openCard(p).querySelector(".snippet-expansion"),
        other: (p) => openCard(p).querySelector(".snippet-trigger"),
        sent: (t, other) => ({ snippets: [{ trigger: other, expansion: t }] }),
    },
];

function openCard(p) {
    const card = p.doc.querySelector(".snippet-card");
    if (card.dataset.expanded !== "true") card.querySelector(".snippet-summary").click();
    return card;
}

/** What the shown limit line says, or null when none shows. */
const note = (field) => {
    const shown = [...field.ownerDocument.querySelectorAll(".length-limit")].filter((line) => !line.hidden);
    assert.ok(shown.length <= 1, "one line at a time");
    return shown[0]?.textContent ?? null;
};

for (const f of FIELDS) {
    test(`${f.what}: at ${f.limit} characters the field says so; a longer stored text is kept whole and sent back`, async () => {
        const p = await open({ get_settings: f.stored("short") });
        const field = f.field(p);
        assert.equal(field.getAttribute("maxlength"), String(f.limit));
        field.focus();
        type(p.win, field, "a".repeat(f.limit - 1));
        assert.equal(note(field), null, "one short of the limit, nothing said");
        type(p.win, field, "a".repeat(f.limit));
        assert.equal(note(field), `${f.what} holds up to ${f.limit.toLocaleString("en-US")} characters.`);
        type(p.win, field, "a".repeat(f.limit - 1));
        assert.equal(note(field), null, "gone once the text is shorter");

        // Over the limit, from a file written before it: drawn whole, said, and sent unchanged when the other field changes.
        const long = "é".repeat(f.limit + 50);
        const q = await open({ get_settings: f.stored(long) });
        const kept = f.field(q);
        assert.equal(kept.value, long);
        kept.focus();
        assert.equal(note(kept), `${f.what} holds up to ${f.limit.toLocaleString("en-US")} characters.`);
        const other = f.other(q);
        other.focus();
        change(q.win, other, "Y");
        await settle();
        assert.deepEqual(last(q, f.cmd), f.sent(long, "Y"));
    });
}

// The chip lists cut a word at its limit as it is typed, counting code points.
const CHIPS = [
    { what: "A word", input: "vocab-input", limit: 64 },
    { what: "A filler word", input: "filler-input", limit: 64 },
    { what: "A correction phrase", input: "backtrack-input", limit: 64 },
];

for (const c of CHIPS) {
    test(`${c.what}: cut at ${c.limit} characters as it is typed, and said`, async () => {
        const p = await open({ get_settings: settings({ filler_words: ["um"], backtrack_triggers: ["no wait"] }) });
        const input = p.$(c.input);
        type(p.win, input, "😀".repeat(c.limit - 1));
        assert.equal(note(input), null);
        type(p.win, input, "😀".repeat(c.limit + 6));
        assert.equal([...input.value].length, c.limit);
        assert.equal(note(input), `${c.what} holds up to ${c.limit} characters.`);
        input.dispatchEvent(new p.win.Event("blur"));
        assert.equal(note(input), null, "gone when the field is left");
    });
}

test("Make a rule from a History row longer than the field: the heard-as starts cut to 200 characters", async () => {
    const p = await open({ get_settings: settings() });
    const heard = "word ".repeat(100).trim();
    assert.equal(onRuleFromHistory({ heard }), true);
    const row = p.doc.querySelector(".dict-row");
    assert.equal(row.querySelector(".dict-from").value, heard.slice(0, 200));
    change(p.win, row.querySelector(".dict-to"), "W");
    await settle();
    assert.deepEqual(last(p, "set_dictionary"), { rules: [{ from: heard.slice(0, 200).trim(), to: "W" }] });
});
