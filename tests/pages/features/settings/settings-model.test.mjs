import assert from "node:assert/strict";
import { test } from "node:test";

import { gbWords, memoryWords, sizeText } from "../../../../ui/dist/features/settings/model-cost.js";
import { coalesced } from "../../../../ui/dist/base/coalesce.js";
import {
    emptyPickerState,
    machineWarning,
    modelDetail,
    optionText,
    ownFileFallback,
    pickerGroups,
} from "../../../../ui/dist/features/settings/model-picker.js";
import { builtInNote } from "../../../../ui/dist/features/settings/what-leaves.js";
import { modelLine } from "../../../../ui/dist/features/settings/tour.js";
import { refusalWords } from "../../../../ui/dist/features/settings/model-refusal.js";
import { boxView, onDownloadEvent, onRefusal, sizeLabel } from "../../../../ui/dist/features/settings/caption-model.js";
import { BUILT_IN, FRESH, openSettings } from "./settings-fixture.mjs";
import { settle } from "../../helpers.mjs";

const entry = (over) => ({
    id: "ggml-small.bin",
    label: "Small (multilingual)",
    note: "A good balance.",
    size_bytes: 487601967,
    installed: false,
    pinned: true,
    resident_mb: 852,
    recommended_ram_mb: 8192,
    installed_mb: 16282,
    machine_verdict: "fits",
    ...over,
});

test("a bare install lists two groups, the built-in model in use", () => {
    const state = { ...emptyPickerState(), installed: [BUILT_IN] };
    const groups = pickerGroups(state);
    assert.deepEqual(groups.map((g) => g.label), ["On this PC", "Add a model"]);
    assert.deepEqual(groups[0].options.map((o) => o.text), ["Built-in · base.en (English, fastest) · in use"]);
    assert.deepEqual(groups[1].options.map((o) => [o.value, o.text]), [[":own-file", "Add a model file…"]]);
});

// A build without the built-in model: the core lists its row as not installed.
test("without a built-in model, no text claims one", () => {
    const absent = { ...BUILT_IN, installed: false };
    const bare = { ...emptyPickerState(), installed: [absent] };
    const [here] = pickerGroups(bare);
    assert.deepEqual(
        here.options.map((o) => [o.text, o.disabled]),
        [["Built-in · base.en (English, fastest) · not in this build", true]],
    );
    const detail = modelDetail(bare, "");
    assert.equal(detail.state, "Not in this build");
    assert.deepEqual(detail.facts, []);
    assert.deepEqual(detail.buttons, []);
    assert.match(detail.note, /^This copy of ZelmApp was built without its built-in English model, so it cannot dictate until it has a model\. Put a whisper model file in the models folder/);
    assert.equal(ownFileFallback(bare), "If it doesn't load, ZelmApp says so above.");

    const gone = { ...bare, selected: "gone.bin" };
    assert.equal(pickerGroups(gone)[0].options[1].text, "Unrecognised model");
    assert.equal(modelDetail(gone, "gone.bin").note, "This model is no longer in the models folder, and this build has no built-in model to use instead.");

    const mine = { ...bare, installed: [absent, { id: "mine.bin", label: "mine.bin", installed: true, size_bytes: 5 }], selected: "mine.bin", deleteArmed: "mine.bin" };
    assert.equal(modelDetail(mine, "mine.bin").confirm, "Delete mine.bin from this PC? Click Delete again to confirm.");

    // The same texts in a build that carries it.
    const carried = { ...emptyPickerState(), installed: [BUILT_IN], selected: "gone.bin" };
    assert.equal(pickerGroups(carried)[0].options[1].text, "Unrecognised model (using the built-in one)");
    assert.equal(ownFileFallback(carried), "If it doesn't load, ZelmApp uses the built-in model and says so above.");

    // What leaves this PC, and the tour's first step.
    assert.deepEqual(
        [true, false, null].map((has) => builtInNote(has)),
        [
            " The built-in model needs no internet.",
            " This build has no built-in model: a model file you add to the models folder needs no internet either.",
            "",
        ],
    );
    assert.equal(modelLine(true).join(""), "It runs a built-in speech model entirely on this device: your voice never leaves your machine.");
    assert.match(modelLine(false).join(""), /^It runs speech models entirely on this device: your voice never leaves your machine\. This build has no built-in model/);
});

test("sizes and memory words", () => {
    assert.equal(sizeText(1073741824), "1.0 GB");
    assert.equal(sizeText(536870912), "512 MB");
    assert.equal(sizeText(0), "");
    assert.equal(memoryWords(852), "about 852 MB");
    assert.equal(memoryWords(2048), "about 2.0 GB");
    assert.equal(memoryWords(0), "");
    assert.equal(gbWords(16384), "16 GB");
    assert.equal(gbWords(16282), "15.9 GB");
});

test("the memory warning: 16 GB wanted on 15.9 GB warns; a machine that also reads 16 GB does not", () => {
    const tight = entry({ machine_verdict: "tight", recommended_ram_mb: 16384, installed_mb: 16282 });
    assert.equal(
        machineWarning(tight),
        "Made for computers with 16 GB of memory. This one has 15.9 GB, so the model may run out of memory or fail to load. Closing other apps first helps.",
    );
    assert.equal(machineWarning({ ...tight, installed_mb: 16380 }), null);
    assert.equal(machineWarning({ ...tight, machine_verdict: "fits" }), null);
});

test("a stored selection whose file is gone: a disabled unrecognised option, Not found, no buttons", () => {
    const state = { ...emptyPickerState(), installed: [BUILT_IN], selected: "gone.bin" };
    const here = pickerGroups(state)[0].options;
    assert.deepEqual(here.at(-1), { value: "gone.bin", text: "Unrecognised model (using the built-in one)", kind: "unrecognised", disabled: true });
    const detail = modelDetail(state, "gone.bin");
    assert.equal(detail.state, "Not found");
    assert.deepEqual(detail.buttons, []);
});

test("a file whose name is no usable id is listed with its reason and no buttons", () => {
    const bad = { id: "bad name.bin", label: "bad name.bin", installed: true, size_bytes: 1048576, usable: false, unusable_reason: "Its file name cannot be used as a model id." };
    const state = { ...emptyPickerState(), installed: [BUILT_IN, bad] };
    const detail = modelDetail(state, "bad name.bin");
    assert.match(detail.note, /Its file name cannot be used as a model id\.$/);
    assert.deepEqual(detail.buttons, []);
});

test("download entries: size, progress words, unavailable without a checksum", () => {
    const state = { ...emptyPickerState(), installed: [BUILT_IN], catalog: [entry(), entry({ id: "x.bin", label: "X", pinned: false })] };
    assert.equal(optionText(state, "ggml-small.bin"), "Small (multilingual) · 465 MB");
    assert.deepEqual(modelDetail(state, "ggml-small.bin").buttons.map((b) => b.label), ["Download"]);
    assert.equal(modelDetail(state, "x.bin").unavailable, "Unavailable — no verified checksum");
    state.download = { id: "ggml-small.bin", pct: null };
    assert.equal(optionText(state, "ggml-small.bin"), "Small (multilingual) · downloading starting");
    state.download.pct = 41.6;
    assert.equal(optionText(state, "ggml-small.bin"), "Small (multilingual) · downloading 42%");
    assert.deepEqual(modelDetail(state, "ggml-small.bin").buttons, []);
});

test("refusal words", () => {
    const rows = [
        [{ kind: "already_installed" }, "Already on this computer, so nothing was downloaded.", "done"],
        [{ kind: "this_one_downloading" }, "This model is already downloading.", "warning"],
        [{ kind: "another_downloading" }, "Another model is downloading. Try again when it has finished.", "warning"],
        [{ kind: "not_enough_space", needed_bytes: 536870912, free_bytes: 104857600 }, "Not enough free space. This model needs 512 MB free and the drive has 100 MB.", "warning"],
        [{ kind: "not_enough_space", needed_bytes: 536870912, free_bytes: 0 }, "Not enough free space. This model needs 512 MB free and the drive has 0 MB.", "warning"],
        [{ kind: "not_enough_space", needed_bytes: 536870912, free_bytes: null }, "Not enough free space for this model.", "warning"],
        [{ kind: "unavailable" }, "This download couldn’t start. The diagnostic file in Data & storage says why.", "warning"],
        ["C:\\Users\\x\\models is read-only", "This download couldn’t start. The diagnostic file in Data & storage says why.", "warning"],
    ];
    for (const [rejection, text, tone] of rows) assert.deepEqual(refusalWords(rejection), { text, tone });
});

test("arrowing through the list shows details and sends no set_model; Use this model switches", async () => {
    const small = { id: "ggml-small.bin", label: "ggml-small.bin", installed: true, size_bytes: 487601967 };
    const s = await openSettings({ list_models: [BUILT_IN, small], check_model_memory: { verdict: "fits", required_mb: 852, available_mb: 9000 } });
    const select = s.$("model");
    for (const value of ["ggml-small.bin", ":own-file", "", "ggml-small.bin"]) await s.change("model", value);
    assert.equal(s.count("set_model"), 0);
    assert.equal(s.$("model-own-file").hidden, true);
    assert.equal(select.value, "ggml-small.bin");
    const use = s.$("model-detail").querySelector('[data-action="use"]');
    assert.equal(use.textContent, "Use this model");
    use.click();
    await settle();
    assert.deepEqual(s.calls.filter((c) => c.cmd === "set_model").map((c) => c.args), [{ model: "ggml-small.bin" }]);
    assert.equal(s.$("model-active-hint").textContent, "Loading the speech model…");
    assert.ok(s.$("model-active-hint").classList.contains("model-active-hint-flash"));
    s.clock.advance(3000);
    assert.equal(s.$("model-active-hint").classList.contains("model-active-hint-flash"), false);
});

test("a tight memory check puts its sentence in the status line and still switches", async () => {
    const small = { id: "ggml-small.bin", label: "ggml-small.bin", installed: true, size_bytes: 487601967 };
    const s = await openSettings({ list_models: [BUILT_IN, small], check_model_memory: { verdict: "tight", required_mb: 852, available_mb: 600 } });
    await s.change("model", "ggml-small.bin");
    s.$("model-detail").querySelector('[data-action="use"]').click();
    await settle();
    assert.equal(
        s.$("model-active-hint").textContent,
        "This model needs about 852 MB of memory, but the system reports about 600 MB free right now — loading it may close ZelmApp. Closing other applications first makes room. Loading anyway…",
    );
    assert.equal(s.count("set_model"), 1);
});

test("Delete on A, then B, then A arms A again; the second press on A deletes", async () => {
    const a = { id: "a.bin", label: "a.bin", installed: true, size_bytes: 1048576 };
    const b = { id: "b.bin", label: "b.bin", installed: true, size_bytes: 1048576 };
    const s = await openSettings({ list_models: [BUILT_IN, a, b] });
    const del = () => s.$("model-detail").querySelector('[data-action="delete"]');
    await s.change("model", "a.bin");
    del().click();
    await settle();
    assert.equal(del().textContent, "Delete — click again");
    assert.equal(s.$("model-detail").querySelector(".model-confirm").textContent, "Delete a.bin from this PC? Click Delete again to confirm.");
    s.$("model").value = "b.bin";
    s.parts.model.choose("b.bin");
    del().click();
    await settle();
    s.parts.model.choose("a.bin");
    del().click();
    await settle();
    assert.equal(s.count("delete_model"), 0, "A was armed again, not deleted");
    assert.equal(del().textContent, "Delete — click again");
    del().click();
    await settle();
    assert.deepEqual(s.calls.filter((c) => c.cmd === "delete_model").map((c) => c.args), [{ filename: "a.bin" }]);
});

test("an armed Delete goes quiet after 4 seconds", async () => {
    const a = { id: "a.bin", label: "a.bin", installed: true, size_bytes: 1048576 };
    const s = await openSettings({ list_models: [BUILT_IN, a] });
    await s.change("model", "a.bin");
    s.$("model-detail").querySelector('[data-action="delete"]').click();
    await settle();
    s.clock.advance(4000);
    assert.equal(s.$("model-detail").querySelector('[data-action="delete"]').textContent, "Delete");
});

test("three focuses during one slow refresh cause exactly one more", async () => {
    let runs = 0;
    let release;
    const trigger = coalesced(async () => {
        runs += 1;
        if (runs === 1) await new Promise((r) => (release = r));
    });
    const first = trigger();
    trigger();
    trigger();
    trigger();
    release();
    await first;
    await settle();
    assert.equal(runs, 2);
});

test("a model file dropped in the folder is listed after a window focus", async () => {
    let rows = [BUILT_IN];
    const s = await openSettings({ list_models: () => rows });
    rows = [BUILT_IN, { id: "new.bin", label: "new.bin", installed: true, size_bytes: 2097152 }];
    s.win.dispatchEvent(new s.win.Event("focus"));
    await settle();
    assert.deepEqual([...s.$("model").options].map((o) => o.value), ["", "new.bin", ":own-file"]);
});

test("the live-caption box, kind by kind", () => {
    const size = 136791914;
    const rows = [
        [{ kind: "none" }, (v) => {
            assert.equal(v.switchEnabled, false);
            assert.match(v.lead, /^Needs a one-time download \(131 MB\)\. /);
            assert.equal(v.button, "Download (131 MB)");
        }],
        [{ kind: "not-offered" }, (v) => assert.deepEqual([v.showBox, v.button, v.switchEnabled], [false, null, false])],
        [{ kind: "downloading", received: 50000000, total: size }, (v) => {
            assert.equal(v.progressLabel, "Downloading — 36% · 48 of 131 MB");
            assert.equal(v.progress, 36);
            assert.equal(v.showCancel, true);
        }],
        [{ kind: "checking" }, (v) => assert.deepEqual([v.progress, v.checking, v.progressLabel], [100, true, "Checking the download…"])],
        [{ kind: "ready", justDone: true }, (v) => {
            assert.deepEqual([v.switchEnabled, v.showReadyLines, v.showBox], [true, true, false]);
            assert.equal(v.doneText, "Downloaded. Your words will show above the dictation bar next time you dictate.");
        }],
        [{ kind: "ready", justDone: false }, (v) => assert.equal(v.doneText, null)],
        [{ kind: "cancelled" }, (v) => assert.deepEqual(v.say, { text: "Download cancelled. Nothing was kept.", tone: "muted" })],
        [{ kind: "failed", reason: "connection", receivedAt: 60000000 }, (v) => {
            assert.equal(v.say.text, "The connection dropped at 57 of 131 MB. Nothing was kept. Try again when you’re online.");
            assert.equal(v.button, "Try again");
        }],
        [{ kind: "failed", reason: "connection", receivedAt: null }, (v) => assert.equal(v.say.text, "The connection dropped. Nothing was kept. Try again when you’re online.")],
        [{ kind: "busy" }, (v) => assert.equal(v.button, "Download (131 MB)")],
        [{ kind: "no-space", needed: 241649514, free: 104857600 }, (v) =>
            assert.equal(v.say.text, "Not enough free space. The preview needs 231 MB free and the drive has 100 MB. Free some space, then try again.")],
        [{ kind: "remove-failed" }, (v) => {
            assert.deepEqual([v.switchEnabled, v.showBox], [true, false]);
            assert.equal(v.say.text, "The preview model could not be removed. Close ZelmApp and try again.");
        }],
    ];
    for (const [state, check] of rows) check(boxView(state, size));
    assert.equal(sizeLabel(136791914), "131 MB");
    assert.equal(sizeLabel(1), "1 MB");
});

test("the live-caption box's transitions", () => {
    assert.deepEqual(onDownloadEvent({ status: "failed", reason: "connection" }, 60000000), { kind: "failed", reason: "connection", receivedAt: 60000000 });
    assert.deepEqual(onDownloadEvent({ status: "failed", reason: "gremlins" }, 60000000), { kind: "failed", reason: "other", receivedAt: null });
    assert.deepEqual(onDownloadEvent({ status: "teleported" }, null), { kind: "failed", reason: "other", receivedAt: null });
    assert.deepEqual(onRefusal({ kind: "not_enough_space", needed_bytes: 2, free_bytes: 1 }), { kind: "no-space", needed: 2, free: 1 });
    assert.deepEqual(onRefusal("not ready"), { kind: "failed", reason: "other", receivedAt: null });
});

test("after done the switch is enabled and on, even if it was off", async () => {
    const s = await openSettings({
        get_settings: { ...FRESH, show_live_preview: false },
        get_preview_model_state: { offered: true, installed: false, downloading: false, size_bytes: 136791914 },
    });
    assert.equal(s.$("show-live-preview").disabled, true);
    assert.equal(s.$("show-live-preview").checked, false, "greyed out, it shows the saved off");
    assert.equal(s.$("preview-dl-button").textContent, "Download (131 MB)");
    s.bridge.emit("zelmapp://preview-model-download", { status: "done", received: 0, total: 0, reason: null });
    assert.equal(s.$("show-live-preview").disabled, false);
    assert.equal(s.$("show-live-preview").checked, true);
    assert.equal(s.$("preview-dl-done").hidden, false);
});
