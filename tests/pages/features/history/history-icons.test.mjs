// History's icon sheets (ui/images/history-icons/): each was drawn from the
// icons and colours the style sheets hold now, at its size, and the list's
// rules place every icon on the cell it was drawn in. An icon or a theme
// colour changed without drawing the sheets again (tools/history_icon_sheets.mjs)
// would show the old drawing or colour in the list only.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { pngTexts, SHEET_CELL, SHEET_ICONS, sheetPlan } from "../../../../tools/history_icon_sheets.mjs";

const UI = new URL("../../../../ui/", import.meta.url);
const css = readFileSync(new URL("history.css", UI), "utf8");
const plan = sheetPlan();

test("each sheet was drawn from today's icons and colours, at its size", () => {
    assert.equal(plan.sheets.length, 8);
    for (const sheet of plan.sheets) {
        const png = readFileSync(new URL(`images/history-icons/${sheet.file}`, UI));
        assert.equal(png.readUInt32BE(16), SHEET_ICONS.length * SHEET_CELL * sheet.scale, `${sheet.file}: width`);
        assert.equal(png.readUInt32BE(20), SHEET_CELL * sheet.scale, `${sheet.file}: height`);
        assert.equal(pngTexts(png).get("drawn-from"), sheet.digest, `${sheet.file} is stale: run node tools/history_icon_sheets.mjs`);
    }
});

test("the list shows each icon from the cell it was drawn in", () => {
    const listed = css.match(/:is\((\.icon-[^)]+)\) \{\n {2}-webkit-mask: none; mask: none; background-color: transparent;/);
    for (const icon of plan.icons) {
        const rule = css.match(new RegExp(`\\.icon-${icon.name} \\{ --icon: url\\("[^"]+"\\); background-position-x: (-?\\d+)px; \\}`));
        assert.ok(rule !== null, `icon-${icon.name} has no place on the sheet`);
        assert.equal(Number(rule[1]) + icon.x, 0, `icon-${icon.name} is drawn at ${icon.x}px on the sheet`);
        assert.ok(listed !== null && listed[1].split(", ").includes(`.icon-${icon.name}`), `icon-${icon.name} is not drawn from the sheet`);
    }
    assert.match(css, new RegExp(`background-size: ${SHEET_ICONS.length * SHEET_CELL}px ${SHEET_CELL}px;`));
});

test("each theme shows the sheets drawn in its colours, at rest and under the pointer", () => {
    // Each sheet's rule: the selector before its image, which names the dark theme or not and the pointer or not.
    for (const theme of ["light", "dark"])
        for (const state of ["rest", "hover"]) {
            const image = `background-image: image-set(url("images/history-icons/${theme}-${state}.png") 1x, url("images/history-icons/${theme}-${state}@2x.png") 2x);`;
            const at = css.indexOf(image);
            assert.ok(at > 0, `no rule shows ${theme}-${state}`);
            const selector = css.slice(css.lastIndexOf("}", at) + 1, css.lastIndexOf("{", at));
            assert.equal(selector.includes(':root[data-theme="dark"]'), theme === "dark", `${theme}-${state}: ${selector}`);
            assert.equal(selector.includes(":hover"), state === "hover", `${theme}-${state}: ${selector}`);
        }
});
