import assert from "node:assert/strict";
import { test } from "node:test";

import { domOf, fakeBridge, recordConsole, settle } from "../../helpers.mjs";

// The document wired as its window wires it.
const { window } = domOf(`
  <a id="caps" href="HTTPS://zelmapp.example/help">Help</a>
  <a id="mail" href="Mailto:support@zelmapp.example">Mail</a>
  <a id="plain" href="http://zelmapp.example/x">Plain http</a>
  <a id="frag" href="#about">Fragment</a>
  <a id="rel" href="help.html">Relative</a>
  <a id="handled" href="https://zelmapp.example/download">Handled</a>
  <a id="nested" href="https://zelmapp.example/privacy"><span id="inside">icon</span></a>
  <a id="refused" href="https://elsewhere.example/">Elsewhere</a>`);
const doc = window.document;
doc.getElementById("handled").addEventListener("click", (event) => event.preventDefault());
globalThis.document = doc;
const { bridge } = fakeBridge({});
globalThis.__ZELMAPP__ = bridge;
const { initLinks } = await import("../../../../ui/dist/features/shell/links.js");
initLinks(doc);

function press(id, { type = "click", button = 0, ...more } = {}) {
    const event = new window.MouseEvent(type, { bubbles: true, cancelable: true, button, ...more });
    doc.getElementById(id).dispatchEvent(event);
    return event.defaultPrevented;
}

test("web and mail links go to the link opener exactly as written, whatever the letter case", async () => {
    bridge.opened.length = 0;
    assert.equal(press("caps"), true, "the page itself never navigates");
    assert.equal(press("mail", { ctrlKey: true }), true);
    assert.equal(press("plain", { shiftKey: true }), true);
    assert.equal(press("inside"), true, "the nearest enclosing anchor");
    await settle();
    assert.deepEqual(bridge.opened, [
        "HTTPS://zelmapp.example/help",
        "Mailto:support@zelmapp.example",
        "http://zelmapp.example/x",
        "https://zelmapp.example/privacy",
    ]);
});

test("fragments, relative links and links another listener handled keep their own behaviour", async () => {
    bridge.opened.length = 0;
    assert.equal(press("frag"), false);
    assert.equal(press("rel"), false);
    press("handled");
    await settle();
    assert.deepEqual(bridge.opened, []);
});

test("a middle click opens a link like a left click; a right click does not", async () => {
    bridge.opened.length = 0;
    assert.equal(press("caps", { type: "auxclick", button: 1 }), true);
    assert.equal(press("caps", { type: "auxclick", button: 2 }), false);
    await settle();
    assert.deepEqual(bridge.opened, ["HTTPS://zelmapp.example/help"]);
});

test("a refused link is written to the console with its address and nothing else happens", async () => {
    bridge.openUrl = async () => {
        throw new Error("not on the list");
    };
    const lines = await recordConsole(async () => {
        assert.equal(press("refused"), true);
        await settle();
    });
    assert.deepEqual(lines, ["[links] could not open https://elsewhere.example/"]);
});

test("without the bridge the link is still kept from navigating the page", async () => {
    delete globalThis.__ZELMAPP__;
    const lines = await recordConsole(() => assert.equal(press("caps"), true));
    assert.equal(lines.length, 1);
    assert.match(lines[0], /^\[links\] /);
});
