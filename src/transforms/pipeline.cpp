// The transform pipeline: the stages in their fixed order, and the fix
// record's working form gathered along the way.
#include <algorithm>

#include "base/utf8.h"
#include "settings/state.h"
#include "transforms/stages.h"
#include "transforms/transforms.h"
#include "transforms/words.h"

namespace zelmapp::transforms {
namespace {

// The entries of `list` that occur fewer times after a stage than before it,
// in list order, each once: which list entries did something.
void add_entries_that_fired(std::vector<std::string>& fired, const std::vector<std::string>& list,
                            std::string_view before, std::string_view after) {
    for (const auto& entry : list) {
        if (utf8::trim(entry).empty()) continue;
        if (std::find(fired.begin(), fired.end(), entry) != fired.end()) continue;
        // An entry counted twice before and once after has fired; one whose count stays the same
        // has not, even if the stage changed other text.
        std::size_t had = count_phrase(before, entry);
        if (had > 0 && count_phrase(after, entry) < had) fired.push_back(entry);
    }
}

// Trims Unicode white space from both ends and keeps the marks on the kept text.
void final_trim(TransformResult& r) {
    std::string_view all = r.text;
    std::string_view kept = utf8::trim(all);
    if (kept.size() == all.size()) return;
    // kept is a view into the same buffer as all, so the pointer difference is the number of bytes
    // cut in front. With "  Hi. " lead is 2 and keep_end is 5.
    const std::size_t lead = static_cast<std::size_t>(kept.data() - all.data());
    const std::size_t keep_end = lead + kept.size();

    std::vector<CorrectionMark> marks;
    // A dictionary mark survives only when it lies wholly in the kept text; the snippet marks
    // below are cut to fit instead.
    for (const auto& m : r.marks)
        if (m.start >= lead && m.end <= keep_end) marks.push_back(CorrectionMark{m.start - lead, m.end - lead, m.pair});
    r.marks = std::move(marks);

    std::vector<SnippetMark> snippet_marks;
    for (auto& m : r.snippet_marks) {
        std::size_t start = std::max(m.start, lead);
        std::size_t end = std::min(m.end, keep_end);
        if (start >= end) continue;
        // The mark covers its expansion byte for byte, so the same cut applies to both.
        std::string covered = start - m.start <= m.covered.size() ? m.covered.substr(start - m.start, end - start)
                                                                  : std::string();
        snippet_marks.push_back(SnippetMark{start - lead, end - lead, m.pair, std::move(covered)});
    }
    r.snippet_marks = std::move(snippet_marks);
    // Comes last because all and kept point into r.text until here.
    r.text = std::string(kept);
}

}  // namespace

// Passes one string through the stages in order and gathers what they did in the record. The marks
// are byte ranges in the text of the moment, so a stage that changes the text after the dictionary
// must have them moved too. Snippets expand last, so no earlier stage rewrites an expansion.
TransformResult run_pipeline(std::string_view input, const TransformSnapshot& snap, uint32_t flags, CallKind kind) {
    TransformResult r;
    // Every stage walks characters; malformed bytes become U+FFFD once, here,
    // so that offsets and the fix record's UTF-16 units agree with the text.
    std::string text = strip_nonspeech_tags(utf8::repair_each_byte(input));

    if (snap.enable_backtrack) {
        // An unset list means the built-in defaults, while a list that is set but empty turns the
        // stage off.
        const auto triggers = snap.backtrack_triggers ? *snap.backtrack_triggers : default_backtrack_triggers();
        if (!triggers.empty()) {
            auto b = apply_backtrack(text, triggers);
            r.counts.backtracks_applied += b.applied;
            // Needs the text from both sides of the stage, so it must run before b.text is moved
            // away.
            if (b.applied > 0) add_entries_that_fired(r.backtracks, triggers, text, b.text);
            text = std::move(b.text);
        }
    }

    if (snap.remove_fillers) {
        auto f = remove_fillers(text, snap.filler_words ? *snap.filler_words : default_filler_words());
        r.counts.fillers_removed += f.removed;
        r.fillers = std::move(f.entries);
        text = std::move(f.text);
    }

    if (text.find('$') != std::string::npos) {
        auto rupees = rewrite_rupee_amounts(text);
        r.counts.amounts_rewritten += rupees.rewritten;
        text = std::move(rupees.text);
    }

    // Runs before the later stages, so punctuation that they insert is kept.
    if (flags & CAPTURE_NO_PUNCTUATION) text = remove_punctuation(text);

    if (!snap.dictionary.empty()) {
        auto d = apply_dictionary(text, snap.dictionary);
        r.corrections = std::move(d.corrections);
        r.marks = std::move(d.marks);
        text = std::move(d.text);
    }

    if (snap.spoken_punctuation) {
        // The marks refer to this text. No edit list is taken from the spoken punctuation and list
        // stages, so move_marks later compares this copy with the result.
        const std::string after_dictionary = text;
        auto spoken = apply_spoken_punctuation(text, snap.snippets, kind);
        r.leading_break = spoken.leading_break;
        if (kind == CallKind::LiveChunk) r.trailing_break = spoken.trailing_break;

        uint32_t list_flags = ((flags & CAPTURE_TERMINAL) ? 0 : LISTS_NOT_TERMINAL) |
                              (spoken.ended_with_break ? LISTS_BREAK_AT_END : 0);
        text = apply_list_commands(spoken.text, snap.snippets, list_flags);

        // Skipped when a snippet trigger opens the text, so the trigger reaches the later stages
        // with its case unchanged.
        if (!(flags & CAPTURE_TYPED) && r.leading_break != SpokenBreak::None &&
            !starts_with_snippet_trigger(text, 0, snap.snippets))
            text = capitalize_first_letter(text);

        if (!r.marks.empty()) r.marks = move_marks(r.marks, after_dictionary, text);

        // Takes marks that already fit the text, so it follows move_marks; its own edits are then
        // applied to them by carry_marks.
        auto numbers = convert_spoken_numbers(text, r.marks, snap.snippets);
        r.marks = carry_marks(r.marks, numbers.edits);
        text = std::move(numbers.text);
    }

    if (!snap.snippets.empty()) {
        auto s = expand_snippets(text, snap.snippets, r.marks);
        r.snippets_fired = std::move(s.fired);
        r.snippet_marks = std::move(s.marks);
        r.marks = std::move(s.dictionary_marks);
        text = std::move(s.text);
    }

    r.text = std::move(text);
    final_trim(r);
    return r;
}

// Copies the settings under one lock, so they belong to the same moment and a pipeline run on the
// snapshot needs no lock on the state.
TransformSnapshot take_snapshot(TransformState& state) {
    std::lock_guard lock(state.mu);
    TransformSnapshot snap;
    snap.dictionary = state.dictionary;
    snap.snippets = state.snippets;
    snap.vocabulary = state.vocabulary;
    snap.filler_words = state.filler_words;
    snap.backtrack_triggers = state.backtrack_triggers;
    snap.remove_fillers = state.remove_fillers;
    snap.enable_backtrack = state.enable_backtrack;
    snap.spoken_punctuation = state.spoken_punctuation;
    return snap;
}

}  // namespace zelmapp::transforms
