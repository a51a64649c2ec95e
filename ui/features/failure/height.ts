// The failure window's height for its laid-out card. scrollHeight leaves out
// the card's border, and the card fills the window exactly, so the border is
// added back, measured from the element rather than assumed.

export interface MeasuredBox {
    scrollHeight: number;
    offsetHeight: number;
    clientHeight: number;
}

export function windowHeightFor(card: MeasuredBox): number {
    return card.scrollHeight + Math.max(0, card.offsetHeight - card.clientHeight);
}
