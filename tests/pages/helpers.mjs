// Shared fixtures of the page tests: the real main-window skeleton in jsdom,
// a clock moved by hand, a stand-in bridge and a console recorder.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";

export const UI_DIR = fileURLToPath(new URL("../../ui/", import.meta.url));
export const REPO_DIR = fileURLToPath(new URL("../../", import.meta.url));

export function readUi(name) {
    return readFileSync(UI_DIR + name, "utf8");
}

/** The main window's index.html, parsed but with none of its scripts run. */
export function mainWindowDom(options = {}) {
    return new JSDOM(readUi("index.html"), { url: "http://zelmapp.localhost/index.html", ...options });
}

/** A JSDOM of some markup, scripts not run. */
export function domOf(html, options = {}) {
    return new JSDOM(`<!doctype html><html><body>${html}</body></html>`, {
        url: "http://zelmapp.localhost/index.html",
        ...options,
    });
}

/** Timers that run only when the test moves the clock. */
export function fakeClock() {
    let now = 0;
    let seq = 0;
    const tasks = new Map();
    const add = (run, ms, every) => {
        seq += 1;
        tasks.set(seq, { at: now + ms, run, every });
        return seq;
    };
    return {
        setTimeout: (run, ms) => add(run, ms, 0),
        clearTimeout: (id) => void tasks.delete(id),
        setInterval: (run, ms) => add(run, ms, ms),
        clearInterval: (id) => void tasks.delete(id),
        get now() {
            return now;
        },
        pending: () => tasks.size,
        advance(ms) {
            const end = now + ms;
            for (;;) {
                let next = null;
                for (const [id, task] of tasks) {
                    if (task.at > end) continue;
                    if (next === null || task.at < next.task.at || (task.at === next.task.at && id < next.id)) {
                        next = { id, task };
                    }
                }
                if (next === null) break;
                now = next.task.at;
                if (next.task.every > 0) next.task.at += next.task.every;
                else tasks.delete(next.id);
                next.task.run();
            }
            now = end;
        },
    };
}

/**
 * A stand-in for the bridge the page host injects. `answers` maps a command
 * to its reply, or to a function of the arguments that returns (or throws)
 * the reply. Every call is recorded with the number of arguments it was given.
 */
export function fakeBridge(answers = {}) {
    const calls = [];
    const handlers = new Map();
    const windowCalls = [];
    const windowOp = (name, result) => async () => {
        windowCalls.push(name);
        if (result instanceof Error) throw result;
        return result;
    };
    const bridge = {
        invoke(cmd, ...rest) {
            calls.push({ cmd, args: rest[0], argc: rest.length });
            const answer = answers[cmd];
            return Promise.resolve().then(() => (typeof answer === "function" ? answer(rest[0]) : (answer ?? null)));
        },
        async listen(event, handler) {
            if (!handlers.has(event)) handlers.set(event, []);
            handlers.get(event).push(handler);
            return () => handlers.set(event, handlers.get(event).filter((h) => h !== handler));
        },
        opened: [],
        async openUrl(url) {
            bridge.opened.push(url);
            if (answers.openUrl instanceof Error) throw answers.openUrl;
        },
        window: {
            label: "main",
            minimize: windowOp("minimize"),
            toggleMaximize: windowOp("toggleMaximize"),
            isMaximized: windowOp("isMaximized", false),
            close: windowOp("close"),
            startDragging: windowOp("startDragging"),
            outerPosition: windowOp("outerPosition", { x: 0, y: 0 }),
            scaleFactor: windowOp("scaleFactor", 1),
            onResized: async (handler) => {
                bridge.resized = handler;
                return () => undefined;
            },
            onMoved: async () => () => undefined,
            onCloseRequested: async () => () => undefined,
        },
        currentMonitor: async () => null,
        emit(event, payload) {
            for (const handler of handlers.get(event) ?? []) handler({ event, payload, id: 1 });
        },
        listeners: (event) => (handlers.get(event) ?? []).length,
    };
    return { bridge, calls, windowCalls };
}

/** A promise the test settles by hand, when it chooses. */
export function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

/** Lets every promise callback that is already due run. */
export async function settle(rounds = 10) {
    for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

/** Records console.warn and console.error for the length of `body`. */
export async function recordConsole(body) {
    const lines = [];
    const { warn, error } = console;
    console.warn = (...parts) => lines.push(parts.join(" "));
    console.error = (...parts) => lines.push(parts.join(" "));
    try {
        await body(lines);
    } finally {
        console.warn = warn;
        console.error = error;
    }
    return lines;
}
