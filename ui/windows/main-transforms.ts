// The Cleanup, Dictionary and Snippets pages of the main window, started
// from one read of the stored lists.
//
// Every setter replaces a whole list, so two rules hold throughout: a list
// stays locked until the stored lists are read and painted (an empty-looking
// list that could be edited would overwrite every saved rule with one Add),
// and a refused write repaints a list from the stored value only when no
// later edit or send has begun since (the newer write carries the list as
// the user has it). Rejection texts are never shown or logged: they may hold
// the user's words.

import { type Bridge, CMD_GET_SETTINGS, CMD_GET_TRANSFORM_DEFAULTS, invoke } from "../bridge/ipc.js";
import { BRIDGE_READY_DELAY_MS, BRIDGE_READY_RETRIES, readStored, type Stored, waitForBridge } from "../bridge/transforms.js";
import { benchMark } from "../base/bench-mark.js";
import { registerRuleEditor } from "../base/rule-from-history.js";
import { type Timers, realTimers } from "../base/timers.js";
import type { ChipList } from "../widgets/chip-list.js";
import { loadFailedLine, notStartedLine, placeLoadError, removeLoadErrors } from "../widgets/list-edit.js";
import { CLEANUP_KEEPS, CleanupPage } from "../features/cleanup/page.js";
import { DICTIONARY_KEEPS, DictionaryList, type RuleFromHistory, vocabularyList } from "../features/dictionary/page.js";
import { SNIPPETS_KEEPS, SnippetList } from "../features/snippets/page.js";
import { onPageShown } from "../features/shell/navigation.js";
import { startLater } from "../features/shell/deferred-start.js";
import type { Page } from "../base/page.js";

/** What the banner says each list keeps after a refused write. */
export const KEEPS = { ...CLEANUP_KEEPS, ...DICTIONARY_KEEPS, ...SNIPPETS_KEEPS } as const;

function byId<T extends HTMLElement>(doc: Document, id: string): T | null {
    return doc.getElementById(id) as T | null;
}

export class TransformsPages {
    readonly cleanup: CleanupPage;
    readonly vocabulary: ChipList | null;
    readonly dictionary: DictionaryList | null;
    readonly snippets: SnippetList | null;
    private builtinKnown = false;

    constructor(
        private readonly doc: Document,
        win: Window,
        private readonly bridge: Bridge,
        timers: Timers = realTimers,
    ) {
        this.cleanup = new CleanupPage(doc, win, bridge);
        this.vocabulary = vocabularyList(doc, win, bridge);
        const dictRows = byId(doc, "dict-rows");
        this.dictionary = dictRows === null ? null
            : new DictionaryList(doc, win, bridge, timers, dictRows, byId(doc, "dict-add"), byId(doc, "dict-empty"));
        const snipRows = byId(doc, "snippet-rows");
        this.snippets = snipRows === null ? null
            : new SnippetList(doc, win, bridge, snipRows, byId(doc, "snippet-add"), byId(doc, "snippet-empty"), byId(doc, "snippet-order-hint"));
        this.cleanup.start();
    }

    setAllLocked(locked: boolean): void {
        this.cleanup.setLocked(locked);
        this.vocabulary?.setLocked(locked);
        this.dictionary?.setLocked(locked);
        this.snippets?.setLocked(locked);
    }

    /** The user's data first, then the built-in lists for Reset. */
    async hydrate(): Promise<void> {
        this.setAllLocked(true);
        // Both asked at once; the user's data is still painted first.
        const settings = invoke(CMD_GET_SETTINGS, undefined, this.bridge);
        const defaults = this.builtinKnown ? null : invoke(CMD_GET_TRANSFORM_DEFAULTS, undefined, this.bridge);
        defaults?.catch(() => undefined);
        let stored: Stored | null = null;
        try {
            stored = readStored(await settings);
            benchMark("transforms-read");
        } catch {
            console.warn("[transforms-ui] get_settings was refused");
        }
        removeLoadErrors(this.doc);
        if (stored === null) {
            const retry = (): void => void this.hydrate();
            placeLoadError(byId(this.doc, "dict-rows"), loadFailedLine("dictionary rules"), retry);
            placeLoadError(byId(this.doc, "snippet-rows"), loadFailedLine("snippets"), retry);
        } else {
            this.paint(stored);
        }
        if (defaults !== null) {
            try {
                this.cleanup.setBuiltin(await defaults);
                this.builtinKnown = true;
            } catch {
                console.warn("[transforms-ui] get_transform_defaults was refused");
            }
        }
        this.cleanup.paintLists();
    }

    private paint(stored: Stored): void {
        this.cleanup.paint(stored);
        // Unlocked first, so the rows and cards are made unlocked rather than unlocked one by one after.
        if (this.dictionary !== null) {
            this.dictionary.loaded = true;
            this.dictionary.setLocked(false);
            this.dictionary.paint(stored.dictionary);
        }
        if (this.snippets !== null) {
            this.snippets.loaded = true;
            this.snippets.setLocked(false);
            this.snippets.paint(stored.snippets);
        }
        this.vocabulary?.show(stored.vocabulary);
        this.vocabulary?.setLocked(false);
        this.cleanup.paintLists();
    }

    /** The History page's "Make a rule": refused (false) while the lists are locked. */
    ruleFromHistory(rule: RuleFromHistory): boolean {
        return this.dictionary?.fromHistory(rule) ?? false;
    }

    ruleIsSaved(heard: string): boolean {
        return this.dictionary?.isSaved(heard) ?? false;
    }

    pageShown(tab: string): void {
        if (tab !== "dictionary") this.dictionary?.dropPending();
    }

    listenToCore(): Promise<void> {
        return this.cleanup.listenToCore();
    }
}

let started: TransformsPages | null = null;

/** The entry point of the History page's "Make a rule" (false while the lists are locked or not started). */
export function onRuleFromHistory(rule: RuleFromHistory): boolean {
    return started?.ruleFromHistory(rule) ?? false;
}

/** Whether the dictionary holds a saved rule for `heard`. */
export function ruleIsSaved(heard: string): boolean {
    return started?.ruleIsSaved(heard) ?? false;
}

export async function initTransforms(doc: Document, win: Window, timers: Timers = realTimers): Promise<TransformsPages | null> {
    const bridge = await waitForBridge(win, timers, BRIDGE_READY_RETRIES, BRIDGE_READY_DELAY_MS);
    if (bridge === null) {
        console.warn("[transforms-ui] the page API never appeared");
        placeLoadError(doc.getElementById("dict-rows"), notStartedLine("dictionary rules"));
        placeLoadError(doc.getElementById("snippet-rows"), notStartedLine("snippets"));
        return null;
    }
    // For the page benchmarks: from here to the lists unlocked.
    benchMark("transforms-hydrating");
    const pages = new TransformsPages(doc, win, bridge, timers);
    started = pages;
    registerRuleEditor({ begin: (words, caretInHeard) => pages.ruleFromHistory({ heard: words, caret: caretInHeard ? "heard" : "write" }) });
    onPageShown((tab) => pages.pageShown(tab));
    // The listener is asked for first but not waited for: the stored lists
    // need nothing from it, and at start-up every answer queues behind the
    // other pages' requests, so waiting would cost a whole turn of that queue.
    const listening = pages.listenToCore();
    await pages.hydrate();
    benchMark("transforms-hydrated");
    await listening;
    return pages;
}

/** The Cleanup, Dictionary and Snippets pages, started when the pages not in view start. */
export function transformsPages(doc: Document, win: Window): Page {
    return {
        start: () => {
            if (doc.getElementById("transforms-page") !== null) startLater(() => void initTransforms(doc, win));
        },
    };
}
