// The notes surfaces' status line. A sticky text is one a routine repaint
// must not overwrite; the guard that honours it lives with the caller, so a
// user's own action (copy, delete) still reports after a warning.

export interface StatusLine {
    set(text: string): void;
    setSticky(text: string): void;
    clearSticky(): void;
    hasSticky(): boolean;
}

export function createStatusLine(el: Element | null): StatusLine {
    let sticky = false;
    const write = (text: string) => {
        if (el && el.textContent !== text) el.textContent = text;
    };
    return {
        set(text) {
            sticky = false;
            write(text);
        },
        setSticky(text) {
            sticky = true;
            write(text);
        },
        clearSticky() {
            sticky = false;
        },
        hasSticky: () => sticky,
    };
}
