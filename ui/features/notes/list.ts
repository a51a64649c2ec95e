// The note lists' pure functions, shared by the notes window and the main
// window's notes tab: order, preview text, ages and dates, the editor's saved
// line and the notices that say a listing is incomplete.

import { matchesText } from "../../base/search.js";
import { plainLine } from "../../base/markdown-render.js";

export interface Note {
    id: string;
    title: string;
    body: string;
    created_ms: number;
    updated_ms: number;
    delete_failed?: boolean;
    pinned?: boolean;
}

/** Pinned first, then newest first; ties keep the listing's order. */
export function sortedNotes<T extends Pick<Note, "pinned" | "updated_ms">>(notes: readonly T[]): T[] {
    return notes
        .map((note, i) => ({ note, i }))
        .sort((a, b) => {
            const pa = a.note.pinned === true ? 1 : 0;
            const pb = b.note.pinned === true ? 1 : 0;
            if (pa !== pb) return pb - pa;
            const ua = Number(a.note.updated_ms) || 0;
            const ub = Number(b.note.updated_ms) || 0;
            if (ua !== ub) return ub - ua;
            return a.i - b.i;
        })
        .map((x) => x.note);
}

export function matchesSearch(note: Pick<Note, "title" | "body">, query: string): boolean {
    return matchesText(note.title, query) || matchesText(note.body, query);
}

export const UNTITLED = "Untitled note";

/** Lines looked at for one that shows text, so a long note costs no more than a short one. */
const PREVIEW_LINES = 20;

// The first line that shows text once its Markdown is read: a card says
// "Monday", never "## Monday".
function firstShownLine(body: string): string {
    let from = 0;
    for (let n = 0; n < PREVIEW_LINES && from <= body.length; n += 1) {
        const end = body.indexOf("\n", from);
        const line = body.slice(from, end < 0 ? body.length : end);
        const plain = plainLine(line);
        if (plain !== "") return plain;
        if (end < 0) break;
        from = end + 1;
    }
    return "";
}

export function previewOf(note: Pick<Note, "title" | "body">): { title: string; snippet: string } {
    const title = (note.title ?? "").trim();
    const firstLine = firstShownLine(note.body ?? "");
    if (title !== "") return { title, snippet: firstLine };
    if (firstLine !== "") return { title: firstLine, snippet: "" };
    return { title: UNTITLED, snippet: "" };
}

function unit(n: number, one: string, many: string): string {
    return `${n} ${n === 1 ? one : many} ago`;
}

/** The age of a time as the rail shows it. */
export function fmtUpdated(ms: number, now: number): string {
    const seconds = Math.round((now - ms) / 1000);
    if (!Number.isFinite(seconds) || seconds < 45) return "just now";
    const minutes = Math.round(seconds / 60);
    if (minutes < 60) return `${minutes} min ago`;
    const hours = Math.round(minutes / 60);
    if (hours < 24) return unit(hours, "hr", "hrs");
    const days = Math.round(hours / 24);
    if (days === 1) return "yesterday";
    if (days < 7) return `${days} days ago`;
    if (days < 30) return unit(Math.round(days / 7), "week", "weeks");
    if (days < 365) return unit(Math.round(days / 30.44), "month", "months");
    return unit(Math.round(days / 365.25), "year", "years");
}

/** "Saved · {age}" once this window wrote the note; merely opening claims nothing. */
export function editorStatus(saved: boolean, updatedMs: number, now: number): string {
    return saved ? `Saved · ${fmtUpdated(updatedMs, now)}` : "";
}

// A time a Date can hold: the cards' dates are reckoned on the number itself, with no Date made per card.
const valid = (ms: number) => typeof ms === "number" && Number.isFinite(ms) && Math.abs(ms) <= 8.64e15;

// Formatters are made once: making one per call costs more than the rest of a
// list repaint together.
let formats: { day: Intl.DateTimeFormat; dayYear: Intl.DateTimeFormat; time: Intl.DateTimeFormat; exact: Intl.DateTimeFormat } | null =
    null;
function fmt() {
    formats ??= {
        day: new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short" }),
        dayYear: new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", year: "numeric" }),
        time: new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" }),
        exact: new Intl.DateTimeFormat(undefined, { dateStyle: "full", timeStyle: "short" }),
    };
    return formats;
}

/** The local midnights around one day: of the day before, the day, the next, and of the year's first day and the next year's. */
interface Days {
    yesterday: number;
    today: number;
    tomorrow: number;
    year: number;
    nextYear: number;
}
let days: Days | null = null;
function daysOf(now: number): Days {
    if (days !== null && now >= days.today && now < days.tomorrow) return days;
    const d = new Date(now);
    const y = d.getFullYear();
    const m = d.getMonth();
    const date = d.getDate();
    days = {
        yesterday: new Date(y, m, date - 1).getTime(),
        today: new Date(y, m, date).getTime(),
        tomorrow: new Date(y, m, date + 1).getTime(),
        year: new Date(y, 0, 1).getTime(),
        nextYear: new Date(y + 1, 0, 1).getTime(),
    };
    return days;
}

export function fmtDatePart(ms: number, now: number): string {
    if (!valid(ms)) return "";
    // With no "now" to reckon from, a date is shown whole.
    if (!valid(now)) return fmt().dayYear.format(ms);
    const at = daysOf(now);
    if (ms >= at.today && ms < at.tomorrow) return "Today";
    if (ms >= at.yesterday && ms < at.today) return "Yesterday";
    return (ms >= at.year && ms < at.nextYear ? fmt().day : fmt().dayYear).format(ms);
}

export function fmtTimePart(ms: number): string {
    if (!valid(ms)) return "";
    return fmt().time.format(ms);
}

export function fmtExact(ms: number): string {
    if (!valid(ms)) return "";
    return fmt().exact.format(ms);
}

export const READ_FAILED_NOTICE =
    "ZelmApp couldn't read your notes folder, so nothing is listed here. Your notes have not been changed — check the folder still exists and is reachable.";
export const UNCHECKED_NOTICE =
    "ZelmApp couldn't confirm where your notes folder is, so this list may include files it can't save or delete. Nothing has been changed.";

export function listNotices(facts: { readFailed: boolean; containmentChecked: boolean; skippedCount: number }): string[] {
    const out: string[] = [];
    if (facts.readFailed) out.push(READ_FAILED_NOTICE);
    if (!facts.containmentChecked) out.push(UNCHECKED_NOTICE);
    const n = facts.skippedCount;
    if (n === 1) {
        out.push(
            "1 file in your notes folder isn't shown here — ZelmApp couldn't read it, or couldn't confirm it belongs to this folder. It hasn't been changed.",
        );
    } else if (n > 1) {
        out.push(
            `${n} files in your notes folder aren't shown here — ZelmApp couldn't read them, or couldn't confirm they belong to this folder. They haven't been changed.`,
        );
    }
    return out;
}
