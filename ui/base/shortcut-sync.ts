// The in-window signal that the dictation shortcut may have changed. It
// carries no chord: each listener asks the core what it holds now.

const listeners: Array<() => void> = [];

export function onShortcutChanged(listener: () => void): void {
    listeners.push(listener);
}

/** Runs every listener in registration order, over a copy of the list; one
 *  that throws does not stop the others. */
export function announceShortcutChanged(): void {
    for (const listener of [...listeners]) {
        try {
            listener();
        } catch {
            console.error("[shortcut-sync] a listener threw");
        }
    }
}
