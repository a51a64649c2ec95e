import assert from "node:assert/strict";
import { test } from "node:test";

import { aboutMark, describe, homeUpdateLine, initUpdaterUI, NO_BUILD_FOR_THIS_SYSTEM } from "../../../../ui/dist/features/settings/updates.js";
import { fakeBridge, mainWindowDom, recordConsole, settle } from "../../helpers.mjs";

const cand = (over = {}) => ({ id: 4, version: "1.0.2", notes: "  Faster start.  ", release_page: "https://zelmapp.qerv.in/download", ...over });
const view = (state, fields = {}, offered = null, revision = 1) => ({ state, ...fields, offered, revision });

test("describe per state", () => {
    const rows = [
        [view("idle", { kept_version: null }), "Check for a newer version of ZelmApp.", ["canCheck"]],
        [view("idle", { kept_version: "1.0.2" }), "ZelmApp 1.0.2 was downloaded earlier. Check for updates to install it.", ["canCheck"]],
        [view("checking", { operation_id: 1 }), "Checking…", []],
        [view("current", { checked_at: "14:02" }), "You're up to date.", ["canCheck"]],
        [view("no_build_for_this_system", { checked_at: "14:02" }), NO_BUILD_FOR_THIS_SYSTEM, ["canCheck"]],
        [view("available", { candidate: cand(), kept_copy_failed: false }, "1.0.2"), "ZelmApp 1.0.2 is available.", ["canCheck", "canDownload"]],
        [view("available", { candidate: cand(), kept_copy_failed: true }, "1.0.2"),
            "ZelmApp 1.0.2 is available. The copy downloaded earlier didn't pass its check, so it was removed — download it again to install.", ["canCheck", "canDownload"]],
        [view("downloading", { candidate: cand(), operation_id: 2, downloaded_bytes: 0, total_bytes: null }, "1.0.2"), "Downloading ZelmApp 1.0.2…", []],
        [view("verifying", { candidate: cand(), operation_id: 2 }, "1.0.2"), "Verifying update…", []],
        [view("ready", { candidate: cand(), history_in_memory: 0, restored: false }, "1.0.2"),
            "ZelmApp 1.0.2 is downloaded and ready to install. It stays downloaded if you close ZelmApp.", ["canInstall", "canLater"]],
        [view("ready", { candidate: cand(), history_in_memory: 0, restored: true }, "1.0.2"), "Downloaded earlier — ZelmApp 1.0.2 is ready to install.", ["canInstall", "canLater"]],
        [view("preparing_install", { candidate: cand(), operation_id: 3 }, "1.0.2"), "Preparing to install…", []],
        [view("installing", { candidate: cand(), operation_id: 3 }, "1.0.2"), "Installing the update. ZelmApp will close and open again in a few seconds.", []],
        [view("failed", { code: "busy_zelm_pad", message: "Close it.", retry: "install", candidate: cand() }), "Close it.", ["canCheck", "canInstall"]],
        [view("failed", { code: "unconfigured", message: "No key.", retry: "manual", candidate: cand() }), "No key.", ["canCheck"]],
        [view("failed", { code: "network", message: "Offline.", retry: "check", candidate: null }), "Offline.", ["canCheck"]],
    ];
    for (const [v, result, buttons] of rows) {
        const d = describe(v);
        assert.equal(d.result, result, v.state);
        for (const b of ["canCheck", "canDownload", "canInstall", "canLater"]) assert.equal(d[b], buttons.includes(b), `${v.state} ${b}`);
    }
    const busy = describe(rows[13][0]);
    assert.equal(busy.tone, null);
    assert.equal(busy.manual, "https://zelmapp.qerv.in/download");
    assert.equal(describe(rows[14][0]).manual, "https://zelmapp.qerv.in/download");
    assert.equal(describe(rows[15][0]).manual, null);
    assert.equal(describe(rows[15][0]).tone, "failed");
    assert.equal(describe(rows[9][0]).tone, "ready");
    assert.equal(describe(rows[5][0]).notes, "Faster start.");
});

test("progress and the exit-loss disclosure", () => {
    const dl = (downloaded, total) => describe(view("downloading", { candidate: cand(), operation_id: 1, downloaded_bytes: downloaded, total_bytes: total }, "1.0.2"));
    assert.deepEqual(dl(50 * 1048576, 200 * 1048576).progress, { percent: 25, text: "50.0 MB of 200.0 MB" });
    assert.deepEqual(dl(3 * 1048576, null).progress, { text: "3.0 MB so far" });
    const ready = (n) => describe(view("ready", { candidate: cand(), history_in_memory: n, restored: false }, "1.0.2")).exitLoss;
    assert.ok(ready(1).startsWith("1 transcript is kept only in memory"));
    assert.ok(ready(3).startsWith("3 transcripts are kept only in memory"));
    assert.equal(ready(0), null);
});

test("aboutMark and homeUpdateLine follow offered", () => {
    assert.equal(aboutMark(view("current", { checked_at: "1" })), null);
    assert.deepEqual(aboutMark(view("available", { candidate: cand() }, "1.0.2")), {
        tooltip: "ZelmApp 1.0.2 is available",
        label: "About — ZelmApp 1.0.2 is available",
    });
    assert.equal(homeUpdateLine(view("ready", { candidate: cand() }, "1.0.2")), "ZelmApp 1.0.2 is downloaded and verified");
    assert.equal(homeUpdateLine(view("downloading", { candidate: cand() }, "1.0.2")), "ZelmApp 1.0.2 is available");
    assert.equal(homeUpdateLine(view("failed", { candidate: cand() }, null)), null);
});

function page(answers = {}) {
    const dom = mainWindowDom();
    const fake = fakeBridge({ get_settings: { update_auto_check: true }, get_update_state: view("idle", { kept_version: null }, null, 0), ...answers });
    const painter = initUpdaterUI(dom.window.document, fake.bridge);
    return { dom, doc: dom.window.document, painter, ...fake };
}

test("render and paint order: an older revision paints nothing", async () => {
    const { doc, bridge } = page();
    await settle();
    const ready = view("ready", { candidate: cand(), history_in_memory: 0, restored: false }, "1.0.2", 4);
    bridge.emit("zelmapp://update-state-changed", ready);
    bridge.emit("zelmapp://update-state-changed", view("available", { candidate: cand(), kept_copy_failed: false }, "1.0.2", 3));
    assert.equal(doc.getElementById("home-update-line-text").textContent, "ZelmApp 1.0.2 is downloaded and verified");
    assert.equal(doc.getElementById("update-install").hidden, false);
    assert.ok(doc.getElementById("update-result").classList.contains("is-ready"));
    bridge.emit("zelmapp://update-state-changed", view("current", { checked_at: "14:02" }, null, 5));
    const result = doc.getElementById("update-result");
    assert.ok(!result.classList.contains("is-ready") && !result.classList.contains("is-failed"));
    const link = doc.querySelector('.sidebar-link[data-target-tab="about"]');
    assert.equal(link.querySelectorAll(".nav-update-mark").length, 0);
    assert.equal(link.getAttribute("aria-label"), null);
    assert.equal(doc.getElementById("home-update-line").hidden, true);
});

test("in-flight states hide the actions row; progress ticks keep the dot", async () => {
    const { doc, bridge } = page();
    await settle();
    const tick = (n, rev) => view("downloading", { candidate: cand(), operation_id: 2, downloaded_bytes: n, total_bytes: 1000 }, "1.0.2", rev);
    bridge.emit("zelmapp://update-state-changed", tick(100, 1));
    const dot = doc.querySelector(".nav-dot.nav-update-mark");
    assert.ok(dot);
    bridge.emit("zelmapp://update-state-changed", tick(500, 2));
    assert.equal(doc.querySelector(".nav-dot.nav-update-mark"), dot);
    assert.equal(doc.getElementById("update-actions").hidden, true);
    assert.equal(doc.getElementById("update-progress").getAttribute("aria-valuenow"), "50");
    assert.equal(doc.getElementById("update-progress-bar").style.width, "50%");
});

test("clicks drive the commands with the candidate; a refusal re-queries", async () => {
    const lines = await recordConsole(async () => {
        const { doc, bridge, calls } = page({
            download_update: () => {
                throw { code: "stale_candidate", message: "x" };
            },
        });
        await settle();
        bridge.emit("zelmapp://update-state-changed", view("available", { candidate: cand(), kept_copy_failed: false }, "1.0.2", 2));
        doc.getElementById("update-download").click();
        await settle();
        assert.deepEqual(calls.find((c) => c.cmd === "download_update").args, { candidateId: 4 });
        assert.equal(calls.filter((c) => c.cmd === "get_update_state").length, 2);
    });
    assert.deepEqual(lines, ["[updater-ui] download_update refused: stale_candidate"]);
});

test("the toggle is seeded, saved, and put back when the save fails", async () => {
    const lines = await recordConsole(async () => {
        const { doc, calls } = page({
            set_update_auto_check: () => {
                throw new TypeError("/home/secret/path");
            },
        });
        await settle();
        const box = doc.getElementById("update-auto");
        assert.equal(box.checked, true);
        box.checked = false;
        box.dispatchEvent(new doc.defaultView.Event("change"));
        await settle();
        assert.deepEqual(calls.find((c) => c.cmd === "set_update_auto_check").args, { enabled: false });
        assert.equal(box.checked, true);
    });
    assert.deepEqual(lines, ["[updater-ui] set_update_auto_check failed: TypeError"]);
});

test("without the sidebar link and the Home line the card still works", async () => {
    const dom = mainWindowDom();
    const doc = dom.window.document;
    doc.querySelector('.sidebar-link[data-target-tab="about"]').remove();
    doc.getElementById("home-update-line").remove();
    const { bridge } = fakeBridge({
        get_settings: { update_auto_check: false },
        get_update_state: view("available", { candidate: cand({ version: "1.0.1" }), kept_copy_failed: false }, "1.0.1", 1),
    });
    initUpdaterUI(doc, bridge);
    await settle();
    assert.equal(doc.getElementById("update-result").textContent, "ZelmApp 1.0.1 is available.");
    assert.equal(doc.getElementById("update-auto").checked, false);
});

test("a failing get_settings logs only the classification", async () => {
    const lines = await recordConsole(async () => {
        page({
            get_settings: () => {
                throw new RangeError("C:\\Users\\me");
            },
        });
        await settle();
    });
    assert.deepEqual(lines, ["[updater-ui] get_settings failed: RangeError"]);
});
