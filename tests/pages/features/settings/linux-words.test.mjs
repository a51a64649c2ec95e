// The pages as a Linux desktop shows them: no text names what only Windows
// has. The Settings page started on "Linux x86_64", every Output hint it can
// paint, the tour's tray sentence and the help window, read as the user sees
// them (hidden elements left out).
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import { injectModeHint } from "../../../../ui/dist/features/settings/cards.js";
import { initHelpDesk } from "../../../../ui/dist/features/shell/desk.js";
import { trayHint } from "../../../../ui/dist/features/settings/tour.js";
import { readUi } from "../../helpers.mjs";
import { openSettings, reportPlatform } from "./settings-fixture.mjs";

const LINUX = "Linux x86_64";
const WINDOWS_ONLY = [/Win\+V/, /PowerShell/, /\bcmd\b/, /%LOCALAPPDATA%/, /Double-click the tray/i];

/** The text of `root` a reader sees: hidden elements, scripts and styles left out. */
function shownText(root) {
    if (root.nodeType === 3) return root.textContent;
    if (root.nodeType !== 1 && root.nodeType !== 9) return "";
    if (root.nodeType === 1 && (root.hidden || ["SCRIPT", "STYLE", "TEMPLATE"].includes(root.tagName))) return "";
    return [...root.childNodes].map(shownText).join(" ");
}

/** Each Windows-only word with the text around it where it appears. */
function windowsWords(text) {
    const found = [];
    for (const word of WINDOWS_ONLY) {
        const at = text.search(word);
        if (at >= 0) found.push(`${word}: …${text.slice(Math.max(0, at - 60), at + 40)}…`);
    }
    return found;
}

test("the Settings page on Linux names no Windows-only feature", async () => {
    const s = await openSettings({ get_data_dir: { data_dir: "/d", notes_dir: "/n", history_file: "/d/h", models_dir: null } }, { platform: LINUX });
    const texts = [shownText(s.doc.body)];
    for (const mode of ["type", "paste"]) {
        await s.change("inject-mode", mode);
        texts.push(s.$("inject-mode-hint").textContent);
    }
    texts.push(s.$("inject-mode-terminal-hint").textContent, s.$("open-window-shortcut-hint").textContent);
    assert.deepEqual(windowsWords(texts.join("\n")), []);
    assert.equal(s.$("model-folder-path").textContent, "~/.local/share/in.qerv.zelmapp/models");
    assert.match(s.$("inject-mode-terminal-hint").textContent, /GNOME Terminal, .*Konsole/);
});

test("the tour's tray sentence and the paste hint on Linux name no Windows-only feature", () => {
    assert.deepEqual(windowsWords(trayHint(false).join("") + injectModeHint("paste", true)), []);
    // The Windows build keeps its own words.
    assert.match(injectModeHint("paste", false), /Win\+V history/);
    assert.match(trayHint(true).join(""), /double-click it/);
});

test("the help window on Linux names no Windows-only feature", () => {
    const dom = new JSDOM(readUi("help.html"), {
        url: "http://zelmapp.localhost/help.html",
        beforeParse: (window) => reportPlatform(window, LINUX),
    });
    initHelpDesk(dom.window.document, dom.window);
    const text = shownText(dom.window.document.body);
    assert.deepEqual(windowsWords(text), []);
    assert.doesNotMatch(text, /administrator rights|microphone privacy/);
    assert.match(text, /Check the system's mute/);
});
