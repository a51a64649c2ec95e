// The phrases a trigger field or a dictionary rule's left side defines,
// shared by the Dictionary's "is this rule saved" and the Snippets' cards.

const ASCII_PUNCT_OR_SPACE = /^[\s!-/:-@[-`{-~]+|[\s!-/:-@[-`{-~]+$/g;

/** The phrases a trigger field (or a dictionary left side) defines: split at
 *  ";" when the field holds one, else at ","; trimmed; a piece that is empty
 *  once white space and ASCII punctuation are stripped from its ends is dropped. */
export function triggerVariants(field: string): string[] {
    const separator = field.includes(";") ? ";" : ",";
    return field
        .split(separator)
        .map((piece) => piece.trim())
        .filter((piece) => piece.replace(ASCII_PUNCT_OR_SPACE, "") !== "");
}
