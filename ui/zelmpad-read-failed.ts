// The one rule for whether a notes listing could not be read. A listing that
// cannot be read is a failure, never an empty vault.

export function readFailedFromListing(listing: unknown): boolean {
    if (listing === null || typeof listing !== "object") return true;
    const l = listing as { notes?: unknown; status?: unknown };
    return !Array.isArray(l.notes) || l.status === "read_failed";
}
