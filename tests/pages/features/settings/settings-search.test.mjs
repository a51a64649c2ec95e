import assert from "node:assert/strict";
import { test } from "node:test";

import { initNavigation } from "../../../../ui/dist/features/shell/navigation.js";
import { LANDED_MS, SYNONYMS, buildIndex, search } from "../../../../ui/dist/features/settings/search.js";
import { findMatches, noMatchSentence } from "../../../../ui/dist/base/search.js";
import { mainWindowDom, settle } from "../../helpers.mjs";
import { FRESH, openSettings } from "./settings-fixture.mjs";

// Rows of the History settings, which are not built yet.
const UNBUILT_PAGE_KEYS = ["save-recordings"];

async function openSearch(answers) {
    const s = await openSettings(answers);
    initNavigation(s.doc, s.win, null);
    const type = (text) => {
        const input = s.$("settings-search-input");
        input.value = text;
        input.dispatchEvent(new s.win.Event("input", { bubbles: true }));
    };
    const key = (target, init) => target.dispatchEvent(new s.win.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
    const labels = () => [...s.$("settings-search-results").children].map((li) => li.querySelector(".settings-search-label").textContent);
    return { ...s, type, key, labels, search: s.parts.search };
}

test("every synonym key names a row that is offered", () => {
    const { document: doc } = mainWindowDom().window;
    doc.getElementById("language-card").hidden = false; // shown once a model status arrives
    const keys = new Set(buildIndex(doc).map((e) => e.key));
    for (const key of Object.keys(SYNONYMS)) {
        if (UNBUILT_PAGE_KEYS.includes(key)) {
            assert.equal(keys.has(key), false, `${key} is listed as unbuilt but is in the markup: take it off the list`);
            continue;
        }
        assert.ok(keys.has(key), `no row for the synonym key ${key}`);
    }
});

test("folding: case and accents do not matter, ranges are of the text as shown", () => {
    assert.deepEqual(findMatches("French — Français", "francais"), [[9, 17]]);
    assert.deepEqual(findMatches("Crème brûlée", "BRULEE"), [[6, 12]]);
    assert.deepEqual(findMatches("ΟΔΟΣ", "οδος"), [[0, 4]]);
    assert.deepEqual(findMatches("anything", "   "), []);
    assert.equal(noMatchSentence("x".repeat(70)), "No settings match “" + "x".repeat(60) + "…”.");
});

test("“always show” finds the dictation bar switch first by its label, and Enter lands on its switch", async () => {
    const s = await openSearch();
    s.key(s.doc.body, { key: "k", ctrlKey: true });
    assert.equal(s.search.isOpen(), true);
    assert.equal(s.doc.activeElement, s.$("settings-search-input"));
    s.type("always show");
    const first = s.$("settings-search-results").firstElementChild;
    assert.equal(first.querySelector(".settings-search-label").textContent, "Always show the dictation bar");
    assert.equal(first.querySelector(".settings-search-label mark").textContent, "Always show");
    assert.equal(first.querySelector(".settings-search-path").textContent, "Settings › Dictation bar");
    assert.equal(first.getAttribute("aria-selected"), "true");
    assert.equal(s.$("settings-search-input").getAttribute("aria-activedescendant"), "settings-search-opt-0");
    s.key(s.$("settings-search-input"), { key: "Enter" });
    assert.equal(s.search.isOpen(), false);
    assert.ok(s.$("general-page").classList.contains("active"));
    assert.equal(s.doc.activeElement, s.$("pill-pinned"));
    const row = s.$("pill-pinned").closest(".row");
    assert.ok(row.classList.contains("settings-search-landed"));
    s.clock.advance(LANDED_MS);
    assert.equal(row.classList.contains("settings-search-landed"), false);
});

test("ranks: “pin” by a whole synonym, “top” by a word of one ahead of “stop”, “MICROPHONE” in capitals", async () => {
    const s = await openSearch();
    const entries = buildIndex(s.doc);
    const pin = search(entries, "pin");
    assert.equal(pin[0].entry.key, "pill-pinned");
    assert.deepEqual([pin[0].score, pin[0].match], [2, { kind: "synonym", word: "pin" }]);

    const top = search(entries, "top");
    assert.equal(top[0].entry.key, "pill-pinned");
    assert.equal(top[0].score, 3);
    const stop = top.find((r) => r.entry.key === "continuous-listening");
    assert.ok(stop.score > 3, "“top” inside “stop” ranks lower");

    const mic = search(entries, "MICROPHONE");
    assert.equal(mic[0].entry.key, "mic-device");
    assert.equal(mic[0].entry.card, "Microphone");
});

test("a hidden card is not offered until it is shown; a disabled slider is, and landing focuses its row", async () => {
    const s = await openSearch({ get_model_status: null });
    assert.equal(s.$("language-card").hidden, true);
    s.search.open();
    s.type("dictation language");
    assert.ok(!s.labels().includes("Dictation language"));
    s.search.close(true);
    s.$("language-card").hidden = false;
    s.search.open();
    s.type("dictation language");
    assert.equal(s.labels()[0], "Dictation language");
    s.search.close(true);

    s.search.open();
    s.type("silence cutoff");
    assert.equal(s.labels()[0], "Silence cutoff");
    s.key(s.$("settings-search-input"), { key: "Enter" });
    const row = s.$("silence-ms").closest(".row");
    assert.equal(s.$("silence-ms").disabled, true);
    assert.equal(s.doc.activeElement, row);
    assert.equal(row.getAttribute("tabindex"), "-1");
    s.clock.advance(LANDED_MS);
    assert.equal(row.hasAttribute("tabindex"), false);
});

test("a radio group lands on the radio selected now, not the markup's default", async () => {
    const s = await openSearch({ get_settings: { ...FRESH, pill_slot: null } });
    s.search.open();
    s.type("extra button");
    assert.equal(s.labels()[0], "Extra button on the bar");
    s.key(s.$("settings-search-input"), { key: "Enter" });
    assert.equal(s.doc.activeElement.value, "");
    assert.equal(s.doc.activeElement.name, "pill-slot");
});

test("an index kept from one opening to the next follows a radio checked by script and a label rewritten", async () => {
    const s = await openSearch({ get_settings: { ...FRESH, pill_slot: null } });
    // Each case: an opening that reads the index, a change, and a landing at the next opening.
    const cases = [
        // Checking a radio from a script leaves the markup as it was.
        [() => (s.doc.querySelector('input[name="pill-slot"][value="open-zelmpad"]').checked = true), "extra button", "Extra button on the bar", () => s.doc.activeElement.value, "open-zelmpad"],
        [() => (s.$("pill-pinned").closest(".row").querySelector("span").textContent = "Keep the bar up"), "keep the bar", "Keep the bar up", () => s.doc.activeElement.id, "pill-pinned"],
        [() => (s.$("language-card").hidden = false), "dictation language", "Dictation language", () => s.doc.activeElement.id, "dictation-language"],
    ];
    for (const [change, query, label, landed, expected] of cases) {
        s.search.open();
        s.key(s.$("settings-search-input"), { key: "Escape" });
        change();
        s.search.open();
        s.type(query);
        assert.equal(s.labels()[0], label);
        s.key(s.$("settings-search-input"), { key: "Enter" });
        assert.equal(landed(), expected);
        s.clock.advance(LANDED_MS);
    }
});

test("“/” is a character in a text field and opens the palette from a switch", async () => {
    const s = await openSearch();
    const field = s.$("dictation-mode"); // a select takes typing too
    field.focus();
    s.key(field, { key: "/" });
    assert.equal(s.search.isOpen(), false);
    const toggle = s.$("trailing-space");
    toggle.focus();
    s.key(toggle, { key: "/" });
    assert.equal(s.search.isOpen(), true);
    s.key(s.$("settings-search-input"), { key: "Escape" });
    assert.equal(s.search.isOpen(), false);
    assert.equal(s.doc.activeElement, toggle, "Escape returns focus");
});

test("a key the recorder took never opens the palette, nor does one while another modal shows", async () => {
    const s = await openSearch();
    s.$("shortcut-btn").click();
    s.key(s.doc.body, { key: "k", code: "KeyK", ctrlKey: true });
    await settle();
    assert.equal(s.search.isOpen(), false);
    s.key(s.doc, { key: "Escape", code: "Escape" });
    s.$("onboarding").hidden = false;
    s.key(s.doc.body, { key: "k", ctrlKey: true });
    assert.equal(s.search.isOpen(), false);
});

test("spaces only: no results, no count, no empty-state line; a miss says so", async () => {
    const s = await openSearch();
    s.search.open();
    s.type("   ");
    assert.deepEqual(s.labels(), []);
    assert.equal(s.$("settings-search-count").textContent, "");
    assert.equal(s.$("settings-search-none").hidden, true);
    s.type("zzzqqq");
    assert.equal(s.$("settings-search-none").hidden, false);
    assert.equal(s.$("settings-search-none").textContent, "No settings match “zzzqqq”.");
    s.type("hotkey");
    assert.equal(s.$("settings-search-count").textContent, "2 settings");
});

test("arrows wrap at both ends", async () => {
    const s = await openSearch();
    s.search.open();
    s.type("hotkey");
    const input = s.$("settings-search-input");
    s.key(input, { key: "ArrowUp" });
    assert.equal(input.getAttribute("aria-activedescendant"), "settings-search-opt-1");
    s.key(input, { key: "ArrowDown" });
    assert.equal(input.getAttribute("aria-activedescendant"), "settings-search-opt-0");
});
