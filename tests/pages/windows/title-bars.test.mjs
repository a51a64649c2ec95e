// The title bar of the main, help and notes windows comes from one template
// (tools/title_bars.mjs): each page's bar is the template's, word for word.
import assert from "node:assert/strict";
import { test } from "node:test";
import { TITLE_BARS, titleBar, withTitleBar } from "../../../tools/title_bars.mjs";
import { readUi } from "../helpers.mjs";

test("each window's title bar is the template's", () => {
    for (const bar of TITLE_BARS) {
        const text = readUi(bar.page);
        assert.equal(withTitleBar(text, bar), text, `ui/${bar.page}: run tools/build_pages to write its bar from the template`);
    }
});

test("a bar edited by hand is written back from the template", () => {
    const page = `<body>\n  <header class="titlebar" data-drag-region>\n    <span>Old</span>\n  </header>\n  <main></main>\n</body>\n`;
    const made = withTitleBar(page, { title: "ZelmPad", home: "Open the ZelmApp window" });
    assert.equal(made, `<body>\n  ${titleBar({ title: "ZelmPad", home: "Open the ZelmApp window" }, "  ")}\n  <main></main>\n</body>\n`);
    assert.ok(made.includes('id="titlebar-home"') && made.includes(">ZelmPad</span>"));
    assert.equal(withTitleBar("<body></body>", { title: "x" }), null);
});
