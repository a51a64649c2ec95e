// "Report a problem" at the end of the About page, and the one routine that
// copies the diagnostic summary (also used by Data & storage). Every outcome
// goes to a status line; nothing goes to the console, because a rejection
// may carry a path, and the path of a saved file is never shown.

import { type Bridge, CMD_GET_DIAGNOSTIC_SUMMARY, CMD_SAVE_DIAGNOSTIC_FILE, getBridge, invoke } from "../../bridge/ipc.js";
import { copyText } from "../../bridge/clipboard.js";

export const SUMMARY_FAILED =
    "Couldn't build the summary. Open the data folder and attach zelmapp-diagnostic.log instead — it has more than the summary would have.";
export const COPY_FAILED =
    "Couldn't copy to the clipboard. Save the diagnostic file instead and attach it — it has more than the summary would have.";
export const SAVE_FAILED = "The diagnostic file could not be saved.";

export function copiedSentence(length: number): string {
    return `Copied — ${length} characters, short enough to paste. The full log is zelmapp-diagnostic.log in ZelmApp's data folder; attach that if you can.`;
}

export function savedSentence(address: string): string {
    return `Saved. Attach it to an email to ${address} — it is plain text, so open it first if you would like to read what it says.`;
}

/** Asks for the summary and copies it through the program's clipboard; `status` gets the outcome. */
export async function copySummary(status: (sentence: string) => void, bridge: Bridge | null = getBridge()): Promise<void> {
    if (bridge === null) return;
    let summary: unknown;
    try {
        summary = await invoke(CMD_GET_DIAGNOSTIC_SUMMARY, undefined, bridge);
    } catch {
        return status(SUMMARY_FAILED);
    }
    if (typeof summary !== "string") return status(SUMMARY_FAILED);
    try {
        await copyText(summary, bridge);
    } catch {
        return status(COPY_FAILED);
    }
    status(copiedSentence(summary.length));
}

/** Asks for the Save-As copy; the sentence to show, or null when the user cancelled. */
export async function saveDiagnosticFile(address: string, bridge: Bridge): Promise<string | null> {
    try {
        const path = await invoke(CMD_SAVE_DIAGNOSTIC_FILE, undefined, bridge);
        if (path === null) return null;
        return savedSentence(address);
    } catch (rejection) {
        return typeof rejection === "string" ? rejection : SAVE_FAILED;
    }
}

/** A status paragraph that stays hidden until its first message. */
export function statusLine(el: HTMLElement | null): (sentence: string) => void {
    return (sentence) => {
        if (el === null) return;
        el.textContent = sentence;
        el.hidden = false;
    };
}

const wired = new WeakSet<Document>();

export function setupReportAProblem(doc: Document, bridge: Bridge | null = getBridge()): void {
    if (wired.has(doc)) return;
    const save = doc.getElementById("report-save");
    const copy = doc.getElementById("report-copy");
    if (save === null || copy === null) return;
    wired.add(doc);
    const show = statusLine(doc.getElementById("report-result"));
    const address = doc.getElementById("report-block")?.dataset.supportAddress ?? "";
    copy.addEventListener("click", () => void copySummary(show, bridge));
    save.addEventListener("click", async () => {
        if (bridge === null) return;
        const sentence = await saveDiagnosticFile(address, bridge);
        if (sentence !== null) show(sentence);
    });
}
