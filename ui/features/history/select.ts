// Select mode on the History page: a box per row, the bar in the header's
// place, and the actions on the ticked rows. Every confirmation quotes the
// ids of the moment its button was pressed; the command gets exactly those.

import { bulkButton, renderConfirmBar, renderResultStrip } from "../../widgets/bulk-bar.js";
import { cancelClearAllGate } from "./clear-all.js";
import type { HistoryEntry } from "../../bridge/history-entry.js";
import {
    barSummary,
    type BulkReport,
    confirmDeleteText,
    confirmRecordingsText,
    deleteResultText,
    recordingsResultText,
    type ResultText,
    selectAllLabel,
    selectionFacts,
    type SelectionFacts,
    shownSelectionState,
    toggleAllShown,
    unconfirmedResultText,
} from "../../base/selection.js";
import type { HistoryPage } from "./page.js";
import { applyRule, DEFAULT_AGE, renderRefusal, renderRulesMenu, type SelectRule } from "./select-rules.js";
import { bulkResultText, bulkUnknownText, isNoteSaveReply } from "./save-note.js";
import { type Bridge, CMD_DELETE_HISTORY_ENTRIES, CMD_DELETE_SELECTED_RECORDINGS, CMD_SAVE_HISTORY_AS_NOTES, invoke } from "../../bridge/ipc.js";

type Action = "delete" | "recordings";
type Spot =
    | null
    | { kind: "confirm"; action: Action; facts: SelectionFacts; busy: boolean }
    | { kind: "result"; action: Action | "note-one" | "note-each"; text: ResultText; busy: boolean }
    | { kind: "refusal"; sentence: string };

export class HistorySelect {
    selecting = false;
    selected = new Set<string>();
    spot: Spot = null;
    noteMenuOpen = false;
    rulesMenuOpen = false;
    /** The age Select ▾ shows, kept while the page is open. */
    ruleAge = DEFAULT_AGE;
    private hidHeader = false;
    /** Every segment of the dictation a group's box stands for. */
    private readonly groupIds = new WeakMap<HTMLInputElement, string[]>();

    constructor(
        private readonly doc: Document,
        private readonly bridge: Bridge | null,
        private readonly page: HistoryPage,
        private readonly savingAudio: () => boolean = () => false,
        private readonly now: () => number = () => Date.now(),
    ) {
        // The bar's two disclosures shut when the focus or a press goes elsewhere.
        doc.addEventListener("focusin", (event) => this.shutMenusOutside(event.target));
        doc.addEventListener("pointerdown", (event) => this.shutMenusOutside(event.target));
    }

    private shutMenusOutside(target: EventTarget | null): void {
        const win = this.doc.defaultView;
        if (win === null || !(target instanceof win.Element)) return;
        const shut = (wrapId: string, panelId: string, toggleId: string): boolean => {
            const wrap = this.doc.getElementById(wrapId);
            if (wrap?.contains(target) === true) return false;
            // Only the panel goes: redrawing the bar would take away what was just pressed.
            this.doc.getElementById(panelId)?.remove();
            this.doc.getElementById(toggleId)?.setAttribute("aria-expanded", "false");
            return true;
        };
        if (this.rulesMenuOpen && shut("history-select-rules-wrap", "history-select-menu", "history-select-rules")) this.rulesMenuOpen = false;
        if (this.noteMenuOpen && shut("history-save-note-wrap", "history-save-note-menu", "history-select-save-note")) this.noteMenuOpen = false;
    }

    private get rows(): HistoryEntry[] {
        return this.page.lastHistoryView?.entries ?? [];
    }

    facts(): SelectionFacts {
        const view = this.page.lastHistoryView;
        return selectionFacts(this.selected, this.rows, view?.clips ?? new Map(), this.page.renderedShownIds, view?.recordingsListed === true);
    }

    enter(): void {
        cancelClearAllGate();
        this.selecting = true;
        this.spot = null;
        this.noteMenuOpen = false;
        this.rulesMenuOpen = false;
        this.page.paintHistory(false);
        this.paintSpot();
    }

    /** Select mode with exactly these rows ticked (the clean-up panel's hand-over). */
    selectOnly(ids: readonly string[]): void {
        const search = this.doc.getElementById("history-search") as HTMLInputElement | null;
        if (search !== null) search.value = "";
        cancelClearAllGate();
        this.selecting = true;
        this.selected = new Set(ids);
        this.spot = null;
        this.noteMenuOpen = false;
        this.rulesMenuOpen = false;
        this.page.paintHistory(false);
        this.paintSpot();
    }

    leave(): void {
        this.selecting = false;
        this.selected = new Set();
        this.spot = null;
        this.noteMenuOpen = false;
        this.rulesMenuOpen = false;
        this.page.paintHistory(false);
        this.paintSpot();
    }

    /** A box at the start of a row while selecting. */
    decorateRow(row: HistoryEntry, item: HTMLLIElement): void {
        if (!this.selecting) return;
        const box = this.doc.createElement("input");
        box.type = "checkbox";
        box.className = "history-select-box";
        box.setAttribute("aria-label", "Select this dictation");
        box.checked = this.selected.has(row.id);
        item.classList.toggle("is-selected", box.checked);
        box.addEventListener("change", () => {
            if (box.checked) this.selected.add(row.id);
            else this.selected.delete(row.id);
            item.classList.toggle("is-selected", box.checked);
            this.refreshGroupBoxes();
            this.paintSpot();
        });
        item.prepend(box);
    }

    /** A box at the start of a grouped dictation's label, for all its segments
     *  (those the search hides too): ticked when all are, mixed when some are. */
    decorateGroup(rows: readonly HistoryEntry[], label: HTMLElement): void {
        if (!this.selecting) return;
        const ids = rows.map((r) => r.id);
        const box = this.doc.createElement("input");
        box.type = "checkbox";
        box.className = "history-select-box history-group-select-box";
        box.setAttribute("aria-label", "Select all segments of this dictation");
        this.groupIds.set(box, ids);
        this.paintGroupBox(box, ids);
        box.addEventListener("change", () => {
            const all = shownSelectionState(ids, this.selected) === "all";
            for (const id of ids) {
                if (all) this.selected.delete(id);
                else this.selected.add(id);
            }
            this.refreshTicks();
            this.paintSpot();
        });
        label.prepend(box);
    }

    private paintGroupBox(box: HTMLInputElement, ids: readonly string[]): void {
        const state = shownSelectionState(ids, this.selected);
        box.checked = state === "all";
        box.indeterminate = state === "some";
    }

    private refreshGroupBoxes(): void {
        for (const box of Array.from(this.doc.querySelectorAll<HTMLInputElement>("#history-list .history-group-select-box"))) {
            const ids = this.groupIds.get(box);
            if (ids !== undefined) this.paintGroupBox(box, ids);
        }
    }

    /** The drawn boxes follow the selection, without redrawing the list. */
    private refreshTicks(): void {
        for (const box of Array.from(this.doc.querySelectorAll<HTMLInputElement>("#history-list .history-item > .history-select-box"))) {
            const item = box.closest<HTMLElement>(".history-item");
            const id = item?.dataset.entryId;
            if (item === null || id === undefined) continue;
            box.checked = this.selected.has(id);
            item.classList.toggle("is-selected", box.checked);
        }
        this.refreshGroupBoxes();
    }

    /** A rule from Select ▾: ticks (or refuses), shuts the panel, and hands the focus back. */
    chooseRule(rule: SelectRule): void {
        this.rulesMenuOpen = false;
        const view = this.page.lastHistoryView;
        const outcome = applyRule(rule, this.selected, {
            rows: this.rows,
            clips: view?.clips ?? new Map(),
            listed: view?.recordingsListed === true,
            shown: this.page.renderedShownIds,
            now: this.now(),
            age: this.ruleAge,
        });
        if ("refused" in outcome) {
            this.spot = { kind: "refusal", sentence: outcome.refused };
            this.paintSpot();
            this.doc.getElementById("history-select-refused-ok")?.focus();
            return;
        }
        this.selected = outcome.selected;
        this.refreshTicks();
        this.paintSpot();
        this.doc.getElementById("history-select-rules")?.focus();
    }

    /** After every repaint: ticks on rows that left go, and a question naming one of them. */
    syncSelection(): void {
        // With nothing ticked and no question open there is nothing to check; a search over thousands of
        // rows repaints without listing them all again.
        const asking = this.spot?.kind === "confirm";
        if (this.selected.size > 0 || asking) {
            const present = new Set(this.rows.map((r) => r.id));
            for (const id of [...this.selected]) if (!present.has(id)) this.selected.delete(id);
            if (this.spot?.kind === "confirm" && this.spot.facts.ids.some((id) => !present.has(id))) this.spot = null;
        }
        this.paintSpot();
    }

    paintSpot(): void {
        const mount = this.doc.getElementById("history-select-mount");
        const header = this.doc.getElementById("history-header");
        if (mount === null) return;
        const showing = this.selecting || this.spot !== null;
        if (header !== null) {
            if (showing && !header.hidden) {
                header.hidden = true;
                this.hidHeader = true;
            } else if (!showing && this.hidHeader) {
                header.hidden = false;
                this.hidHeader = false;
            }
        }
        const spot = this.spot;
        if (spot === null) {
            if (this.selecting) this.paintBar(mount);
            else mount.replaceChildren();
        } else if (spot.kind === "refusal") {
            renderRefusal(mount, spot.sentence, () => {
                this.spot = null;
                this.paintSpot();
                this.doc.getElementById("history-select-rules")?.focus();
            });
        } else if (spot.kind === "confirm") {
            const text = spot.action === "delete" ? confirmDeleteText(spot.facts) : confirmRecordingsText(spot.facts);
            renderConfirmBar(
                mount,
                text,
                spot.busy,
                { bar: "history-select-confirm", keep: "history-select-keep", action: "history-select-confirm-delete" },
                "Keep them",
                () => {
                    this.spot = null;
                    this.paintSpot();
                },
                () => void this.runSelectAction(spot.action, spot.facts.ids),
            );
        } else {
            renderResultStrip(
                mount,
                spot.text,
                spot.busy,
                "history-select",
                () => {
                    this.spot = null;
                    this.paintSpot();
                },
                (ids) => {
                    if (spot.action === "note-one" || spot.action === "note-each") void this.saveAsNotes(ids, spot.action === "note-one");
                    else void this.runSelectAction(spot.action, ids);
                },
            );
        }
    }

    private paintBar(mount: HTMLElement): void {
        const doc = this.doc;
        const facts = this.facts();
        const bar = doc.createElement("div");
        bar.id = "history-select-bar";
        bar.className = "history-select-bar";
        const allLabel = doc.createElement("label");
        allLabel.className = "history-select-all-label";
        const all = doc.createElement("input");
        all.type = "checkbox";
        all.id = "history-select-all";
        const shown = this.page.renderedShownIds;
        const state = shownSelectionState(shown, this.selected);
        all.checked = state === "all";
        all.indeterminate = state === "some";
        all.disabled = shown.length === 0;
        all.addEventListener("change", () => {
            this.selected = toggleAllShown(this.page.renderedShownIds, this.selected);
            this.refreshTicks();
            this.paintSpot();
            doc.getElementById("history-select-all")?.focus();
        });
        const search = (doc.getElementById("history-search") as HTMLInputElement | null)?.value.trim() ?? "";
        allLabel.append(all, ` ${selectAllLabel(search !== "")}`);
        const rules = renderRulesMenu(
            doc,
            { open: this.rulesMenuOpen, age: this.ruleAge, searching: search !== "" },
            {
                toggle: () => {
                    this.rulesMenuOpen = !this.rulesMenuOpen;
                    this.noteMenuOpen = false;
                    this.paintSpot();
                    if (this.rulesMenuOpen) doc.querySelector<HTMLElement>("#history-select-menu button")?.focus();
                },
                choose: (rule) => this.chooseRule(rule),
                ageChanged: (key) => {
                    this.ruleAge = key;
                },
            },
        );
        const summary = doc.createElement("span");
        summary.id = "history-select-summary";
        summary.setAttribute("aria-live", "polite");
        summary.textContent = barSummary(facts);
        const withWords = new Set(this.rows.filter((r) => r.type === "transcription").map((r) => r.id));
        const words = facts.ids.filter((id) => withWords.has(id));

        const noteWrap = doc.createElement("span");
        noteWrap.className = "history-save-note-wrap";
        noteWrap.id = "history-save-note-wrap";
        const noteToggle = bulkButton(doc, "history-select-save-note", "btn btn-secondary", "Save as note ▾", () => {
            this.noteMenuOpen = !this.noteMenuOpen;
            this.rulesMenuOpen = false;
            this.paintSpot();
            if (this.noteMenuOpen) doc.querySelector<HTMLButtonElement>("#history-save-note-menu button")?.focus();
        });
        noteToggle.disabled = words.length === 0;
        if (words.length === 0 && facts.ids.length > 0) noteToggle.title = "None of the selected rows has words to save";
        noteToggle.setAttribute("aria-expanded", String(this.noteMenuOpen));
        noteToggle.setAttribute("aria-controls", "history-save-note-menu");
        noteWrap.append(noteToggle);
        if (this.noteMenuOpen && words.length > 0) {
            const menu = doc.createElement("div");
            menu.id = "history-save-note-menu";
            menu.className = "history-save-note-menu";
            menu.setAttribute("role", "group");
            menu.setAttribute("aria-label", "Save as note");
            const item = (id: string, title: string, small: string, together: boolean): HTMLButtonElement => {
                const b = bulkButton(doc, id, "history-menu-item", "", () => {
                    this.noteMenuOpen = false;
                    void this.saveAsNotes(words, together);
                });
                const t = doc.createElement("span");
                t.textContent = title;
                const s = doc.createElement("small");
                s.textContent = small;
                b.append(t, s);
                return b;
            };
            const n = words.length;
            menu.append(
                item("history-save-note-one", "One note", n === 1 ? "The selected dictation as a note" : `All ${n} in one note, oldest first`, true),
                item("history-save-note-each", "A note each", n === 1 ? "1 note" : `${n} separate notes`, false),
            );
            noteWrap.append(menu);
        }

        const recordings = bulkButton(doc, "history-select-delete-recordings", "btn btn-secondary", "Delete recordings only", () => this.ask("recordings"));
        recordings.disabled = facts.recordings === 0 && facts.unknown === 0;
        if (recordings.disabled && facts.ids.length > 0) recordings.title = "None of the selected dictations has a recording";
        const del = bulkButton(doc, "history-select-delete", "btn btn-danger", "Delete", () => this.ask("delete"));
        del.disabled = facts.ids.length === 0;
        const done = bulkButton(doc, "history-select-done", "btn btn-ghost", "Done", () => this.leave());
        done.title = "Esc";
        bar.append(allLabel, rules, summary, noteWrap, recordings, del, done);
        mount.replaceChildren(bar);
    }

    private ask(action: Action): void {
        this.spot = { kind: "confirm", action, facts: this.facts(), busy: false };
        this.paintSpot();
        this.doc.getElementById("history-select-keep")?.focus();
    }

    async runSelectAction(action: Action, ids: string[]): Promise<void> {
        const fixed = [...ids];
        if (this.spot !== null) this.spot = { ...this.spot, busy: true } as Spot;
        this.paintSpot();
        const rows = this.rows;
        let text: ResultText;
        try {
            const report = await invoke<BulkReport>(action === "delete" ? CMD_DELETE_HISTORY_ENTRIES : CMD_DELETE_SELECTED_RECORDINGS, { ids: fixed }, this.bridge);
            text = action === "delete" ? deleteResultText(report, rows) : recordingsResultText(report, rows, this.savingAudio());
        } catch {
            text = unconfirmedResultText(fixed);
        }
        this.selecting = false;
        this.selected = new Set();
        this.noteMenuOpen = false;
        this.spot = { kind: "result", action, text, busy: false };
        this.paintSpot();
        await this.page.loadHistory();
        this.paintSpot();
        this.page.hooks.refreshRecordingsUsage();
    }

    async saveAsNotes(ids: string[], together: boolean): Promise<void> {
        const fixed = [...ids];
        const action = together ? "note-one" : "note-each";
        this.spot = { kind: "result", action, text: { lines: ["Saving…"], tone: "ok", failures: [], retryIds: [] }, busy: true };
        this.paintSpot();
        let text: ResultText;
        try {
            const reply = await invoke<unknown>(CMD_SAVE_HISTORY_AS_NOTES, { ids: fixed, together }, this.bridge);
            text = isNoteSaveReply(reply) ? bulkResultText(reply, together) : bulkUnknownText(fixed);
        } catch {
            text = bulkUnknownText(fixed);
        }
        this.spot = { kind: "result", action, text, busy: false };
        this.paintSpot();
    }

    /** One stage at a time; true when the key was used. */
    onEscape(): boolean {
        if (this.noteMenuOpen) {
            this.noteMenuOpen = false;
            this.paintSpot();
            this.doc.getElementById("history-select-save-note")?.focus();
            return true;
        }
        if (this.rulesMenuOpen) {
            this.rulesMenuOpen = false;
            this.paintSpot();
            this.doc.getElementById("history-select-rules")?.focus();
            return true;
        }
        const spot = this.spot;
        if (spot?.kind === "confirm") {
            if (spot.busy) return true;
            this.spot = null;
            this.paintSpot();
            return true;
        }
        if (spot?.kind === "refusal") {
            this.spot = null;
            this.paintSpot();
            return true;
        }
        if (spot?.kind === "result") {
            if (spot.busy) return true;
            this.spot = null;
            this.paintSpot();
            return true;
        }
        if (this.selecting) {
            this.leave();
            return true;
        }
        return false;
    }
}
