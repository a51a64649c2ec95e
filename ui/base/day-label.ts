// The day a History row (or a Home row) belongs to: the words for its header
// and the key that decides where one day ends. Day breaks compare keys, never
// labels, so two days a year apart that share "Aug 26" stay apart.

const DAY_MS = 86_400_000;
let shortDay: Intl.DateTimeFormat | null = null;

function localMidnight(ms: number): number {
    const d = new Date(ms);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** "Today", "Yesterday", or the short month and day in the user's locale;
 *  empty when the date cannot be formatted. */
export function dayLabel(timeMs: number, nowMs: number): string {
    try {
        const days = Math.round((localMidnight(nowMs) - localMidnight(timeMs)) / DAY_MS);
        if (!Number.isFinite(days)) return "";
        if (days <= 0) return "Today";
        if (days === 1) return "Yesterday";
        shortDay ??= new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
        return shortDay.format(timeMs);
    } catch {
        return "";
    }
}

/** year × 10000 + month (0–11) × 100 + day, local time. */
export function dayKey(timeMs: number): number {
    const d = new Date(timeMs);
    return d.getFullYear() * 10000 + d.getMonth() * 100 + d.getDate();
}
