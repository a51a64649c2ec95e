// The length limit of a text field as the user meets it: the field stops
// taking text at its limit, and a line beside it says so while the text is at
// it. A text stored before the limit came may be longer: the field keeps it
// whole (a maxlength never cuts a value that is already there), and the line
// shows while it is focused.

/** "“Heard as” holds up to 200 characters." */
export function limitSentence(what: string, max: number): string {
    return `${what} holds up to ${groupedCount(max)} characters.`;
}

/** A whole count as English writes it ("1,000"). The pages build these
 *  sentences as they start, and a page's first number formatted through the
 *  locale machinery costs it some 15 ms of start-up; other numbers go there. */
export function groupedCount(n: number): string {
    if (!Number.isSafeInteger(n) || n < 0) return n.toLocaleString("en-US");
    return String(n).replace(/\B(?=(\d{3})+$)/g, ",");
}

/** The line, hidden until a field reaches its limit. */
export function makeLimitNote(doc: Document): HTMLElement {
    const note = doc.createElement("p");
    note.className = "hint length-limit";
    note.setAttribute("aria-live", "polite");
    note.hidden = true;
    return note;
}

/** Whether the field holds as much as its maxlength lets it take; the
 *  maxlength counts UTF-16 units, as the field does when it stops the typing. */
export function atLimit(field: HTMLInputElement | HTMLTextAreaElement): boolean {
    return field.maxLength > 0 && field.value.length >= field.maxLength;
}

/** Puts the line after `place` with `sentence` when `reached`, else hides it. */
export function showLimitNote(note: HTMLElement, reached: boolean, sentence: string, place: Element): void {
    if (!reached) {
        note.hidden = true;
        return;
    }
    if (note.previousElementSibling !== place) place.after(note);
    if (note.textContent !== sentence) note.textContent = sentence;
    note.hidden = false;
}
