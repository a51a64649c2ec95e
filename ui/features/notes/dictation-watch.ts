// What the notes window follows of the dictation: the program's state (for
// the formatting bar's gate and the away line) and the delivery going on,
// heard as events and asked once at the start. An answer to an older ask
// never overwrites a newer one, and an event heard before the first answer
// wins over it.

import {
    type Bridge,
    CMD_GET_APP_STATE,
    CMD_GET_DELIVERY_ACTIVITY,
    EV_DELIVERY_ACTIVITY,
    EV_STATE,
    invoke,
    listen,
} from "../../bridge/ipc.js";
import type { DeliveryActivity, NoteFormatting } from "./format.js";
import type { NoteAwayLine } from "./away.js";

type AppState = { state?: string; session_id?: number } | null | undefined;

export class DictationWatch {
    private stateHeard = false;
    private deliveryListening = false;
    private askSeq = 0;
    private applied = 0;

    constructor(
        private readonly bridge: Bridge,
        private readonly formatting: NoteFormatting,
        private readonly away: NoteAwayLine | null,
    ) {}

    /** Listens, then asks what listening may have missed. */
    async start(): Promise<void> {
        try {
            const stateListen = listen(EV_STATE, (e) => this.heardState(e.payload as AppState), this.bridge);
            const deliveryListen = listen(EV_DELIVERY_ACTIVITY, () => void this.askDelivery(), this.bridge).then(
                (u) => {
                    this.deliveryListening = true;
                    return u;
                },
                () => null,
            );
            await stateListen;
            await deliveryListen;
        } catch {
            return;
        }
        const asks: Promise<unknown>[] = [
            invoke<AppState>(CMD_GET_APP_STATE, undefined, this.bridge).then(
                (s) => {
                    if (!this.stateHeard) this.showState(s);
                },
                () => undefined,
            ),
        ];
        if (this.deliveryListening) asks.push(this.askDelivery());
        await Promise.all(asks);
    }

    private heardState(p: AppState): void {
        this.stateHeard = true;
        this.showState(p);
        if (this.deliveryListening) void this.askDelivery();
    }

    private showState(s: AppState): void {
        this.formatting.setAppState(s?.state ?? null, s?.session_id ?? null);
        this.away?.setState(s?.state ?? null);
    }

    private async askDelivery(): Promise<void> {
        this.askSeq += 1;
        const mine = this.askSeq;
        let answer: DeliveryActivity | null = null;
        try {
            answer = (await invoke<DeliveryActivity | null>(CMD_GET_DELIVERY_ACTIVITY, undefined, this.bridge)) ?? null;
        } catch {
            answer = null;
        }
        if (mine < this.applied) return;
        this.applied = mine;
        this.formatting.setDelivery(answer);
    }
}
