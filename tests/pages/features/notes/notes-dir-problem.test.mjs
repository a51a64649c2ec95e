import assert from "node:assert/strict";
import { test } from "node:test";

import {
    NOTES_DIR_GENERAL,
    ZELMPAD_RELOAD_EVENT,
    changeNotesDir,
    notesDirProblemSentence,
    resetNotesDir,
} from "../../../../ui/dist/base/notes-folder.js";

test("every refusal of a folder change has its fixed sentence", () => {
    const cases = [
        [undefined, NOTES_DIR_GENERAL],
        [null, NOTES_DIR_GENERAL],
        [{ code: "notes_dir_unusable" }, NOTES_DIR_GENERAL],
        ["notes_dir_unusable", "ZelmApp couldn’t use that folder for notes. Pick a folder you can save files in."],
        [
            "notes_dir_is_app_data",
            "That is ZelmApp’s own data folder. Pick a different folder for your notes, so ZelmApp’s cleanup can never touch your files.",
        ],
        [
            "notes_dir_uncheckable",
            "ZelmApp couldn’t check that folder. If it is on a drive or share that isn’t connected right now, reconnect it and try again.",
        ],
        ["notes_dir_picker_failed", "The folder picker didn’t open. Try again."],
        [
            "notes_dir_partial_copy:1",
            "The notes folder was changed, but 1 note could not be copied into it. They are still in the previous folder.",
        ],
        [
            "notes_dir_partial_copy:3",
            "The notes folder was changed, but 3 notes could not be copied into it. They are still in the previous folder.",
        ],
        ["notes_dir_partial_copy:", NOTES_DIR_GENERAL],
        ["notes_dir_partial_copy", NOTES_DIR_GENERAL],
        ["notes_dir_partial_copy:3 ", NOTES_DIR_GENERAL],
        ["notes_dir_partial_copy:3x", NOTES_DIR_GENERAL],
        ["could not resolve data dir: /home/someone/.local/share", NOTES_DIR_GENERAL],
        ["toString", NOTES_DIR_GENERAL],
    ];
    for (const [rejection, sentence] of cases) {
        assert.equal(notesDirProblemSentence(rejection), sentence, String(rejection));
    }
});

function fakeDeps(answers) {
    const seen = { calls: [], painted: [], alerts: [], events: [], errors: [] };
    const deps = {
        invoke: async (cmd, args) => {
            seen.calls.push(args === undefined ? [cmd] : [cmd, args]);
            const answer = answers[cmd];
            if (answer && answer.reject !== undefined) throw answer.reject;
            return answer;
        },
        paint: (paths) => seen.painted.push(paths.notes_dir),
        alert: (sentence) => seen.alerts.push(sentence),
        dispatch: (event) => seen.events.push(event),
        logError: (line) => seen.errors.push(line),
    };
    return { deps, seen };
}

const paths = (notes) => ({ data_dir: "/d", notes_dir: notes, history_file: "/d/history.json", models_dir: "/d/models" });

test("Change folder…: a cancelled picker changes nothing", async () => {
    const { deps, seen } = fakeDeps({ pick_notes_dir: null });
    await changeNotesDir(deps);
    assert.deepEqual(seen.painted, []);
    assert.deepEqual(seen.alerts, []);
    assert.deepEqual(seen.events, []);
});

test("Change folder…: a new folder is painted and the notes tab reloads", async () => {
    const { deps, seen } = fakeDeps({ pick_notes_dir: paths("/new") });
    await changeNotesDir(deps);
    assert.deepEqual(seen.painted, ["/new"]);
    assert.deepEqual(seen.events, [ZELMPAD_RELOAD_EVENT]);
});

test("Change folder…: a partial copy alerts, repaints from get_data_dir and reloads", async () => {
    const { deps, seen } = fakeDeps({
        pick_notes_dir: { reject: "notes_dir_partial_copy:3" },
        get_data_dir: paths("/moved"),
    });
    await changeNotesDir(deps);
    assert.deepEqual(seen.alerts, [
        "The notes folder was changed, but 3 notes could not be copied into it. They are still in the previous folder.",
    ]);
    assert.deepEqual(seen.calls, [["pick_notes_dir"], ["get_data_dir"]]);
    assert.deepEqual(seen.painted, ["/moved"]);
    assert.deepEqual(seen.events, [ZELMPAD_RELOAD_EVENT]);
    assert.deepEqual(seen.errors, ["[main] pick_notes_dir was refused"]);
});

test("Use default: sends a null path; a refusal never shows its own text", async () => {
    const { deps, seen } = fakeDeps({
        set_notes_dir: { reject: "could not resolve data dir: /home/someone" },
        get_data_dir: { reject: "no" },
    });
    await resetNotesDir(deps);
    assert.deepEqual(seen.calls[0], ["set_notes_dir", { path: null }]);
    assert.deepEqual(seen.alerts, [NOTES_DIR_GENERAL]);
    assert.deepEqual(seen.painted, []);
    assert.deepEqual(seen.events, [ZELMPAD_RELOAD_EVENT]);
    assert.deepEqual(seen.errors, ["[main] set_notes_dir was refused"]);
});

test("without the command bridge nothing happens", async () => {
    const { deps, seen } = fakeDeps({});
    deps.invoke = null;
    await changeNotesDir(deps);
    await resetNotesDir(deps);
    assert.deepEqual(seen, { calls: [], painted: [], alerts: [], events: [], errors: [] });
});
