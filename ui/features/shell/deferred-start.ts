// The start-up of the main window's pages that are not in view at load
// (Cleanup, Dictionary and Snippets, ZelmPad, History, Your Voice, and the
// AI page's Prompts card). Each asks the core for its data as it starts, and
// at load those requests would queue ahead of the ones of the pages the user
// sees. So they wait, in the order they were queued, until the first of: the
// Settings page has hydrated and the window is idle, a page is shown (it may
// be one of them: it starts already in view, so it asks for its data at once,
// and before it hears it is shown), or a fallback time after the first one
// queued, should the Settings page never settle.
//
// A window opened onto one of the waiting pages (History, say) starts that
// page at once; the others then wait for its first paint as well, so that
// starting them does not hold back the frame the user is waiting for. The
// route the window was opened with is asked of the core at load, and the
// Settings page may settle before its answer comes: until the route is known,
// that settling does not release the others.

type Start = () => void;

interface Waiting {
    start: Start;
    tab: string | null;  // the tab the page belongs to, when it is named
}

export interface IdleHost {
    setTimeout(run: () => void, ms: number): unknown;
    requestIdleCallback?: (run: () => void, options?: { timeout: number }) => unknown;
}

export interface FrameHost extends IdleHost {
    requestAnimationFrame?: (run: () => void) => unknown;
}

/** How long the waiting pages wait at most for the visible page to settle. */
export const FALLBACK_START_MS = 2000;
/** How long an idle callback may be put off by a busy window. */
export const IDLE_TIMEOUT_MS = 100;

export class WaitingStarts {
    private readonly waiting: Waiting[] = [];
    private released = false;
    private timerSet = false;
    // The tab shown whose pages started ahead of the others, until its first paint.
    private paintAwaited: string | null = null;
    // While the route at load is being asked for: the idle release asked for meanwhile.
    private routeAwaited = false;
    private idleAsked: IdleHost | null = null;

    constructor(private readonly host: IdleHost) {}

    /** Runs `start` now if the waiting is over, else once it is. `tab` names the tab the page
     *  belongs to, so that the page can start alone when its tab is shown first. */
    add(start: Start, tab: string | null = null): void {
        if (this.released) {
            start();
            return;
        }
        if (!this.timerSet) {
            this.timerSet = true;
            this.host.setTimeout(() => this.startAll(), FALLBACK_START_MS);
        }
        this.waiting.push({ start, tab });
    }

    /** Starts every waiting page, in the order they were queued; later calls do nothing.
     *  One that throws does not keep the rest from starting. */
    startAll(): void {
        if (this.released) return;
        this.released = true;
        this.paintAwaited = null;
        run(this.waiting.splice(0));
    }

    /** `tab` is about to be shown. The first time, when pages of that tab are waiting, they start
     *  now and the others wait on for its first paint (`tabPainted`); otherwise every waiting page
     *  starts now. */
    startShown(tab: string): void {
        if (this.released) return;
        const own = this.waiting.filter((w) => w.tab === tab);
        if (this.paintAwaited !== null || own.length === 0) {
            this.startAll();
            return;
        }
        this.paintAwaited = tab;
        this.waiting.splice(0, this.waiting.length, ...this.waiting.filter((w) => w.tab !== tab));
        run(own);
    }

    /** `tab` has drawn its first content: when the others wait for it, they start when the window is next idle. */
    tabPainted(tab: string, host: IdleHost = this.host): void {
        if (this.released || this.paintAwaited !== tab) return;
        this.paintAwaited = null;
        this.startAllWhenIdle(host);
    }

    /** The window is asking for the route it was opened with. */
    awaitRoute(): void {
        if (!this.released) this.routeAwaited = true;
    }

    /** The route at load is known, and shown when there was one: an idle release asked for
     *  meanwhile goes ahead (after the first paint of the tab it showed, when that is to come). */
    routeKnown(): void {
        if (!this.routeAwaited) return;
        this.routeAwaited = false;
        const host = this.idleAsked;
        this.idleAsked = null;
        if (host !== null) this.startAllWhenIdle(host);
    }

    /** `tab` has put its first content into the document: `tabPainted` once the frame that shows
     *  it is drawn (at once in a window that draws no frames). */
    tabDrawn(tab: string, host: FrameHost): void {
        if (typeof host.requestAnimationFrame !== "function") this.tabPainted(tab, host);
        else host.requestAnimationFrame(() => host.setTimeout(() => this.tabPainted(tab, host), 0));
    }

    /** The visible page has what it needs: the waiting pages start when the window is next idle
     *  (after the route at load is known, and after the first paint of a tab shown first, when
     *  those are still to come). */
    startAllWhenIdle(host: IdleHost = this.host): void {
        if (this.released || this.paintAwaited !== null) return;
        if (this.routeAwaited) {
            this.idleAsked = host;
            return;
        }
        if (typeof host.requestIdleCallback === "function") host.requestIdleCallback(() => this.startAll(), { timeout: IDLE_TIMEOUT_MS });
        else host.setTimeout(() => this.startAll(), 0);
    }
}

function run(starts: readonly Waiting[]): void {
    for (const { start } of starts) {
        try {
            start();
        } catch {
            console.error("[deferred-start] a page failed to start");
        }
    }
}

const windowStarts = new WaitingStarts({ setTimeout: (run, ms) => setTimeout(run, ms) });

/** A page not in view at load: `start` runs once the window's waiting is over, or when `tab` is shown. */
export function startLater(start: Start, tab: string | null = null): void {
    windowStarts.add(start, tab);
}

/** `tab` is about to be shown: its waiting pages start now, and the others now or after its first paint. */
export function startWaitingPages(tab: string): void {
    windowStarts.startShown(tab);
}

/** `tab` has put its first content into the document: once the frame that shows it is drawn, the
 *  pages that waited for it start when `win` is next idle. Started in the turn that put it there,
 *  their work held that frame back. */
export function startWaitingPagesAfterFrame(tab: string, win: Window): void {
    windowStarts.tabDrawn(tab, {
        setTimeout: (run, ms) => win.setTimeout(run, ms),
        requestIdleCallback: win.requestIdleCallback?.bind(win),
        requestAnimationFrame: win.requestAnimationFrame?.bind(win),
    });
}

/** The window asks for the route it was opened with; `routeAtLoadKnown` once it has the answer. */
export function awaitRouteAtLoad(): void {
    windowStarts.awaitRoute();
}

export function routeAtLoadKnown(): void {
    windowStarts.routeKnown();
}

/** The visible page has hydrated: the waiting pages start when `host` is next idle. */
export function startWaitingPagesWhenIdle(host: IdleHost): void {
    windowStarts.startAllWhenIdle(host);
}
