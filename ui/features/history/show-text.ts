// A row's element shows one row after another as History scrolls: a text it
// shows anew goes into the text node it already holds, so showing another
// row makes no node for it.

/** Shows `value` as the element's one text, in the text node it holds when it has one. */
export function showText(el: Element, value: string): void {
    const only = el.firstChild;
    if (only !== null && only === el.lastChild && only.nodeType === 3) {
        const node = only as Text;
        if (node.data !== value) node.data = value;
    } else el.textContent = value;
}
