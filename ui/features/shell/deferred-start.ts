// The start-up of the main window's pages that are not in view at load
// (Cleanup, Dictionary and Snippets, ZelmPad, History, Your Voice, and the
// AI page's Prompts card). Each asks the core for its data as it starts, and
// at load those requests would queue ahead of the ones of the pages the user
// sees. So they wait, in the order they were queued, until the first of: the
// Settings page has hydrated and the window is idle, a page is shown (it may
// be one of them: it starts already in view, so it asks for its data at once,
// and before it hears it is shown), or a fallback time after the first one
// queued, should the Settings page never settle.

type Start = () => void;

export interface IdleHost {
    setTimeout(run: () => void, ms: number): unknown;
    requestIdleCallback?: (run: () => void, options?: { timeout: number }) => unknown;
}

/** How long the waiting pages wait at most for the visible page to settle. */
export const FALLBACK_START_MS = 2000;
/** How long an idle callback may be put off by a busy window. */
export const IDLE_TIMEOUT_MS = 100;

export class WaitingStarts {
    private readonly waiting: Start[] = [];
    private released = false;

    constructor(private readonly host: IdleHost) {}

    /** Runs `start` now if the waiting is over, else once it is. */
    add(start: Start): void {
        if (this.released) {
            start();
            return;
        }
        if (this.waiting.length === 0) this.host.setTimeout(() => this.startAll(), FALLBACK_START_MS);
        this.waiting.push(start);
    }

    /** Starts every waiting page, in the order they were queued; later calls do nothing.
     *  One that throws does not keep the rest from starting. */
    startAll(): void {
        if (this.released) return;
        this.released = true;
        for (const start of this.waiting.splice(0)) {
            try {
                start();
            } catch {
                console.error("[deferred-start] a page failed to start");
            }
        }
    }

    /** The visible page has what it needs: the waiting pages start when the window is next idle. */
    startAllWhenIdle(host: IdleHost = this.host): void {
        if (this.released) return;
        if (typeof host.requestIdleCallback === "function") host.requestIdleCallback(() => this.startAll(), { timeout: IDLE_TIMEOUT_MS });
        else host.setTimeout(() => this.startAll(), 0);
    }
}

const windowStarts = new WaitingStarts({ setTimeout: (run, ms) => setTimeout(run, ms) });

/** A page not in view at load: `start` runs once the window's waiting is over. */
export function startLater(start: Start): void {
    windowStarts.add(start);
}

/** A page is about to be shown: every waiting page starts now. */
export function startWaitingPages(): void {
    windowStarts.startAll();
}

/** The visible page has hydrated: the waiting pages start when `host` is next idle. */
export function startWaitingPagesWhenIdle(host: IdleHost): void {
    windowStarts.startAllWhenIdle(host);
}
