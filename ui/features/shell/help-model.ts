// The help window's sentences about the built-in model, true to the build:
// the page carries the texts of a build that has one, and a build without
// one puts its own in their place once the core has said so.

import type { Page } from "../../base/page.js";
import type { Bridge } from "../../bridge/ipc.js";
import { askBuiltIn } from "../../bridge/models.js";
import { useDeskTexts } from "./desk.js";

/** The help window's model sentences, by id, for a build without the built-in model. */
export const NO_BUILT_IN_HELP_TEXTS: ReadonlyMap<string, string> = new Map([
    ["help-languages-model", "This build has no built-in model, so every language, English too, needs a model file."],
    [
        "help-model-lead",
        "This build of ZelmApp has no built-in model, so it cannot dictate until it has one: put a whisper model file in the models folder (see Use your own model file below) and choose it in Settings.",
    ],
    ["help-own-model-fallback", "a file it cannot load is reported, and dictation waits until a model loads."],
]);

/** Puts the help window's model sentences in the build's form: a build without the built-in model gets its own; with one, or when the core did not say, the page's stay. */
export function useHelpModelTexts(doc: Document, hasBuiltIn: boolean | null): void {
    if (hasBuiltIn === false) useDeskTexts(doc, NO_BUILT_IN_HELP_TEXTS);
}

/** The help window's part that asks the core whether this build carries the built-in model and words the guide to match. */
export function helpModelPage(doc: Document, bridge: Bridge | null): Page {
    return {
        start: () => {
            void askBuiltIn(bridge).then((has) => useHelpModelTexts(doc, has));
        },
    };
}
