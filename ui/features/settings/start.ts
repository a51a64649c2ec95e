// Start-up of the main window's settings pages: the save banner, the Settings
// page with its cards, the Model card and the live-caption box, in the order
// the page needs them (hints painted as their handlers attach, then the
// event listeners, then hydration).

import { AboutAndData } from "./about.js";
import { type Bridge, getBridge } from "../../bridge/ipc.js";
import { type Timers, realTimers } from "../../base/timers.js";
import { ModelCard } from "./model-card.js";
import { PreviewBox } from "./caption-model.js";
import { copySummary, statusLine } from "../shell/report-problem.js";
import { initSaveBanner, notSavedSentence } from "../shell/save-banner.js";
import { type KeepsPainters, memoryWarningSentence, SettingsPage } from "./page.js";
import { modelFolderText } from "./model-card.js";
import { navigateTo, onPageShown, revealCard } from "../shell/navigation.js";
import { Tour } from "./tour.js";
import { startWaitingPagesWhenIdle } from "../shell/deferred-start.js";
import { WhatLeavesPage } from "./what-leaves.js";
import { SettingsSearch } from "./search.js";
import { LINUX_OPEN_WINDOW_HINT, ShortcutRecorder } from "./shortcut-recorder.js";
import { onLinux, useDeskTexts } from "../shell/desk.js";
import { injectModeHint, LINUX_TERMINAL_HINT } from "./cards.js";
import { benchMark } from "../../base/bench-mark.js";


export interface SettingsParts {
    page: SettingsPage;
    model: ModelCard;
    preview: PreviewBox;
    recorder: ShortcutRecorder;
    search: SettingsSearch | null;
    about: AboutAndData;
    leaves: WhatLeavesPage;
    tour: Tour;
    /** Resolves once hydration has settled. */
    ready: Promise<void>;
}

/** The Settings page's texts that name what only Windows has, in their Linux form. */
function linuxSettingsTexts(platform: string): ReadonlyMap<string, string | null> {
    return new Map([
        ["open-window-shortcut-hint", LINUX_OPEN_WINDOW_HINT],
        ["inject-mode-hint", injectModeHint("paste", true)],
        ["inject-mode-terminal-hint", LINUX_TERMINAL_HINT],
        ["model-folder-path", modelFolderText(platform, null)],
    ]);
}

export function initSettings(
    doc: Document,
    win: Window,
    bridge: Bridge | null = getBridge(),
    timers: Timers = realTimers,
    navigate: (tab: string) => boolean = navigateTo,
    keeps: KeepsPainters = {},
): SettingsParts {
    // For the page benchmarks: the page's own share of the load, from here to hydrated.
    benchMark("settings-start");
    const mac = /mac/i.test(win.navigator?.platform ?? "");
    const recorder = new ShortcutRecorder(doc, bridge, timers, mac);
    const model = new ModelCard(doc, bridge, timers);
    const banner = initSaveBanner(doc, win, bridge);
    const preview = new PreviewBox(doc, bridge, banner.manager);
    const page = new SettingsPage({
        doc,
        win,
        bridge,
        timers,
        banner: banner.manager,
        recorder,
        model,
        keeps,
        onLivePreview: (stored) => preview.setStored(stored),
    });
    model.attach({
        switchModel: (m) => page.switchModel(m),
        statusProvisional: (text) => page.statusLine.provisional(text),
        sayNotSaved: (keeps) => banner.manager.show(notSavedSentence(keeps)),
        memoryWarning: (m) => memoryWarningSentence(m, bridge),
    });
    page.wire();
    const search = SettingsSearch.start(doc, { navigate, timers });

    const platform = win.navigator?.platform ?? "";
    if (onLinux(win)) useDeskTexts(doc, linuxSettingsTexts(platform));
    const about = new AboutAndData(doc, bridge);
    about.wire();
    const builtIn = (): Promise<boolean | null> => model.carriesBuiltIn();
    const leaves = new WhatLeavesPage(doc, bridge, builtIn);
    leaves.wireDoors(navigate, (tab, card) => {
        const target = doc.getElementById(tab + "-page");
        if (target !== null) revealCard(target, card);
    });
    const tour = new Tour(doc, win, bridge, timers, /win/i.test(platform), builtIn);
    doc.getElementById("replay-tour")?.addEventListener("click", () => void tour.replay());
    const dataStatus = statusLine(doc.getElementById("open-data-dir-status"));
    doc.getElementById("copy-diagnostic-summary")?.addEventListener("click", () => void copySummary(dataStatus, bridge));
    onPageShown((tab) => {
        leaves.setActive(tab === "what-leaves");
        if (tab === "general") about.clearFolderStatus();
    });

    const ready = (async () => {
        let tourShown: Promise<void> = Promise.resolve();
        try {
            // The reads go out in the same turn as the registrations, not once
            // they are answered: the core takes a window's requests in the order
            // they were sent, so each read is answered after the registrations
            // ahead of it are in place, and a change it does not see comes as an
            // event. One round trip to the core instead of two in a row.
            const listening = Promise.all([page.listenToCore(), model.listenToCore(win), preview.wire(), leaves.listenToCore(), tour.listenToCore()]);
            // The preview box's read and the page's go together; each paints its own controls.
            const previewLoaded = preview.load();
            const hydrated = page.hydrateFromPersisted();
            await listening;
            // The tour never waits for the page: a microphone list that hangs must not keep it from showing.
            tourShown = tour.decideToShow();
            // The banner's question is on its way meanwhile: the page's reads do not queue behind it.
            await hydrated;
            await previewLoaded;
            await banner.ready;
            // For the page benchmarks: load to hydrated.
            benchMark("settings-hydrated");
        } finally {
            // The pages not in view asked nothing yet, so that this page's requests came first.
            startWaitingPagesWhenIdle({ setTimeout: (run, ms) => timers.setTimeout(run, ms), requestIdleCallback: win.requestIdleCallback?.bind(win) });
        }
        const paths = await about.loadPaths();
        const folder = doc.getElementById("model-folder-path");
        if (folder !== null) folder.textContent = modelFolderText(platform, paths?.models_dir ?? null);
        await Promise.all([about.watchLeftovers(), about.loadAbout(), leaves.request(), tourShown]);
    })();
    return { page, model, preview, recorder, search, about, leaves, tour, ready };
}
