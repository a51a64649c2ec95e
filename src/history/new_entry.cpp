/*
 * Builds History rows in memory and leaves filing them to the caller. A transcript row carries the
 * summary of its fixes and a session key; an error row leaves both at their defaults. The one
 * state shared between calls is the run id of the process, which session keys start with.
 */
#include "history/new_entry.h"

#include <chrono>
#include <utility>

#include "history/file_format.h"
#include "history/persist.h"
#include "shell/app.h"

namespace zelmapp::history {
namespace {

// Copies the pipeline's marks into History's own mark type, in the same order.
std::vector<CorrectionMark> stored_marks(const std::vector<transforms::CorrectionMark>& marks) {
    std::vector<CorrectionMark> out;
    out.reserve(marks.size());
    for (const auto& m : marks) out.push_back(CorrectionMark{m.start, m.end, m.pair});
    return out;
}

// The pipeline's own check of its marks against the final text is the one
// rule: pair in range, rising and disjoint, inside the text on character
// boundaries, and covering exactly the replacement.
FixSummary summary_for(std::string_view text, const transforms::TransformResult& fixes) {
    FixSummary out;
    auto built = transforms::build_fix_summary(text, fixes);
    // When no summary can be built the row gets an empty one; the transcript is kept either way.
    if (!built) return out;
    for (const auto& c : built->corrections) out.corrections.push_back(Substitution{c.from, c.to, c.count});
    for (const auto& f : built->snippets_fired) out.snippets_fired.push_back(SnippetFired{f.trigger, f.count});
    out.snippets = built->snippets;
    out.tidied = built->tidied;
    out.marks = stored_marks(built->marks);
    out.snippet_marks = stored_marks(built->snippet_marks);
    return out;
}


}  // namespace

const std::string& RunId::get(platform::System& system) {
    // A second thread arriving during the first call waits here until the id is set. After that
    // id_ does not change, so the returned reference can be read without a lock.
    std::call_once(once_, [&] { id_ = new_row_id(system); });
    return id_;
}

RunId& process_run_id() {
    static RunId run;
    return run;
}

std::string session_key(RunId& run, platform::System& system, uint64_t session_number) {
    // Session 3 gives the run id followed by "#3".
    return run.get(system) + "#" + std::to_string(session_number);
}

uint64_t unix_ms(platform::WallTime wall) {
    auto since = wall.time_since_epoch();
    // Without this check a time before 1970 would wrap in the unsigned cast: -1 ms would become
    // about 1.8e19.
    if (since.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

HistoryEntry new_entry(App& app, std::string text, unsigned __int128 elapsed_ms, transforms::TransformResult fixes,
                       Provenance provenance, uint64_t session_number) {
    HistoryEntry row;
    row.id = new_row_id(app.platform.system);
    row.type = EntryKind::Transcription;
    // Must come before the move in the next step: the marks are checked against `text`, which is
    // no longer usable once moved from.
    row.fixes = summary_for(text, fixes);
    row.text = std::move(text);
    row.timestamp_ms = unix_ms(app.platform.clock.wall_now());
    row.elapsed_ms = elapsed_ms;
    row.severity = RowSeverity::Problem;  // unused for a transcript row
    row.provenance = std::move(provenance);
    row.session = session_key(process_run_id(), app.platform.system, session_number);
    return row;
}


}  // namespace zelmapp::history

namespace zelmapp::lib {

// The row has no session key, so it is not tied to any dictation unless the caller sets one.
HistoryEntry record_with_time(App& app, std::string message, bool notice) {
    HistoryEntry row;
    row.id = history::new_row_id(app.platform.system);
    row.type = history::EntryKind::Error;
    row.text = std::move(message);
    row.timestamp_ms = history::unix_ms(app.platform.clock.wall_now());
    row.severity = notice ? history::RowSeverity::Notice : history::RowSeverity::Problem;
    return row;
}

// Copies the message, so the caller's text need not outlive the call.
HistoryEntry record_with_time_detail(App& app, std::string_view message, bool notice) {
    return record_with_time(app, std::string(message), notice);
}

}  // namespace zelmapp::lib
