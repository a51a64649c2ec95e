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
export function withDayHeaders(
    units: readonly RenderUnit[],
    timestamps: readonly number[],
    nowMs: number,
): DayedUnit[] {
    const out: DayedUnit[] = [];
    let previous: number | null = null;
    for (let u = units.length - 1; u >= 0; u -= 1) {
        const unit = units[u];
        const at = timestamps[unit.end];
        const key = dayKey(at);
        out.push({ unit, header: key !== previous ? dayLabel(at, nowMs) : null });
        previous = key;
    }
    return out;
}
