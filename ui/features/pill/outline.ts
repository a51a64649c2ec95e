// The outline the pill draws, told to the host. On a screen that no
// compositor blends, the host cuts the pill's see-through window to it, since
// X would show the window's clear pixels black. The outline is the rounded
// boxes of the parts that draw (the capsule, each keycap, the delivery
// problem, the live caption while it is on), in device pixels and as their
// transforms place them. It is read and told only when it may have changed:
// a box's size (a face change, the pointer unfolding a resting pill), the
// grow side or the caption coming and going, and at every frame of a motion
// that scales the capsule. The meter's readings and the rim's breathing move
// nothing of it and never read it.

import type { OutlineBox } from "../../bridge/ipc.js";

export interface OutlineHost {
    /** Runs `run` once, in the next frame, before it is painted. */
    beforeFrame(run: () => void): unknown;
    /** Device pixels per CSS pixel. */
    pixelRatio(): number;
    /** Absent where the platform has none: the outline is then read only on the other occasions. */
    ResizeObserver?: new (callback: () => void) => { observe(target: Element): void };
}

/** The rounded box `node` draws, in device pixels, or null for none: its
 *  border box as its transforms place it, with its corner scaled alike. The
 *  edges are rounded to whole pixels, the corner to a quarter. */
export function drawnBox(node: Element, ratio: number): OutlineBox | null {
    const r = node.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return null;
    const laidOut = (node as Partial<HTMLElement>).offsetWidth ?? 0;
    const scale = laidOut > 0 ? r.width / laidOut : 1;
    const view = node.ownerDocument.defaultView;
    const corner = view ? Number.parseFloat(view.getComputedStyle(node).borderTopLeftRadius) : 0;
    const x = Math.round(r.x * ratio);
    const y = Math.round(r.y * ratio);
    return {
        x,
        y,
        width: Math.round((r.x + r.width) * ratio) - x,
        height: Math.round((r.y + r.height) * ratio) - y,
        radius: Number.isFinite(corner) && corner > 0 ? Math.round(corner * scale * ratio * 4) / 4 : 0,
    };
}

export function sameOutline(a: readonly OutlineBox[] | null, b: readonly OutlineBox[]): boolean {
    if (a === null || a.length !== b.length) return false;
    return a.every((box, i) => {
        const o = b[i];
        return box.x === o.x && box.y === o.y && box.width === o.width && box.height === o.height && box.radius === o.radius;
    });
}

export class OutlineWatch {
    private last: OutlineBox[] | null = null;
    private queued = false;

    constructor(
        private readonly host: OutlineHost,
        /** The parts that draw now; a part in the list may draw nothing. */
        private readonly drawing: () => Element[],
        private readonly send: (boxes: OutlineBox[]) => void,
        /** Whether a motion is scaling the capsule: the outline is then read at every frame. */
        private readonly moving: () => boolean,
    ) {}

    /** Reads again whenever one of `observed` changes size. A size observer
     *  is told once the frame is laid out and before it paints: the read then
     *  costs no layout and the cut comes with the frame that draws it. */
    watch(observed: readonly (Element | null)[]): void {
        if (!this.host.ResizeObserver) return;
        const observer = new this.host.ResizeObserver(() => this.report());
        for (const node of observed) if (node) observer.observe(node);
    }

    // One read a frame, before the frame paints, so that the window's cut
    // changes with the frame that draws the new outline.
    schedule(): void {
        if (this.queued) return;
        this.queued = true;
        this.host.beforeFrame(() => {
            this.queued = false;
            this.report();
            if (this.moving()) this.schedule();
        });
    }

    private report(): void {
        const ratio = this.host.pixelRatio();
        const boxes: OutlineBox[] = [];
        for (const node of this.drawing()) {
            const box = drawnBox(node, ratio > 0 ? ratio : 1);
            if (box && box.width > 0 && box.height > 0) boxes.push(box);
        }
        if (sameOutline(this.last, boxes)) return;
        this.last = boxes;
        this.send(boxes);
    }
}
