// The Cleanup, Dictionary and Snippets lists as the core's settings carry
// them, each field checked as it is read, and the wait for the page API that
// those pages start with.

import { type Bridge, CMD_GET_SETTINGS, getBridge, invoke, isRecord } from "./ipc.js";

export const BRIDGE_READY_RETRIES = 20;
export const BRIDGE_READY_DELAY_MS = 100;

/** Tries to find the injected page API `retries` times, `delayMs` apart. */
export function waitForBridge(
    host: object,
    timers: { setTimeout(run: () => void, ms: number): unknown },
    retries: number,
    delayMs: number,
): Promise<Bridge | null> {
    return new Promise((resolve) => {
        let left = retries;
        const attempt = (): void => {
            const bridge = getBridge(host);
            if (bridge !== null) return resolve(bridge);
            if (left <= 0) return resolve(null);
            left -= 1;
            timers.setTimeout(attempt, delayMs);
        };
        attempt();
    });
}

export interface Rule {
    from: string;
    to: string;
}
export interface SnippetRecord {
    trigger: string;
    expansion: string;
}

export interface Stored {
    removeFillers: boolean;
    enableBacktrack: boolean;
    fillers: string[] | null;
    triggers: string[] | null;
    vocabulary: string[];
    dictionary: Rule[];
    snippets: SnippetRecord[];
    spokenPunctuation: boolean;
    punctuation: boolean;
}

export function texts(value: unknown): string[] {
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

function textsOrNull(value: unknown): string[] | null {
    return Array.isArray(value) ? texts(value) : null;
}

function pairs<K extends string>(value: unknown, a: K, b: K): Record<K, string>[] {
    if (!Array.isArray(value)) return [];
    const out: Record<K, string>[] = [];
    for (const item of value) {
        if (!isRecord(item)) continue;
        const first = item[a], second = item[b];
        if (typeof first === "string" && typeof second === "string") out.push({ [a]: first, [b]: second } as Record<K, string>);
    }
    return out;
}

export function readStored(settings: unknown): Stored {
    const s = isRecord(settings) ? settings : {};
    const t = isRecord(s.transforms) ? s.transforms : {};
    return {
        removeFillers: t.remove_fillers === true,
        enableBacktrack: t.enable_backtrack === true,
        fillers: textsOrNull(t.filler_words),
        triggers: textsOrNull(t.backtrack_triggers),
        vocabulary: texts(s.vocabulary),
        dictionary: pairs(t.dictionary, "from", "to"),
        snippets: pairs(t.snippets, "trigger", "expansion"),
        spokenPunctuation: s.spoken_punctuation === true,
        punctuation: s.punctuation !== false,
    };
}


/** The stored lists, read afresh. */
export async function readTransforms(bridge: Bridge): Promise<Stored> {
    return readStored(await invoke(CMD_GET_SETTINGS, undefined, bridge));
}

/** A chip list's stored value after a refusal: `pick`'s list, or, where the
 *  store holds none (the built-in list is in use), `builtin`'s; null when
 *  the settings cannot be read. */
export function rereadList(bridge: Bridge, pick: (s: Stored) => string[] | null, builtin: () => string[] | null): () => Promise<string[] | null> {
    return async () => {
        try {
            return pick(await readTransforms(bridge)) ?? builtin();
        } catch {
            return null;
        }
    };
}
