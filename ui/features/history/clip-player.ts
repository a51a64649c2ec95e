// The one player of saved recordings: fetches a clip's bytes, plays them from
// an object URL and reports its state. Every await checks a ticket raised by
// each user action, and a URL is released only by name while it is the
// installed one, so a late answer can neither start sound nor silence the
// clip that replaced it.

export const PLAYBACK_GENERIC_ERROR = "That recording could not be played.";

export type PlaybackState =
    | { kind: "idle" }
    | { kind: "loading"; clipId: string }
    | { kind: "playing"; clipId: string }
    | { kind: "paused"; clipId: string }
    | { kind: "error"; clipId: string; message: string };

export interface AudioSink {
    src: string;
    currentTime: number;
    play(): Promise<void> | void;
    pause(): void;
}

export interface ClipPlayerDeps {
    fetchBytes(clipId: string): Promise<ArrayBuffer>;
    createUrl(bytes: ArrayBuffer): string;
    revokeUrl(url: string): void;
    sink: AudioSink;
    onState(state: PlaybackState): void;
}

export class ClipPlayer {
    private clip: string | null = null;
    private url: string | null = null;
    private ticket = 0;
    private state: PlaybackState = { kind: "idle" };

    constructor(private readonly deps: ClipPlayerDeps) {}

    current_state(): PlaybackState {
        return this.state;
    }

    toggle(clipId: string): void {
        const s = this.state;
        if (s.kind === "playing" && s.clipId === clipId) {
            this.ticket += 1;
            this.deps.sink.pause();
            this.enter({ kind: "paused", clipId });
            return;
        }
        if (s.kind === "paused" && s.clipId === clipId && this.url !== null) {
            this.resume(clipId);
            return;
        }
        void this.load(clipId);
    }

    stop(): void {
        this.ticket += 1;
        this.deps.sink.pause();
        if (this.url !== null) this.release(this.url);
        this.clip = null;
        if (this.state.kind !== "idle") this.enter({ kind: "idle" });
    }

    onEnded(): void {
        if (this.state.kind !== "playing") return;
        this.deps.sink.currentTime = 0;
        this.enter({ kind: "paused", clipId: this.state.clipId });
    }

    onElementError(): void {
        if (this.url === null || this.clip === null) return;
        this.ticket += 1;
        this.release(this.url);
        this.enter({ kind: "error", clipId: this.clip, message: PLAYBACK_GENERIC_ERROR });
    }

    private resume(clipId: string): void {
        const mine = ++this.ticket;
        let played: Promise<void> | void;
        try {
            played = this.deps.sink.play();
        } catch {
            played = Promise.reject(new Error("play"));
        }
        Promise.resolve(played).then(
            () => {
                if (mine === this.ticket) this.enter({ kind: "playing", clipId });
            },
            () => {
                if (mine === this.ticket) this.enter({ kind: "error", clipId, message: PLAYBACK_GENERIC_ERROR });
            },
        );
    }

    private async load(clipId: string): Promise<void> {
        const mine = ++this.ticket;
        // In the same turn as the press: two clips never sound at once.
        this.deps.sink.pause();
        if (this.url !== null) this.release(this.url);
        this.clip = clipId;
        this.enter({ kind: "loading", clipId });

        let bytes: ArrayBuffer;
        try {
            bytes = await this.deps.fetchBytes(clipId);
        } catch (why) {
            if (mine !== this.ticket) return;
            const message = typeof why === "string" && why !== "" ? why : PLAYBACK_GENERIC_ERROR;
            this.enter({ kind: "error", clipId, message });
            return;
        }
        // An abandoned load makes no URL, so its bytes are freed.
        if (mine !== this.ticket) return;

        const url = this.deps.createUrl(bytes);
        this.url = url;
        this.deps.sink.src = url;
        this.deps.sink.currentTime = 0;
        try {
            await this.deps.sink.play();
        } catch {
            if (mine !== this.ticket) return;
            this.release(url);
            this.enter({ kind: "error", clipId, message: PLAYBACK_GENERIC_ERROR });
            return;
        }
        if (mine !== this.ticket) {
            this.release(url);
            return;
        }
        this.enter({ kind: "playing", clipId });
    }

    /** Only the URL named, and only while it is the installed one. */
    private release(url: string): void {
        if (this.url !== url) return;
        this.deps.revokeUrl(url);
        this.url = null;
        this.deps.sink.src = "";
    }

    private enter(state: PlaybackState): void {
        this.state = state;
        this.deps.onState(state);
    }
}
