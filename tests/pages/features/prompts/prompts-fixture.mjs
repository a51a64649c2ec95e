// A stand-in prompt library for the prompt page tests: the four built-ins,
// own prompts, an order and a default, answering the library commands the
// way the core does (the ordered view, the resolved default), recording every
// call, and refusing a command on request.
import { setupPromptsCard } from "../../../../ui/dist/features/prompts/card.js";
import { mainWindowDom, settle } from "../../helpers.mjs";

export const BUILTINS = [
    { id: "builtin:summarize", name: "Summarize", body: "Summarize this.\n{{note}}", builtin: true },
    { id: "builtin:action-items", name: "Action items", body: "List the tasks.\n{{note}}", builtin: true },
    { id: "builtin:clean-up", name: "Clean up my writing", body: "Clean it up.\n{{note}}", builtin: true },
    { id: "builtin:email", name: "Draft an email", body: "Write an email.\n{{note}}", builtin: true },
];

export const LIMITS = { max_prompts: 50, max_name_chars: 80, max_body_chars: 8000 };

/** The view the core answers for some store content. */
export function viewOf({ custom = [], order = [], defaultId = null, setAside = 0, limits = LIMITS } = {}) {
    const all = [...BUILTINS, ...custom.map((p) => ({ ...p, builtin: false }))];
    const taken = new Set();
    const prompts = [];
    for (const id of order) {
        const entry = all.find((p) => p.id === id && !taken.has(p.id));
        if (entry) {
            taken.add(entry.id);
            prompts.push(entry);
        }
    }
    for (const entry of all) if (!taken.has(entry.id)) prompts.push(entry);
    const resolved = all.some((p) => p.id === defaultId) ? defaultId : "builtin:summarize";
    return { prompts, default_id: resolved, placeholder: "{{note}}", limits, set_aside: setAside };
}

/** A library that answers like the core; `refuse[cmd]` makes that command reject with its value. */
export function fakeLibrary(initial = {}) {
    const store = { custom: [], order: [], defaultId: null, setAside: 0, limits: LIMITS, ...initial };
    const calls = [];
    const refuse = {};
    const invoke = async (cmd, args) => {
        calls.push({ cmd, args });
        await Promise.resolve();
        if (cmd in refuse) throw refuse[cmd];
        switch (cmd) {
            case "get_prompts":
                break;
            case "set_prompts":
                store.custom = args.custom.map((p) => ({ ...p }));
                store.defaultId = args.defaultId;
                break;
            case "set_prompt_order":
                store.order = [...args.order];
                break;
            case "reset_prompts":
                Object.assign(store, { custom: [], order: [], defaultId: null, setAside: 0 });
                break;
            default:
                throw `no command ${cmd}`;
        }
        return viewOf(store);
    };
    const writes = () => calls.filter((c) => c.cmd !== "get_prompts");
    return { store, calls, refuse, invoke, writes };
}

/** The main window with the Prompts card started against a stand-in library. */
export async function openCard(initial = {}, options = {}) {
    const dom = mainWindowDom({ pretendToBeVisual: true });
    const { document: doc } = dom.window;
    const lib = fakeLibrary(initial);
    const card = setupPromptsCard({ doc, win: dom.window, invoke: lib.invoke, random: options.random ?? (() => "fixed-id") });
    await card.ready;
    await settle();
    const $ = (id) => doc.getElementById(id);
    const rows = () => [...$("prompts-list").children];
    const row = (name) => rows().find((li) => li.querySelector(".prompt-name")?.textContent === name);
    const button = (li, label) => [...li.querySelectorAll("button")].find((b) => b.textContent === label);
    const names = () => rows().map((li) => li.querySelector(".prompt-name")?.textContent ?? "(editor)");
    const press = async (el) => {
        el.dispatchEvent(new dom.window.MouseEvent("pointerdown", { bubbles: true }));
        el.click();
        await settle();
    };
    const type = (el, value) => {
        el.value = value;
        el.dispatchEvent(new dom.window.Event("input", { bubbles: true }));
    };
    const editor = () => $("prompts-list").querySelector(".prompt-editor");
    return { dom, doc, win: dom.window, card, lib, $, rows, row, button, names, press, type, editor };
}
