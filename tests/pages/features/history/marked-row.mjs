// A History row whose Cleanup record fired three dictionary pairs, a snippet
// and two tidy-ups, with marks over the words they wrote (one of them bad).
//
// "Send the Acme invoice to Zelm HQ today": Acme 9-13, invoice 14-21, Zelm 25-29, HQ 30-32, today 33-38.
export function markedRow(timestamp_ms, id) {
    return {
        type: "transcription",
        ...(id === undefined ? {} : { id }),
        text: "Send the Acme invoice to Zelm HQ today",
        timestamp_ms,
        fixes: {
            corrections: [{ from: "acne", to: "Acme", count: 1 }, { from: "helm", to: "Zelm", count: 2 }, { from: "in voice", to: "invoice", count: 1 }],
            snippets: 1,
            snippets_fired: [{ trigger: "sig", count: 1 }],
            tidied: 2,
            marks: [
                { start: 9, end: 13, pair: 0 },
                { start: 14, end: 21, pair: 2 },
                { start: 25, end: 29, pair: 1 },
                { start: 30, end: 32, pair: 1 }, // covers "HQ", not "Zelm": never drawn
            ],
            snippet_marks: [{ start: 33, end: 38, pair: 0 }],
        },
    };
}
