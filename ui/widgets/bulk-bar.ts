// The strips of select mode: the question with its keep and danger buttons,
// and the result with its lines, failures, close and retry.

import type { ConfirmText, ResultText } from "../base/selection.js";

export function bulkButton(doc: Document, id: string, cls: string, label: string, handler: () => void): HTMLButtonElement {
    const b = doc.createElement("button");
    b.type = "button";
    if (id) b.id = id;
    b.className = cls;
    b.textContent = label;
    b.addEventListener("click", handler);
    return b;
}

export function renderConfirmBar(
    mount: Element,
    text: ConfirmText,
    busy: boolean,
    ids: { bar: string; keep: string; action: string },
    keepLabel: string,
    onKeep: () => void,
    onConfirm: () => void,
): HTMLElement {
    const doc = mount.ownerDocument;
    const bar = doc.createElement("div");
    bar.id = ids.bar;
    bar.className = "history-select-bar is-danger";
    bar.setAttribute("role", "alert");
    const words = doc.createElement("div");
    words.className = "history-select-words";
    const q = doc.createElement("strong");
    q.textContent = text.question;
    const d = doc.createElement("small");
    d.textContent = text.detail;
    words.append(q, d);
    const keep = bulkButton(doc, ids.keep, "btn btn-secondary", keepLabel, onKeep);
    const act = bulkButton(doc, ids.action, "btn btn-danger", text.action, onConfirm);
    keep.disabled = busy;
    act.disabled = busy;
    bar.append(words, keep, act);
    mount.replaceChildren(bar);
    return bar;
}

export function renderResultStrip(
    mount: Element,
    result: ResultText,
    busy: boolean,
    prefix: string,
    onDismiss: () => void,
    onRetry: (ids: string[]) => void,
    closeLabel?: string,
): HTMLElement {
    const doc = mount.ownerDocument;
    const strip = doc.createElement("div");
    strip.id = `${prefix}-result`;
    strip.className = `history-select-bar ${result.tone === "ok" ? "is-ok" : "is-warn"}`;
    strip.setAttribute("role", "status");
    const words = doc.createElement("div");
    words.className = "history-select-words";
    for (const line of result.lines) {
        const p = doc.createElement("p");
        p.textContent = line;
        words.append(p);
    }
    if (result.heading) {
        const h = doc.createElement("strong");
        h.textContent = result.heading;
        words.append(h);
    }
    if (result.failures.length > 0) {
        const ul = doc.createElement("ul");
        for (const f of result.failures) {
            const li = doc.createElement("li");
            li.textContent = f;
            ul.append(li);
        }
        words.append(ul);
    }
    strip.append(words);
    const close = bulkButton(doc, `${prefix}-result-close`, "btn btn-secondary", closeLabel ?? (result.tone === "ok" ? "OK" : "Close"), onDismiss);
    close.disabled = busy;
    strip.append(close);
    if (result.retryIds.length > 0) {
        const retry = bulkButton(doc, `${prefix}-result-retry`, "btn btn-primary", "Try again", () => onRetry([...result.retryIds]));
        retry.disabled = busy;
        strip.append(retry);
    }
    mount.replaceChildren(strip);
    return strip;
}
