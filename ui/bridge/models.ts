// The page side of the installed-models list: whether this build carries the
// built-in model, read from an answer of list_models, and the one call that
// asks it. The model card and the help window read the fact the same way.

import { type Bridge, CMD_LIST_MODELS, getBridge, invoke } from "./ipc.js";

/** Whether an answer of list_models says this build carries the built-in model: the core lists its row (id null) as installed only then; null when the answer holds no built-in row. */
export function builtInOfRows(rows: unknown): boolean | null {
    if (!Array.isArray(rows)) return null;
    const row: unknown = rows.find((m: unknown) => typeof m === "object" && m !== null && (m as { id?: unknown }).id === null);
    if (row === undefined) return null;
    return (row as { installed?: unknown }).installed === true;
}

/** Asks the core whether this build carries the built-in model; null when there is no core or it did not say. */
export async function askBuiltIn(bridge: Bridge | null = getBridge()): Promise<boolean | null> {
    if (bridge === null) return null;
    try {
        return builtInOfRows(await invoke(CMD_LIST_MODELS, undefined, bridge));
    } catch {
        return null;
    }
}
