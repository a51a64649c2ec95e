// The Cleanup, Dictionary and Snippets pages opened in jsdom against a
// stand-in core, and the two ways a test types into their fields.
import { initTransforms } from "../../../../ui/dist/windows/main-transforms.js";
import { NOT_SAVED_EVENT } from "../../../../ui/dist/features/shell/save-banner.js";
import { fakeBridge, fakeClock, mainWindowDom, settle } from "../../helpers.mjs";

export const DEFAULTS = { filler_words: ["um", "uh", "er"], backtrack_triggers: ["scratch that", "no wait"] };

export function settings(transforms = {}, rest = {}) {
    return {
        vocabulary: [],
        spoken_punctuation: false,
        punctuation: true,
        no_punctuation_apps: [],
        ...rest,
        transforms: {
            remove_fillers: true,
            enable_backtrack: false,
            filler_words: null,
            backtrack_triggers: null,
            dictionary: [],
            snippets: [],
            ...transforms,
        },
    };
}

export async function open(answers, { bridge: withBridge = true } = {}) {
    const dom = mainWindowDom();
    const win = dom.window;
    const fake = fakeBridge({ get_transform_defaults: DEFAULTS, ...answers });
    if (withBridge) win.__ZELMAPP__ = fake.bridge;
    const clock = fakeClock();
    const banners = [];
    win.addEventListener(NOT_SAVED_EVENT, (e) => banners.push(e.detail));
    const started = initTransforms(win.document, win, clock);
    await settle();
    const pages = await started;
    await settle();
    const $ = (id) => win.document.getElementById(id);
    const chips = (id) => [...$(id).querySelectorAll(".chip-text")].map((c) => c.textContent);
    return { dom, win, doc: win.document, $, chips, pages, clock, banners, ...fake };
}

export function type(win, input, text, key) {
    input.value = text;
    input.dispatchEvent(new win.Event("input", { bubbles: true }));
    if (key) input.dispatchEvent(new win.KeyboardEvent("keydown", { key, bubbles: true }));
}

export function change(win, input, text) {
    input.value = text;
    input.dispatchEvent(new win.Event("input", { bubbles: true }));
    input.dispatchEvent(new win.Event("change", { bubbles: true }));
}
