// The one rule for whether a notes listing could not be read. A listing that
// cannot be read is a failure, never an empty vault.

export function readFailedFromListing(listing: unknown): boolean {
    if (listing === null || typeof listing !== "object") return true;
    const l = listing as { notes?: unknown; status?: unknown };
    return !Array.isArray(l.notes) || l.status === "read_failed";
}

/** What a listing that could be read cannot vouch for, with its defaults. */
export function listingFacts(listing: { status?: unknown; notes?: unknown; skipped?: unknown; containment_checked?: unknown }): {
    readFailed: boolean;
    skippedCount: number;
    containmentChecked: boolean;
} {
    return {
        readFailed: readFailedFromListing(listing),
        skippedCount: typeof listing.skipped === "number" ? listing.skipped : 0,
        containmentChecked: listing.containment_checked !== false,
    };
}
