// The words of sizes and memory on the Model card. A figure that is not
// known is left out, never guessed.

const MIB = 1048576;

/** A file size: "" for 0, "512 MB" below a GiB, "1.0 GB" from there up. */
export function sizeText(bytes: number): string {
    if (!Number.isFinite(bytes) || bytes <= 0) return "";
    const mb = bytes / MIB;
    return mb >= 1024 ? (mb / 1024).toFixed(1) + " GB" : Math.round(mb) + " MB";
}

/** A size inside a sentence, where an empty word would read "has ."; 0 is "0 MB". */
export function sizeWords(bytes: number): string {
    return bytes === 0 ? "0 MB" : sizeText(bytes);
}

/** Memory a model needs: "" when absent or not above 0. */
export function memoryWords(mb: number | null | undefined): string {
    if (typeof mb !== "number" || !Number.isFinite(mb) || mb <= 0) return "";
    return mb >= 1024 ? "about " + (mb / 1024).toFixed(1) + " GB" : "about " + Math.round(mb) + " MB";
}

/** Gigabytes to one decimal, without the decimal when whole: "16 GB", "15.9 GB". */
export function gbWords(mb: number): string {
    const gb = Math.round((mb / 1024) * 10) / 10;
    return (Number.isInteger(gb) ? String(gb) : gb.toFixed(1)) + " GB";
}
