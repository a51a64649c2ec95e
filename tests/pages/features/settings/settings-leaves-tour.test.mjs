import assert from "node:assert/strict";
import { test } from "node:test";

import { folderFailure } from "../../../../ui/dist/features/settings/about.js";
import { coalesced } from "../../../../ui/dist/base/coalesce.js";
import { ARRIVAL_LIMIT_MS, LOOKS_GOOD, MIC_LIST_TIMEOUT_MS, NO_PERMISSION, barHeight } from "../../../../ui/dist/features/settings/tour.js";
import { keepAllWords } from "../../../../ui/dist/features/settings/tour-keeps.js";
import { modelDownloadsStatus, updateCheckStatus, updateDownloadStatus } from "../../../../ui/dist/features/settings/what-leaves.js";
import { recordConsole, settle } from "../../helpers.mjs";
import { FRESH, openSettings, refuse, typeIntoSandbox } from "./settings-fixture.mjs";

const yes = (value) => ({ ok: true, value });
const no = { ok: false };

// ---------------------------------------------------------------------------
// Data & storage

test("leftovers: a reply older than the one shown is dropped; null hides the notice", async () => {
    const s = await openSettings({ get_disk_leftovers: { generation: 0, warning: null } });
    const notice = s.$("leftovers-notice");
    assert.equal(notice.hidden, true);
    s.parts.about.showLeftovers({ generation: 5, warning: "a staged note" });
    assert.equal(notice.hidden, false);
    assert.equal(s.$("leftovers-text").textContent, "Some files still hold your text and ZelmApp could not remove them: a staged note");
    s.parts.about.showLeftovers({ generation: 3, warning: null });
    assert.equal(notice.hidden, false, "generation 3 arrived late");
    s.parts.about.showLeftovers({ generation: 6, warning: null });
    assert.equal(notice.hidden, true);
});

test("leftovers: the listener is in place before the first question, and every event asks again", async () => {
    const s = await openSettings({ get_disk_leftovers: { generation: 1, warning: "x" } });
    assert.equal(s.bridge.listeners("zelmapp://staging-leftovers"), 1);
    const asked = s.count("get_disk_leftovers");
    s.bridge.emit("zelmapp://staging-leftovers", null);
    await settle();
    assert.equal(s.count("get_disk_leftovers"), asked + 1);
});

test("a folder that cannot be opened: with its location known, a Copy location action", async () => {
    const s = await openSettings({
        open_data_dir: refuse(),
        get_data_dir: { data_dir: "/home/u/.local/share/in.qerv.zelmapp", notes_dir: "/home/u/notes", history_file: "h", models_dir: "/m" },
    });
    assert.equal(s.$("data-dir-path").textContent, "/home/u/.local/share/in.qerv.zelmapp");
    const lines = await recordConsole(async () => {
        s.$("open-data-dir").click();
        await settle();
    });
    assert.deepEqual(lines, ["[main] opening a folder was refused"]);
    const status = s.$("open-data-dir-status");
    assert.match(status.textContent, /^Couldn’t open the data folder\. You can copy its location and paste it into your file manager\./);
    status.querySelector("button").click();
    await settle();
    assert.deepEqual(s.calls.find((c) => c.cmd === "copy_to_clipboard").args, { text: "/home/u/.local/share/in.qerv.zelmapp" });
    assert.match(status.textContent, /Copied$/);
    assert.equal(folderFailure("notes_dir", false), "Couldn’t open the notes folder. It may have been moved, or its drive may be offline.");
});

test("the models folder shows models_dir on Linux", async () => {
    const s = await openSettings({ get_data_dir: { data_dir: "/d", notes_dir: "/n", history_file: "/d/h", models_dir: "/d/models" } });
    // jsdom's platform string is empty: the Windows words
    assert.equal(s.$("model-folder-path").textContent, "%LOCALAPPDATA%\\in.qerv.zelmapp\\models");
    const { modelFolderText } = await import("../../../../ui/dist/features/settings/model-card.js");
    assert.equal(modelFolderText("Linux x86_64", "/d/models"), "/d/models");
    assert.equal(modelFolderText("MacIntel", "/d/models"), "~/Library/Application Support/in.qerv.zelmapp/models");
});

test("About: version, build, channel; notices asked on first opening, and again after a refusal", async () => {
    let noticesRefused = true;
    const s = await openSettings({
        get_app_version: "1.0.3",
        get_build_id: "build abc1234",
        get_update_channel: "beta",
        get_open_source_notices: () => {
            if (noticesRefused) throw "no";
            return [{ name: "whisper.cpp", by: "The ggml authors", licences: ["MIT"] }, { name: "Fonts", by: "", licences: ["OFL 1.1"] }];
        },
    });
    assert.equal(s.$("about-version").textContent, "v1.0.3");
    assert.equal(s.$("about-build").textContent, "build abc1234");
    assert.equal(s.$("about-channel").hidden, false);
    const details = s.$("about-notices");
    await recordConsole(async () => {
        details.open = true;
        details.dispatchEvent(new s.win.Event("toggle"));
        await settle();
    });
    assert.equal(s.$("about-notices-status").textContent, "The list could not be read. The full license texts are still in the folder.");
    noticesRefused = false;
    details.open = false;
    details.open = true;
    details.dispatchEvent(new s.win.Event("toggle"));
    await settle();
    assert.deepEqual([...s.$("about-notices-list").children].map((li) => li.textContent), ["whisper.cpp The ggml authors MIT", "Fonts OFL 1.1"]);
});

// ---------------------------------------------------------------------------
// What leaves this PC

test("What leaves: every query failing reads Couldn't check everywhere", async () => {
    const s = await openSettings({
        get_network_hosts: refuse(),
        list_model_catalog: refuse(),
        get_preview_model_state: refuse(),
        model_download_in_progress: refuse(),
        get_update_state: refuse(),
        get_settings: refuse(),
    });
    await s.parts.leaves.request();
    for (const card of ["model-download", "update-check", "update-download"]) {
        assert.equal(s.$(`leaves-${card}-chip`).textContent, "Couldn't check", card);
        assert.equal(s.$(`leaves-${card}-chip`).getAttribute("data-tone"), "unknown");
    }
    assert.equal(s.$("leaves-update-check-line").textContent, "Couldn't check when it last ran");
    for (const host of s.doc.querySelectorAll("#what-leaves-page [data-host]")) assert.equal(host.textContent, "Couldn't check");
});

test("What leaves: statuses from the core's answers", () => {
    assert.deepEqual(updateCheckStatus(yes({ update_auto_check: true }), no), { chip: "On at launch", tone: "on", line: "Couldn't check when it last ran" });
    const available = yes({ state: "available", candidate: { version: "1.1.0" }, kept_copy_failed: false });
    assert.deepEqual(updateDownloadStatus(available), { chip: "Nothing downloaded", tone: "off", line: "Version 1.1.0 is available" });
    assert.deepEqual(updateCheckStatus(yes({ update_auto_check: false }), available).line, "The last check found version 1.1.0");
    const catalog = yes([{ label: "Small", installed: true }]);
    const preview = yes({ offered: true, installed: false, downloading: false });
    assert.deepEqual(modelDownloadsStatus(catalog, preview, yes("ggml-medium.bin")), { chip: "Downloading", tone: "wait", line: "A speech model is downloading" });
    assert.deepEqual(modelDownloadsStatus(catalog, preview, yes(null)), { chip: "1 downloaded", tone: "good", line: "On this PC: Small" });
    assert.deepEqual(modelDownloadsStatus(yes([]), yes({ offered: false }), yes(null)), {
        chip: "Nothing to download",
        tone: "off",
        line: "This version offers no model to download.",
    });
    assert.deepEqual(modelDownloadsStatus(catalog, preview, no).chip, "Couldn't check");
    assert.deepEqual(updateDownloadStatus(yes({ state: "idle", kept_version: "1.0.9" })).chip, "Kept from earlier");
    assert.deepEqual(updateDownloadStatus(yes({ state: "weird" })).chip, "Couldn't check");
});

test("What leaves: a burst of progress events while showing makes one run and one queued", async () => {
    const s = await openSettings();
    let runs = 0;
    let release;
    const slow = coalesced(async () => {
        runs += 1;
        if (runs === 1) await new Promise((r) => (release = r));
    });
    s.parts.leaves.setActive(false);
    const first = slow();
    for (let i = 0; i < 20; i += 1) slow();
    release();
    await first;
    await settle();
    assert.equal(runs, 2);

    const asked = s.count("get_network_hosts");
    for (let i = 0; i < 10; i += 1) s.bridge.emit("zelmapp://model-download-progress", { id: "x", status: "downloading" });
    await settle();
    assert.equal(s.count("get_network_hosts"), asked, "a hidden page is not refreshed");
    s.parts.leaves.setActive(true);
    for (let i = 0; i < 10; i += 1) s.bridge.emit("zelmapp://model-download-progress", { id: "x", status: "downloading" });
    await settle(30);
    assert.equal(s.count("get_network_hosts"), asked + 2, "the showing refresh, then exactly one more");
});

// ---------------------------------------------------------------------------
// First-run tour

const UNSEEN = { ...FRESH, onboarding_seen: false };

test("the tour opens at once while the microphone list never answers, and offers a retry after 3 s", async () => {
    const s = await openSettings({ get_settings: UNSEEN, list_input_devices: () => new Promise(() => {}) });
    const tour = s.parts.tour;
    assert.equal(tour.isOpen(), true);
    assert.deepEqual(s.calls.filter((c) => c.cmd === "set_onboarding_seen").map((c) => c.args), [{ seen: true }]);
    assert.ok(s.doc.querySelector(".sidebar-layout").hasAttribute("inert"));
    tour.show(1);
    s.clock.advance(MIC_LIST_TIMEOUT_MS);
    await tour.listed();
    assert.deepEqual([...s.$("onboarding-mic").options].map((o) => o.textContent), ["System default microphone", "Retry microphone list"]);
    assert.equal(s.$("onboarding-mic-hint").textContent, "Couldn’t list microphones (timed out). Pick the system default or retry below.");
});

test("the meter: -1 is the permission sentence; 0.03 moves the bars without Looks good; 0.05 says it once", async () => {
    const s = await openSettings({ get_settings: UNSEEN });
    const tour = s.parts.tour;
    tour.show(1);
    assert.equal(s.count("start_mic_test"), 1);
    const hint = s.$("onboarding-mic-hint");
    const level = (v) => s.bridge.emit("zelmapp://mic-level", { level: v });
    level(-1);
    assert.equal(hint.textContent, NO_PERMISSION);
    assert.equal(s.$("onboarding-meter").children[11].style.transform, "", "the meter did not move");
    level(0.03);
    assert.notEqual(s.$("onboarding-meter").children[11].style.transform, "");
    assert.notEqual(hint.textContent, LOOKS_GOOD);
    level(0.05);
    assert.equal(hint.textContent, LOOKS_GOOD);
    assert.equal(s.$("onboarding-meter").children.length, 24);
    assert.equal(barHeight(0, 0), 0.06);
    assert.equal(barHeight(11.5, 1), 1);
});

test("leaving step 1, or the page becoming hidden on it, stops the microphone test", async () => {
    const s = await openSettings({ get_settings: UNSEEN });
    const tour = s.parts.tour;
    tour.show(1);
    tour.show(2);
    assert.equal(s.count("stop_mic_test"), 1);
    tour.show(1);
    Object.defineProperty(s.doc, "visibilityState", { value: "hidden", configurable: true });
    s.doc.dispatchEvent(new s.win.Event("visibilitychange"));
    assert.equal(s.count("stop_mic_test"), 2);
});

test("a keeps switch moved while the step's read is out is not overwritten by the late read", async () => {
    let answer;
    const s = await openSettings({
        get_settings: UNSEEN,
        set_save_recordings: null,
    });
    s.bridge.invoke = ((original) => (cmd, ...rest) => {
        if (cmd === "get_settings" && answer !== undefined) return answer;
        return original(cmd, ...rest);
    })(s.bridge.invoke.bind(s.bridge));
    let resolveRead;
    answer = new Promise((r) => (resolveRead = r));
    const tour = s.parts.tour;
    tour.show(2);
    const audio = s.$("onboarding-keep-audio");
    audio.checked = false;
    audio.dispatchEvent(new s.win.Event("change"));
    await tour.keeps.settled();
    resolveRead({ ...UNSEEN, save_recordings: true });
    await settle();
    assert.equal(audio.checked, false);
    assert.match(s.$("onboarding-keep-audio-words").textContent, /^Off\. No recording is kept/);
    assert.equal(keepAllWords(false, 200), "Off. History keeps your 200 most recent dictations, on this computer, and removes older ones. Turn on to keep them all. You can pick another number on the History page.");
    assert.equal(keepAllWords(false, 0).startsWith("Off. History keeps your most recent dictations,"), true);
});

test("a keeps write that reached the core tells the window; a refused one says so", async () => {
    const s = await openSettings({ get_settings: UNSEEN, set_history_unlimited: refuse() });
    let told = 0;
    s.win.addEventListener("zelmapp-keeps-changed", () => (told += 1));
    const tour = s.parts.tour;
    tour.show(2);
    await settle();
    s.$("onboarding-keep-audio").checked = false;
    s.$("onboarding-keep-audio").dispatchEvent(new s.win.Event("change"));
    s.$("onboarding-keep-all").checked = true;
    s.$("onboarding-keep-all").dispatchEvent(new s.win.Event("change"));
    await tour.keeps.settled();
    await settle();
    assert.equal(told, 1);
    assert.equal(s.$("onboarding-keep-all").checked, false, "painted from what is stored");
    assert.equal(s.$("onboarding-keeps-status").textContent, "That didn’t change. You can try again here or in Settings.");
});

test("Escape closes the tour, gives focus back and records it seen", async () => {
    const s = await openSettings({ get_settings: UNSEEN });
    const tour = s.parts.tour;
    tour.show(1);
    s.doc.dispatchEvent(new s.win.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await settle();
    assert.equal(tour.isOpen(), false);
    assert.equal(s.doc.querySelector(".sidebar-layout").hasAttribute("inert"), false);
    assert.equal(s.calls.filter((c) => c.cmd === "set_onboarding_seen").length, 2);
    assert.ok(s.count("stop_mic_test") >= 1);
});

test("a seen profile shows nothing; Replay opens it again without touching the flag", async () => {
    const s = await openSettings();
    assert.equal(s.parts.tour.isOpen(), false);
    s.$("replay-tour").click();
    await settle();
    assert.equal(s.parts.tour.isOpen(), true);
    assert.equal(s.count("set_onboarding_seen"), 0);
});

test("step 3: the success line and the pin row come once the heard words are in the box, not when they are heard", async () => {
    const s = await openSettings({ get_settings: { ...UNSEEN, pill_always_on: true } });
    const tour = s.parts.tour;
    tour.show(3);
    assert.deepEqual([...s.$("onboarding-chord").querySelectorAll(".keycap")].map((k) => k.textContent), ["Ctrl", "Shift", "U"]);
    s.bridge.emit("zelmapp://transcription", { text: "   " });
    assert.equal(s.$("onboarding-success").hidden, true);
    s.bridge.emit("zelmapp://transcription", { text: "hello there", session_id: 3 });
    await settle();
    assert.equal(s.$("onboarding-success").hidden, true, "heard, not yet in the box");
    assert.equal(s.$("onboarding-pill-row").hidden, true);
    typeIntoSandbox(s, "hello ");
    assert.equal(s.$("onboarding-success").hidden, true, "half of the words");
    typeIntoSandbox(s, "there ");
    s.bridge.emit("zelmapp://state", { state: "idle" });
    s.clock.advance(ARRIVAL_LIMIT_MS);
    await settle();
    assert.equal(s.$("onboarding-success").hidden, false);
    assert.equal(s.$("onboarding-try-hint").hidden, true);
    assert.equal(s.$("onboarding-pill-row").hidden, false);
    assert.equal(s.$("onboarding-pin").checked, true);
    assert.match(s.$("onboarding-tray-hint").textContent, /Choose “Open ZelmApp” from the tray icon’s menu/);
});
