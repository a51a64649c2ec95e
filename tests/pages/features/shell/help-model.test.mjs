// The help window's sentences about the built-in model follow the build, as
// the core's list of models says it: help.html started with the window's own
// part against a core that lists the built-in row as installed, as not in
// this build, and one that does not answer.
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { helpModelPage } from "../../../../ui/dist/features/shell/help-model.js";
import { fakeBridge, readUi, settle } from "../../helpers.mjs";

const BUILT_IN_ROW = { id: null, label: "Built-in · base.en (English, fastest)", size_bytes: 0 };

/** The help window's text once its model part has had the core's answer. */
async function helpText(answers) {
    const dom = new JSDOM(readUi("help.html"), { url: "http://zelmapp.localhost/help.html" });
    const { bridge, calls } = fakeBridge(answers);
    helpModelPage(dom.window.document, bridge).start();
    await settle();
    assert.deepEqual(calls.map((c) => c.cmd), ["list_models"]);
    return dom.window.document.body.textContent.replace(/\s+/g, " ");
}

const PROMISES = [/comes with a built-in English model/, /the built-in model keeps running/, /The built-in model understands English only/];

test("help with a built-in model keeps its promises; without one every one of them goes", async () => {
    const cases = [
        { name: "built in", rows: [{ ...BUILT_IN_ROW, installed: true }], has: true },
        { name: "not in this build", rows: [{ ...BUILT_IN_ROW, installed: false }], has: false },
        // No answer to go by: the page's own texts stay.
        { name: "refused", rows: () => { throw new Error("refused"); }, has: true },
        { name: "no built-in row", rows: [], has: true },
    ];
    for (const c of cases) {
        const text = await helpText({ list_models: c.rows });
        for (const promise of PROMISES) {
            if (c.has) assert.match(text, promise, c.name);
            else assert.doesNotMatch(text, promise, c.name);
        }
        if (!c.has) {
            assert.match(text, /This build of ZelmApp has no built-in model, so it cannot dictate until it has one: put a whisper model file in the models folder/);
            assert.match(text, /a file it cannot load is reported, and dictation waits until a model loads\./);
            assert.match(text, /This build has no built-in model, so every language, English too, needs a model file\. To dictate in another language/);
        }
    }
});

test("help.html says nothing about a built-in model outside the parts that follow the build", () => {
    const dom = new JSDOM(readUi("help.html"));
    const doc = dom.window.document;
    for (const id of ["help-languages-model", "help-model-lead", "help-own-model-fallback"]) doc.getElementById(id).remove();
    assert.doesNotMatch(doc.body.textContent, /built-in (English )?model/i);
});
