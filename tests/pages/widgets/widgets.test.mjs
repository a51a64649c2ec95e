import assert from "node:assert/strict";
import { test } from "node:test";

import { CONFIRM_TIMEOUT_MS, ConfirmLatch } from "../../../ui/dist/base/confirm-latch.js";
import {
    COPY_FEEDBACK_MS,
    RecentCopy,
    announceCopy,
    createCopyFeedback,
    showCopyFeedback,
} from "../../../ui/dist/widgets/copy-feedback.js";
import { RESET_STATS_CONFIRM, requestInlineConfirm } from "../../../ui/dist/features/stats/inline-confirm.js";
import { groupedCount } from "../../../ui/dist/widgets/length-limit.js";
import { domOf, fakeClock } from "../helpers.mjs";

test("the latch: one press never confirms; A, B, A arms A again and deletes nothing", () => {
    const latch = new ConfirmLatch();
    assert.equal(latch.isArmed(""), false, "nothing armed, not even an empty key");
    assert.equal(latch.press("A").outcome, "armed");
    assert.equal(latch.press("B").outcome, "armed");
    assert.equal(latch.isArmed("A"), false);
    assert.equal(latch.press("A").outcome, "armed");
    assert.equal(latch.armedKey(), "A");
    assert.equal(latch.press("A").outcome, "confirmed");
    assert.equal(latch.armedKey(), null, "dropped at once");
    assert.equal(latch.press("A").outcome, "armed", "a third press arms again");
});

test("the latch: a stale timer cannot disarm a later arming", () => {
    const latch = new ConfirmLatch();
    const clock = fakeClock();
    const arm = (key) => {
        const press = latch.press(key);
        clock.setTimeout(() => latch.disarmIfStill(press.token), CONFIRM_TIMEOUT_MS);
        return press;
    };
    arm("A");
    clock.advance(1000);
    arm("B");
    clock.advance(CONFIRM_TIMEOUT_MS - 1000); // A's timer fires
    assert.equal(latch.isArmed("B"), true);
    assert.equal(latch.press("B").outcome, "confirmed");

    const press = latch.press("C");
    latch.disarm();
    assert.equal(latch.disarmIfStill(press.token), false);
    const quiet = latch.press("D");
    assert.equal(latch.disarmIfStill(quiet.token), true);
    assert.equal(latch.armedKey(), null);
});

function stripFixture() {
    const { window } = domOf(`<div id="mount"></div><button id="reset">Reset stats</button>`);
    const doc = window.document;
    const clock = fakeClock();
    const replaces = doc.getElementById("reset");
    const host = { document: doc, replaces, mount: doc.getElementById("mount"), returnFocus: replaces };
    let confirmed = 0;
    const open = (ask = RESET_STATS_CONFIRM) => requestInlineConfirm(host, ask, () => (confirmed += 1), clock);
    const count = () => doc.querySelector(".strip-count")?.textContent ?? null;
    return { window, doc, clock, host, open, count, confirmed: () => confirmed };
}

test("a strip takes the control's place, counts down from 8s and closes by itself", () => {
    const { doc, clock, host, open, count, confirmed } = stripFixture();
    assert.equal(open(), true);
    const strip = doc.getElementById("stat-reset-confirm");
    assert.equal(strip.getAttribute("role"), "alert");
    assert.deepEqual(
        [...strip.children].map((el) => el.className),
        ["q", "strip-count", "btn-danger", "btn-quiet"],
        "Keep comes last",
    );
    assert.equal(doc.getElementById("stat-reset-confirm-go").textContent, "Reset");
    assert.equal(strip.querySelector(".q").textContent, RESET_STATS_CONFIRM.question + RESET_STATS_CONFIRM.detail);
    assert.equal(host.replaces.hidden, true);
    assert.equal(doc.activeElement.id, "stat-reset-confirm-keep");

    const seen = [count()];
    for (let i = 0; i < 7; i += 1) {
        clock.advance(1000);
        seen.push(count());
    }
    assert.deepEqual(seen, ["8s", "7s", "6s", "5s", "4s", "3s", "2s", "1s"]);
    clock.advance(1000);
    assert.equal(host.mount.children.length, 0);
    assert.equal(host.replaces.hidden, false);
    assert.equal(doc.activeElement, host.replaces);
    assert.equal(confirmed(), 0);
    assert.equal(clock.pending(), 0, "the countdown stopped");
});

test("Keep and Escape close without acting; a button of a closed strip does nothing", () => {
    const { window, doc, host, open, confirmed } = stripFixture();
    open();
    doc.getElementById("stat-reset-confirm-keep").click();
    assert.equal(host.mount.children.length, 0);
    assert.equal(doc.activeElement, host.replaces);

    open();
    const go = doc.getElementById("stat-reset-confirm-go");
    const strip = doc.getElementById("stat-reset-confirm");
    strip.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    assert.equal(host.mount.children.length, 0);
    go.click();
    assert.equal(confirmed(), 0);
});

test("the action closes the strip once, then acts; a second request on an open mount is refused", () => {
    const { doc, host, open, confirmed } = stripFixture();
    assert.equal(open(), true);
    assert.equal(open(), false);
    assert.equal(host.mount.querySelectorAll(".clear-all-strip").length, 1, "no stacked strips");
    const go = doc.getElementById("stat-reset-confirm-go");
    go.click();
    go.click();
    assert.equal(confirmed(), 1);
    assert.equal(doc.activeElement, host.replaces, "the strip's focus goes back to the control it stood in for, not to the body");
    assert.equal(open(), true, "the mount is free again");
});

test("a neutral strip uses the strong button and the quiet frame", () => {
    const { doc, open } = stripFixture();
    open({ id: "neutral", question: "Save?", detail: "Nothing is lost.", action: "Save", tone: "neutral" });
    assert.equal(doc.getElementById("neutral").className, "clear-all-strip is-neutral");
    assert.equal(doc.getElementById("neutral-go").className, "btn-strong");
});

test("copy words: a second copy keeps its full 1.2 s, and a failure right after a success is not cut short", () => {
    const { window } = domOf(``);
    const clock = fakeClock();
    const word = createCopyFeedback(window.document);
    assert.equal(word.className, "copy-feedback");
    assert.equal(word.getAttribute("aria-hidden"), "true");
    assert.equal(word.textContent, "");

    showCopyFeedback(word, true, clock);
    assert.deepEqual([word.textContent, word.className], ["Copied ✓", "copy-feedback is-ok"]);
    clock.advance(500);
    showCopyFeedback(word, false, clock);
    assert.deepEqual([word.textContent, word.className], ["Couldn't copy", "copy-feedback is-bad"]);
    clock.advance(COPY_FEEDBACK_MS - 1);
    assert.equal(word.textContent, "Couldn't copy");
    clock.advance(1);
    assert.deepEqual([word.textContent, word.className], ["", "copy-feedback"]);
});

test("two identical copy results are both announced", async () => {
    const { window } = domOf(`<div id="copy-status" role="status"></div>`);
    const region = window.document.getElementById("copy-status");
    const written = [];
    new window.MutationObserver((records) => {
        for (const record of records) for (const node of record.addedNodes) written.push(node.textContent);
    }).observe(region, { childList: true });
    const turns = [];
    announceCopy(true, window.document, (run) => turns.push(run));
    turns.shift()();
    announceCopy(true, window.document, (run) => turns.push(run));
    assert.equal(region.textContent, "", "emptied first");
    turns.shift()();
    assert.equal(region.textContent, "Copied ✓");
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(written, ["Copied ✓", "Copied ✓"], "the second word is a change of its own");
    announceCopy(true, domOf(``).window.document, () => assert.fail("no region, nothing to do"));
});

test("a list rebuilt 100 ms after a copy shows the word and the wash again for what is left", () => {
    const { window } = domOf(``);
    const clock = fakeClock();
    const recent = new RecentCopy();
    recent.record("entry-1", true, 0);

    const rebuilt = createCopyFeedback(window.document);
    recent.replay(rebuilt, "entry-1", 100, clock);
    assert.equal(rebuilt.textContent, "Copied ✓");
    assert.equal(recent.flashLeft("entry-1", 100, 800), 700);
    clock.advance(1099);
    assert.equal(rebuilt.textContent, "Copied ✓");
    clock.advance(1);
    assert.equal(rebuilt.textContent, "");

    const other = createCopyFeedback(window.document);
    recent.replay(other, "entry-2", 100, clock);
    assert.equal(other.textContent, "");
    assert.equal(recent.flashLeft("entry-2", 100, 800), 0);
    assert.equal(recent.flashLeft("entry-1", 900, 800), 0);

    recent.record("entry-3", false, 0);
    assert.equal(recent.flashLeft("entry-3", 100, 800), 0, "no wash for a failed copy");
    const failed = createCopyFeedback(window.document);
    recent.replay(failed, "entry-3", 100, clock);
    assert.equal(failed.textContent, "Couldn't copy");

    const late = createCopyFeedback(window.document);
    recent.replay(late, "entry-3", 1200, clock);
    assert.equal(late.textContent, "", "the time is over");
    recent.replay(late, "entry-3", 100, clock);
    assert.equal(late.textContent, "", "and the record is forgotten");
});

test("a limit's count is grouped as English writes it, without the locale machinery", () => {
    for (const n of [0, 7, 64, 200, 999, 1000, 8000, 12345, 999999, 1000000, 1234567890, Number.MAX_SAFE_INTEGER, 2.5, -1200])
        assert.equal(groupedCount(n), n.toLocaleString("en-US"), String(n));
});
