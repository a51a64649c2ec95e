// The longest functions of the page modules, by lines from the line that
// opens a function to the line that closes it (a function nested in another
// counts in both). Reads ui/**/*.ts with the TypeScript parser.
//
//   node tools/function_lengths.mjs [how many]      (default 5)
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const ROOT = fileURLToPath(new URL("../", import.meta.url));
const UI = join(ROOT, "ui");

function modules(dir) {
    const found = [];
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) {
            if (entry.name !== "dist" && entry.name !== "dist.partial") found.push(...modules(path));
        } else if (entry.name.endsWith(".ts")) {
            found.push(path);
        }
    }
    return found;
}

function nameOf(node) {
    if (node.name !== undefined) return node.name.getText();
    if (ts.isConstructorDeclaration(node)) return "constructor";
    const parent = node.parent;
    if (parent !== undefined && (ts.isVariableDeclaration(parent) || ts.isPropertyAssignment(parent) || ts.isPropertyDeclaration(parent))) return parent.name.getText();
    return "(anonymous)";
}

export function functionLengths() {
    const lengths = [];
    for (const path of modules(UI)) {
        const source = ts.createSourceFile(path, readFileSync(path, "utf8"), ts.ScriptTarget.ES2022, true);
        const visit = (node) => {
            if (ts.isFunctionLike(node) && node.body !== undefined) {
                const first = source.getLineAndCharacterOfPosition(node.getStart(source)).line;
                const last = source.getLineAndCharacterOfPosition(node.getEnd()).line;
                lengths.push({ lines: last - first + 1, name: nameOf(node), at: `${relative(ROOT, path)}:${first + 1}` });
            }
            ts.forEachChild(node, visit);
        };
        visit(source);
    }
    return lengths.sort((a, b) => b.lines - a.lines || a.at.localeCompare(b.at));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const count = Number(process.argv[2] ?? 5);
    for (const { lines, name, at } of functionLengths().slice(0, count)) console.log(`${String(lines).padStart(5)}  ${name}  ${at}`);
}
