// The arithmetic of History's window: which units a window around a unit
// holds, and the heights that place the units it does not.
import { test } from "node:test";
import assert from "node:assert/strict";

import { rowsIn, UnitHeights, windowAround } from "../../../../ui/dist/base/list-window.js";

test("a window around a unit: rows before it, whole units to the budget, the rest above near the end", () => {
    const ones = Array(1000).fill(1);
    const table = [
        ["in the middle", ones, 500, 200, 50, [450, 650]],
        ["at the top", ones, 0, 200, 50, [0, 200]],
        ["near the end: what cannot go below goes above", ones, 990, 200, 50, [800, 1000]],
        ["a unit larger than the budget is drawn whole", [1, 500, 1], 1, 200, 50, [0, 2]],
        ["whole units before it, never a part", [3, 3, 3, 1], 3, 4, 5, [2, 4]],
        ["an index past the end is the last unit", ones, 5000, 10, 2, [990, 1000]],
        ["no units", [], 0, 200, 50, [0, 0]],
    ];
    for (const [what, sizes, unit, rows, lead, want] of table) assert.deepEqual(windowAround(sizes, unit, rows, lead), want, what);
    assert.equal(rowsIn([2, 3, 4], 1, 3), 7);
    assert.equal(rowsIn([2, 3, 4], -1, 9), 9);
});

test("heights: estimated per row from the measured units until a unit is measured itself", () => {
    const h = new UnitHeights([1, 2, 1, 1], 50);
    assert.equal(h.sum(0, 4), 250, "the first guess per row");
    h.measure(0, 80);
    assert.equal(h.of(1), 160, "two rows at the measured 80 px a row");
    h.measure(1, 100);
    assert.equal(h.perRow(), 60);
    h.measure(0, 20);
    assert.equal(h.perRow(), 40, "a unit measured again replaces its old height");
    h.measure(2, Number.NaN);
    h.measure(2, -3);
    assert.equal(h.of(2), 40, "nonsense is not a measurement");
    assert.deepEqual([h.unitAt(0), h.unitAt(19.9), h.unitAt(20), h.unitAt(119), h.unitAt(1e9)], [0, 0, 1, 1, 3]);
});
