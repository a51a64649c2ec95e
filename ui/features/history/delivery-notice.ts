// A delivery notice may not outlive the words it offers back: the page shows
// it only while its History row is there and holds a transcript.

import type { PendingNotice } from "../../bridge/ipc.js";

/** The part of a History row this rule reads. */
export interface NoticeSubjectRow {
    id: string;
    type: string;
}

/** The row the notice is about, found by id alone; null when there is no
 *  notice, the row is gone, or the row is not a transcript (an error row's
 *  text is the program's sentence, never to be copied as the user's words). */
export function deliveryNoticeSubject<R extends NoticeSubjectRow>(
    notice: PendingNotice | null,
    entries: readonly R[],
): R | null {
    if (!notice) return null;
    const entry = entries.find((e) => e.id === notice.row);
    if (!entry || entry.type !== "transcription") return null;
    return entry;
}
