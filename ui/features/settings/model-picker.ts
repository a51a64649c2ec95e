// The Model card's rules as pure functions of one state value: which entries
// the list offers, what each option reads, which entry's details show and
// what those details say. No document access and no commands here.

import { builtInOfRows } from "../../bridge/models.js";
import { gbWords, memoryWords, sizeText } from "./model-cost.js";

/** The list value of the "Add a model file…" entry; a model id has no colon. */
export const OWN_FILE = ":own-file";
export const BUILT_IN_LABEL = "Built-in · base.en (English, fastest)";

export interface ModelInfo {
    id: string | null;
    label: string;
    installed: boolean;
    size_bytes: number;
    /** False for a file whose name is no usable id. */
    usable?: boolean;
    unusable_reason?: string | null;
}

export interface CatalogView {
    id: string;
    label: string;
    note: string;
    size_bytes: number;
    installed: boolean;
    pinned: boolean;
    resident_mb: number | null;
    recommended_ram_mb: number | null;
    installed_mb: number | null;
    machine_verdict: string | null;
}

export interface ModelStatus {
    ok: boolean;
    fell_back: boolean;
    crashed_last_load: boolean;
    multilingual: boolean;
}

export interface PickerState {
    installed: ModelInfo[];
    catalog: CatalogView[];
    selected: string | null;
    viewing: string | null;
    status: ModelStatus | null;
    download: { id: string; pct: number | null; note?: string } | null;
    downloadError: { id: string; text: string } | null;
    said: { id: string; text: string; tone: "done" | "warning" } | null;
    deleteArmed: string | null;
    deleteFailed: string | null;
}

export function emptyPickerState(): PickerState {
    return {
        installed: [],
        catalog: [],
        selected: null,
        viewing: null,
        status: null,
        download: null,
        downloadError: null,
        said: null,
        deleteArmed: null,
        deleteFailed: null,
    };
}

export type EntryKind = "file" | "builtin" | "installed" | "download" | "unrecognised";

/** The list value of a model id (null, the built-in model, is ""). */
export function valueOf(id: string | null): string {
    return id ?? "";
}

/** Whether this build carries the built-in model: the core lists its row as installed only then. */
export function hasBuiltIn(state: PickerState): boolean {
    return builtInOfRows(state.installed) === true;
}

/** The unrecognised selection's entry, which names the model in use instead only when there is one. */
function unrecognisedName(state: PickerState): string {
    return hasBuiltIn(state) ? "Unrecognised model (using the built-in one)" : "Unrecognised model";
}

function installedEntry(state: PickerState, value: string): ModelInfo | undefined {
    return state.installed.find((m) => valueOf(m.id) === value);
}

function catalogEntry(state: PickerState, value: string): CatalogView | undefined {
    return state.catalog.find((c) => c.id === value);
}

export function kindOf(state: PickerState, value: string): EntryKind {
    if (value === OWN_FILE) return "file";
    if (value === "") return "builtin";
    if (installedEntry(state, value) !== undefined) return "installed";
    const entry = catalogEntry(state, value);
    if (entry !== undefined && !entry.installed) return "download";
    return "unrecognised";
}

export function nameOf(state: PickerState, value: string): string {
    if (value === OWN_FILE) return "Add a model file…";
    const entry = catalogEntry(state, value);
    if (entry !== undefined) return entry.label;
    const file = installedEntry(state, value);
    if (file !== undefined) return file.label;
    if (value === "") return "the built-in model";
    return unrecognisedName(state);
}

/** The stored selection's name, for the status line. */
export function activeLabel(state: PickerState): string {
    const value = valueOf(state.selected);
    if (value !== "" && installedEntry(state, value) === undefined) return "the selected model";
    return nameOf(state, value);
}

function pctText(pct: number | null): string {
    return pct === null ? "starting" : Math.round(pct) + "%";
}

export function optionText(state: PickerState, value: string): string {
    const kind = kindOf(state, value);
    const name = nameOf(state, value);
    if (kind === "file" || kind === "unrecognised") return name;
    const parts = [name];
    if (kind === "download") {
        if (state.download !== null && state.download.id === value) parts.push("downloading " + pctText(state.download.pct));
        else {
            const size = sizeText(catalogEntry(state, value)?.size_bytes ?? 0);
            if (size !== "") parts.push(size);
        }
        return parts.join(" · ");
    }
    if (kind === "builtin" && !hasBuiltIn(state)) {
        parts.push("not in this build");
        return parts.join(" · ");
    }
    if (value === valueOf(state.selected)) parts.push("in use");
    if (kind === "installed" && catalogEntry(state, value) === undefined) parts.push("your file");
    const size = sizeText(installedEntry(state, value)?.size_bytes ?? 0);
    if (size !== "") parts.push(size);
    return parts.join(" · ");
}

export interface PickerOption {
    value: string;
    text: string;
    kind: EntryKind;
    disabled: boolean;
}

export interface PickerGroup {
    label: string;
    options: PickerOption[];
}

export function pickerGroups(state: PickerState): PickerGroup[] {
    const groups: PickerGroup[] = [];
    const here: PickerOption[] = [];
    const ordered = [...state.installed.filter((m) => m.id === null), ...state.installed.filter((m) => m.id !== null)];
    for (const model of ordered) {
        const value = valueOf(model.id);
        const absent = model.id === null && !hasBuiltIn(state);
        here.push({ value, text: optionText(state, value), kind: kindOf(state, value), disabled: absent });
    }
    const selected = valueOf(state.selected);
    if (selected !== "" && installedEntry(state, selected) === undefined) {
        here.push({ value: selected, text: unrecognisedName(state), kind: "unrecognised", disabled: true });
    }
    groups.push({ label: "On this PC", options: here });

    const downloads = state.catalog
        .filter((c) => !c.installed && installedEntry(state, c.id) === undefined)
        .map((c) => ({ value: c.id, text: optionText(state, c.id), kind: "download" as const, disabled: false }));
    if (downloads.length > 0) groups.push({ label: "Download", options: downloads });

    groups.push({ label: "Add a model", options: [{ value: OWN_FILE, text: "Add a model file…", kind: "file", disabled: false }] });
    return groups;
}

/** What the "Add a model file" panel says happens when the file does not load. */
export function ownFileFallback(state: PickerState): string {
    return hasBuiltIn(state) ? "If it doesn't load, ZelmApp uses the built-in model and says so above." : "If it doesn't load, ZelmApp says so above.";
}

/** Keeps the entry being viewed while some group still offers it; else the selection. */
export function settleViewing(state: PickerState): string {
    const offered = pickerGroups(state).some((g) => g.options.some((o) => o.value === state.viewing));
    return state.viewing !== null && offered ? state.viewing : valueOf(state.selected);
}

export function downloadLine(state: PickerState): string | null {
    if (state.download === null) return null;
    return "Downloading " + nameOf(state, state.download.id) + " — " + pctText(state.download.pct) + ". ZelmApp switches to it when it finishes.";
}

/** The memory warning of a catalogue entry that is tight on this machine. */
export function machineWarning(entry: CatalogView | undefined): string | null {
    if (entry === undefined || entry.machine_verdict !== "tight") return null;
    if (typeof entry.recommended_ram_mb !== "number" || typeof entry.installed_mb !== "number") return null;
    const want = gbWords(entry.recommended_ram_mb);
    const have = gbWords(entry.installed_mb);
    if (want === have) return null;
    return "Made for computers with " + want + " of memory. This one has " + have + ", so the model may run out of memory or fail to load. Closing other apps first helps.";
}

export type DetailButton = "download" | "retry" | "use" | "try-again" | "delete";

export interface ModelDetail {
    name: string;
    state: string;
    tone: "busy" | "active" | "plain";
    facts: Array<[string, string]>;
    note: string;
    warnings: string[];
    success: string | null;
    progress: { pct: number; label: string } | null;
    confirm: string | null;
    unavailable: string | null;
    buttons: Array<{ kind: DetailButton; label: string }>;
}

/** What the details of one entry are drawn from. */
interface DetailFacts {
    state: PickerState;
    value: string;
    kind: ReturnType<typeof kindOf>;
    name: string;
    entry: ReturnType<typeof catalogEntry>;
    file: ReturnType<typeof installedEntry>;
    isSelection: boolean;
    loaded: boolean;
    downloading: boolean;
}

function stateWordOf(f: DetailFacts): { word: string; tone: ModelDetail["tone"] } {
    if (f.downloading) return { word: "Downloading " + pctText(f.state.download?.pct ?? null), tone: "busy" };
    if (f.kind === "unrecognised") return { word: "Not found", tone: "plain" };
    if (f.loaded) return { word: "✓ In use", tone: "active" };
    if (f.kind === "download") return { word: "Not downloaded", tone: "plain" };
    if (f.kind === "builtin") return { word: "Built in", tone: "plain" };
    return { word: "On this PC", tone: "plain" };
}

function factsOf({ state, kind, entry, file, loaded }: DetailFacts): Array<[string, string]> {
    const facts: Array<[string, string]> = [];
    if (kind === "builtin") facts.push(["Languages", "English"]);
    else if (loaded && state.status !== null) facts.push(["Languages", state.status.multilingual ? "Many languages" : "English"]);
    if (kind === "builtin") facts.push(["Size", "Included"]);
    else if (kind === "download") {
        const size = sizeText(entry?.size_bytes ?? 0);
        if (size !== "") facts.push(["Download", size]);
    } else if (kind === "installed" && file !== undefined) {
        const size = sizeText(file.size_bytes);
        if (size !== "") facts.push([entry !== undefined ? "Size" : "File size", size]);
    }
    const memory = memoryWords(entry?.resident_mb);
    if (memory !== "") facts.push(["Memory", "Needs " + memory + " while it runs"]);
    if (kind === "builtin") facts.push(["Speed", "Fastest"]);
    return facts;
}

function noteOf({ state, kind, entry, file }: DetailFacts): string {
    let note: string;
    if (kind === "builtin") {
        note = "Works offline out of the box and is the fastest English model. If a particular word keeps coming out wrong, add a Dictionary rule for it.";
    } else if (entry !== undefined) note = entry.note;
    else if (kind === "unrecognised") {
        note = hasBuiltIn(state)
            ? "This model is no longer in the models folder, so ZelmApp is using the built-in one."
            : "This model is no longer in the models folder, and this build has no built-in model to use instead.";
    }
    else note = "A model file in your models folder. ZelmApp didn't provide it, so it can't vouch for how well it works or how much memory it needs.";
    if (file !== undefined && file.usable === false && typeof file.unusable_reason === "string") note += " " + file.unusable_reason;
    return note;
}

function warningsOf({ state, value, entry, isSelection, downloading }: DetailFacts): { warnings: string[]; success: string | null } {
    const warnings: string[] = [];
    const memoryWarning = machineWarning(entry);
    if (memoryWarning !== null) warnings.push(memoryWarning);
    if (isSelection && state.status?.crashed_last_load === true) warnings.push("This model closed ZelmApp the last time it loaded.");
    if (state.downloadError !== null && state.downloadError.id === value) warnings.push(state.downloadError.text);
    if (downloading && typeof state.download?.note === "string") warnings.push(state.download.note);
    if (state.deleteFailed === value) {
        warnings.push(
            "ZelmApp couldn't delete this model, so it is still in the models folder. It may be open in another program; try again in a moment, or delete it from the folder.",
        );
    }
    let success: string | null = null;
    if (state.said !== null && state.said.id === value) {
        if (state.said.tone === "done") success = state.said.text;
        else warnings.push(state.said.text);
    }
    return { warnings, success };
}

/** The progress, the buttons and the delete question of `detail`. */
function addActions(detail: ModelDetail, { state, value, kind, name, entry, file, isSelection, downloading }: DetailFacts): void {
    if (downloading) {
        const pct = state.download?.pct ?? null;
        detail.progress = { pct: pct ?? 0, label: pctText(pct) + " · ZelmApp switches to it when it finishes" };
        return;
    }
    if (kind === "download") {
        if (entry !== undefined && !entry.pinned) detail.unavailable = "Unavailable — no verified checksum";
        else {
            const failed = state.downloadError !== null && state.downloadError.id === value;
            detail.buttons.push({ kind: failed ? "retry" : "download", label: failed ? "Retry" : "Download" });
        }
        return;
    }
    if (kind === "unrecognised" || (file !== undefined && file.usable === false)) return;
    if (isSelection && state.status !== null && (state.status.crashed_last_load || state.status.fell_back)) {
        detail.buttons.push({ kind: "try-again", label: "Try again" });
    } else if (!isSelection) detail.buttons.push({ kind: "use", label: "Use this model" });
    if (kind === "installed") {
        const armed = state.deleteArmed === value;
        detail.buttons.push({ kind: "delete", label: armed ? "Delete — click again" : "Delete" });
        if (armed) {
            detail.confirm =
                "Delete " + name + " from this PC? " + (isSelection && hasBuiltIn(state) ? "ZelmApp switches to the built-in model first. " : "") + "Click Delete again to confirm.";
        }
    }
}

/** The built-in entry's details in a build that carries no built-in model. */
function absentBuiltIn(name: string): ModelDetail {
    return {
        name,
        state: "Not in this build",
        tone: "plain",
        facts: [],
        note: "This copy of ZelmApp was built without its built-in English model, so it cannot dictate until it has a model. Put a whisper model file in the models folder (see “Add a model file…” in this list) and choose it here.",
        warnings: [],
        success: null,
        progress: null,
        confirm: null,
        unavailable: null,
        buttons: [],
    };
}

/** The details panel of the shown value; null for the own-file entry. */
export function modelDetail(state: PickerState, value: string): ModelDetail | null {
    const kind = kindOf(state, value);
    if (kind === "file") return null;
    if (kind === "builtin" && !hasBuiltIn(state)) return absentBuiltIn(nameOf(state, value));
    const isSelection = value === valueOf(state.selected);
    const facts: DetailFacts = {
        state,
        value,
        kind,
        name: nameOf(state, value),
        entry: catalogEntry(state, value),
        file: installedEntry(state, value),
        isSelection,
        loaded: isSelection && state.status !== null && state.status.ok && !state.status.fell_back,
        downloading: state.download !== null && state.download.id === value,
    };
    const { word, tone } = stateWordOf(facts);
    const { warnings, success } = warningsOf(facts);
    const detail: ModelDetail = {
        name: facts.name,
        state: word,
        tone,
        facts: factsOf(facts),
        note: noteOf(facts),
        warnings,
        success,
        progress: null,
        confirm: null,
        unavailable: null,
        buttons: [],
    };
    addActions(detail, facts);
    return detail;
}
