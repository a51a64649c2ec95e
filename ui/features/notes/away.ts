// The line that says a dictation is going to another window, and putting the
// caret at the end of a note so it is ready to be dictated into.

export const AWAY_LINE = "You're dictating into another window. To dictate here, finish this one, then click in the note.";

export function awayLine(state: string | null | undefined, focused: boolean): string {
    if (focused || state === null || state === undefined || state === "idle") return "";
    return AWAY_LINE;
}

export interface NoteAwayLine {
    setState(state: string | null | undefined): void;
    setFocused(focused: boolean): void;
}

export function createNoteAwayLine(el: Element, focused: boolean): NoteAwayLine {
    let state: string | null | undefined = null;
    let isFocused = focused;
    const paint = () => {
        const text = awayLine(state, isFocused);
        if (el.textContent !== text) el.textContent = text;
    };
    paint();
    return {
        setState(next) {
            state = next;
            paint();
        },
        setFocused(next) {
            isFocused = next;
            paint();
        },
    };
}

export function focusAtEnd(area: HTMLTextAreaElement): void {
    area.focus();
    const end = area.value.length;
    area.setSelectionRange(end, end);
    area.scrollTop = area.scrollHeight;
}
