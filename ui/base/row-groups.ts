// How History's rows become what the list draws: runs of rows of one
// dictation, newest first, each under the day header its newest row opens.

import { dayKey, dayLabel } from "./day-label.js";

/** Chronological indices into the rows, both ends inclusive. */
export interface RenderUnit {
    start: number;
    end: number;
    /** Only a run of two or more rows. */
    grouped: boolean;
}

export interface DayedUnit {
    unit: RenderUnit;
    header: string | null;
}

/** Maximal runs of adjacent rows sharing a present session key; a row without
 *  a key is always a unit of its own. */
export function renderUnits(sessions: ReadonlyArray<string | null | undefined>): RenderUnit[] {
    const units: RenderUnit[] = [];
    let i = 0;
    while (i < sessions.length) {
        const key = sessions[i];
        let end = i;
        if (typeof key === "string" && key !== "") {
            while (end + 1 < sessions.length && sessions[end + 1] === key) end += 1;
        }
        units.push({ start: i, end, grouped: end > i });
        i = end + 1;
    }
    return units;
}

export function groupLabel(n: number): string {
    return `One dictation · ${n} segments`;
}

/** The units newest first; a unit's day is that of its newest row, and a unit
 *  whose day differs from the one drawn above it opens a header. */
export function withDayHeaders<U extends RenderUnit>(
    units: readonly U[],
    timestamps: readonly number[],
    nowMs: number,
    earlier?: ReadonlyArray<{ unit: U; header: string | null }>,
): Array<{ unit: U; header: string | null }> {
    const out: Array<{ unit: U; header: string | null }> = [];
    let previous: number | null = null;
    // `earlier`, a result over the same rows (newest first, as this one), lends its entries where
    // the unit and its header are the same: a search over a long list makes few entries of its own.
    let j = 0;
    // The day's bounds, so that each unit of a day already seen costs two comparisons, not a date.
    let dayStart = Number.POSITIVE_INFINITY;
    let dayEnd = Number.NEGATIVE_INFINITY;
    let dayOf = 0;
    for (let u = units.length - 1; u >= 0; u -= 1) {
        const unit = units[u];
        const at = timestamps[unit.end];
        if (!(at >= dayStart && at < dayEnd)) {
            const d = new Date(at);
            dayOf = dayKey(at);
            dayStart = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
            dayEnd = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
        }
        const key = dayOf;
        const opens = key !== previous;
        previous = key;
        if (earlier !== undefined) {
            while (j < earlier.length && earlier[j].unit.start > unit.start) j += 1;
            const known = earlier[j];
            if (known !== undefined && known.unit === unit && (known.header !== null) === opens) {
                out.push(known);
                continue;
            }
        }
        out.push({ unit, header: opens ? dayLabel(at, nowMs) : null });
    }
    return out;
}
