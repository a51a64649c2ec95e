// Which way the resting pill unfolds and where the live caption hangs, from
// where the overlay window stands on its monitor. Pure: the page measures,
// this decides. Everything is in physical pixels; the style sheet's anchor
// numbers are CSS pixels and are multiplied by the scale.

export type GrowSide = "right" | "left";
export type CaptionSide = "above" | "below";

/** The four numbers the style sheet and the core's window placement share. */
export interface PillAnchors {
    /** The collapsed capsule's left edge inside the window, and the room on either side. */
    x: number;
    /** The capsule's top edge inside the window. */
    y: number;
    /** The collapsed capsule's width. */
    collapsedWidth: number;
    /** The room above the capsule that the caption uses. */
    headroom: number;
}

export const DEFAULT_ANCHORS: PillAnchors = { x: 289, y: 78, collapsedWidth: 42, headroom: 60 };

export interface MonitorRect {
    x: number;
    y: number;
    width: number;
    height: number;
}

export interface PillSides {
    grow: GrowSide;
    caption: CaptionSide;
}

export function pillSides(
    windowAt: { x: number; y: number },
    scale: number,
    monitor: MonitorRect,
    anchors: PillAnchors = DEFAULT_ANCHORS,
): PillSides {
    const anchor = anchors.x * scale;
    const capsuleLeft = windowAt.x + anchor;
    const capsuleRight = capsuleLeft + anchors.collapsedWidth * scale;
    const fitsRight = capsuleRight + anchor <= monitor.x + monitor.width;
    const fitsLeft = capsuleLeft - anchor >= monitor.x;
    // A monitor too narrow for either keeps the default.
    const grow: GrowSide = !fitsRight && fitsLeft ? "left" : "right";
    const capsuleTop = windowAt.y + anchors.y * scale;
    const roomAbove = capsuleTop - monitor.y;
    const caption: CaptionSide = roomAbove < anchors.headroom * scale ? "below" : "above";
    return { grow, caption };
}
