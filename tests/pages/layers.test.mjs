// The import rule of ui/layers.txt: a module imports modules of its own
// folder and of lower layers only, siblings never import each other, and no
// imports go round in a loop. The test reads every import of ui/**/*.ts and
// names each one that breaks the rule, by file and line.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join, normalize } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const UI_DIR = fileURLToPath(new URL("../../ui/", import.meta.url));
const FIXTURE_DIR = fileURLToPath(new URL("./fixtures/layers/ui/", import.meta.url));

/** Folder → the number of its line in the map; folders named on one line share it. */
export function readLayerMap(text) {
    const ranks = new Map();
    text.split("\n").forEach((line, index) => {
        if (line.trim() === "" || line.startsWith("#")) return;
        // The folders end where two spaces start the description.
        const cut = line.indexOf("  ");
        for (const name of (cut < 0 ? line : line.slice(0, cut)).split(",")) {
            if (name.trim() !== "") ranks.set(name.trim(), index + 1);
        }
    });
    return ranks;
}

/** The listed folder that holds `path` (relative to ui/), the deepest one. */
function folderOf(map, path) {
    let best = null;
    for (const folder of map.keys()) if (path.startsWith(folder + "/") && (best === null || folder.length > best.length)) best = folder;
    return best;
}

function modulesUnder(dir, prefix = "") {
    const found = [];
    for (const entry of readdirSync(join(dir, prefix), { withFileTypes: true })) {
        const rel = prefix === "" ? entry.name : `${prefix}/${entry.name}`;
        if (entry.isDirectory()) {
            if (rel !== "dist" && rel !== "dist.partial") found.push(...modulesUnder(dir, rel));
        } else if (entry.name.endsWith(".ts")) {
            found.push(rel);
        }
    }
    return found.sort();
}

const IMPORT = [/\bfrom\s*"([^"]+)"/, /^\s*import\s*"([^"]+)"/, /\bimport\s*\(\s*"([^"]+)"\s*\)/];

/** Every relative import of a module: the line it is on and the module it names (relative to ui/). */
function importsOf(dir, rel) {
    const imports = [];
    readFileSync(join(dir, rel), "utf8")
        .split("\n")
        .forEach((line, index) => {
            for (const pattern of IMPORT) {
                const m = pattern.exec(line);
                if (m === null || !m[1].startsWith(".")) continue;
                const target = normalize(join(dirname(rel), m[1])).replace(/\\/g, "/").replace(/\.js$/, ".ts");
                imports.push({ line: index + 1, specifier: m[1], target });
                break;
            }
        });
    return imports;
}

/** The loops among the modules' imports, each as the modules on it, starting from its first in order. */
function loopsOf(graph) {
    const loops = [];
    const state = new Map(); // module → "open" while on the path, "done" after
    const path = [];
    const visit = (node) => {
        state.set(node, "open");
        path.push(node);
        for (const next of graph.get(node) ?? []) {
            if (!graph.has(next)) continue;
            if (state.get(next) === "open") loops.push([...path.slice(path.indexOf(next)), next].join(" → "));
            else if (!state.has(next)) visit(next);
        }
        path.pop();
        state.set(node, "done");
    };
    for (const node of graph.keys()) if (!state.has(node)) visit(node);
    return loops;
}

/** What breaks the rule in the tree at `dir`: imports that point up or sideways, modules in no listed folder, loops. */
export function checkTree(dir) {
    const map = readLayerMap(readFileSync(join(dir, "layers.txt"), "utf8"));
    const found = { upward: [], unlisted: [], missing: [], loops: [] };
    const graph = new Map();
    for (const rel of modulesUnder(dir)) {
        const own = folderOf(map, rel);
        if (own === null) {
            found.unlisted.push(`ui/${rel}`);
            continue;
        }
        const imports = importsOf(dir, rel);
        graph.set(rel, imports.map((i) => i.target));
        for (const { line, specifier, target } of imports) {
            if (target.startsWith("../")) {
                found.missing.push(`ui/${rel}:${line}: imports "${specifier}", outside ui/`);
                continue;
            }
            const theirs = folderOf(map, target);
            if (theirs === null || theirs === own) continue;
            if (map.get(theirs) >= map.get(own)) {
                found.upward.push(`ui/${rel}:${line}: imports "${specifier}" of a layer not below its own (${theirs} is not below ${own})`);
            }
        }
    }
    found.loops = loopsOf(graph);
    return found;
}

test("every import of ui/ points down or within its folder, and none goes round in a loop", () => {
    const found = checkTree(UI_DIR);
    assert.deepEqual(found.upward, [], found.upward.join("\n"));
    assert.deepEqual(found.unlisted, [], "modules in no folder of ui/layers.txt:\n" + found.unlisted.join("\n"));
    assert.deepEqual(found.missing, [], found.missing.join("\n"));
    assert.deepEqual(found.loops, [], "import loops:\n" + found.loops.join("\n"));
});

test("ui/ itself holds only the pages, their style sheets and the layer map", () => {
    const loose = readdirSync(UI_DIR, { withFileTypes: true })
        .filter((e) => !e.isDirectory() && !/\.(html|css)$/.test(e.name) && e.name !== "layers.txt")
        .map((e) => e.name);
    assert.deepEqual(loose, []);
    // Every folder that holds modules is one the map names.
    const map = readLayerMap(readFileSync(join(UI_DIR, "layers.txt"), "utf8"));
    for (const rel of modulesUnder(UI_DIR)) assert.ok(map.has(dirname(rel)), `${dirname(rel)} (of ui/${rel}) is a folder of ui/layers.txt`);
});

// The checker itself, on a small tree: a widget that imports a feature, a
// feature that imports a sibling feature, a module in no listed folder, and
// two modules that import each other.
test("the checker names file and line of each import that breaks the rule", () => {
    const found = checkTree(FIXTURE_DIR);
    assert.deepEqual(found.upward, [
        'ui/features/history/page.ts:3: imports "../notes/editor.js" of a layer not below its own (features/notes is not below features/history)',
        'ui/widgets/chip.ts:2: imports "../features/history/page.js" of a layer not below its own (features/history is not below widgets)',
    ]);
    assert.deepEqual(found.unlisted, ["ui/stray/lost.ts"]);
    assert.deepEqual(found.loops, ["base/a.ts → base/b.ts → base/a.ts"]);
});
