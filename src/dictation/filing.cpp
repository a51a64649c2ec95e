/*
 * Stores a dictation's recording and words, counts them in the statistics and announces the text
 * to the pages. file_transcript and file_chunk serve text about to be typed: both go through
 * build_row and publish, and return the row's id so the delivery outcome can be tied to that row.
 * file_history and file_quit_mid_transcription serve dictations that will not be typed, and
 * neither counts nor announces anything. A filing's recording is moved out when its row is built,
 * while its text and numbers stay readable for the steps after.
 */
#include "dictation/filing.h"

#include <algorithm>
#include <limits>

#include "delivery/state.h"
#include "delivery/verdict.h"
#include "history/new_entry.h"
#include "history/persist.h"
#include "history/recordings.h"
#include "history/stats.h"
#include "history/store.h"
#include "pill/pill.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "transforms/unicode.h"
#include "dictation/machine.h"
#include "pill/tray.h"
#include "base/utf8.h"

namespace zelmapp::worker {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::worker";
constexpr uint64_t SAMPLE_RATE = 16000;

// Clamps instead of wrapping: a value of 2^64 becomes the largest uint64_t, where a plain cast
// would give 0.
uint64_t as_u64(unsigned __int128 v) {
    return v > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(v);
}

// The row of a text that is filed; its clip queued first.
HistoryEntry build_row(App& app, TranscriptFiling& f) {
    // The move leaves f.recording spent, so a filing can be built into a row just once. f.result
    // must not be null, and the buffer behind the f.decoder_text view must still be alive here.
    auto clip = recordings::submit_clip(app, std::move(f.recording));
    auto row = history::new_entry(app, f.text, f.elapsed_ms, *f.result, f.provenance, f.session_id);
    row.audio = std::move(clip);
    // Needs the finished row, because the heard text is compared with row.text.
    apply_heard_text(row, f.decoder_text, *f.result);
    return row;
}

std::string publish(App& app, HistoryEntry row) {
    // Copied before the row is moved into History, since the id is still needed for the return
    // value.
    std::string id = row.id;
    history::push(app.get<History>(), std::move(row));
    history::push_history(app);
    tray::refresh_tray_menu(app);
    return id;
}

}  // namespace

transforms::FixCounts fix_counts(const transforms::TransformResult& result) {
    transforms::FixCounts c = result.counts;
    // The two totals are rebuilt from the per-rule lists, replacing what result.counts held:
    // corrections applied 2 and 3 times give 5.
    c.corrections = 0;
    for (const auto& s : result.corrections) c.corrections += s.count;
    c.snippets = 0;
    for (const auto& s : result.snippets_fired) c.snippets += s.count;
    return c;
}

void apply_heard_text(HistoryEntry& row, std::string_view decoder_text, const transforms::TransformResult& result) {
    auto heard = utf8::trim(decoder_text);
    if (heard.empty() || heard == row.text) {
        // All three fields are cleared together, so a row without a heard text keeps no filler or
        // backtrack list from earlier.
        row.heard_text.reset();
        row.heard_fillers.clear();
        row.heard_backtracks.clear();
        return;
    }
    row.heard_text = std::string(heard);
    row.heard_fillers = result.fillers;
    row.heard_backtracks = result.backtracks;
}

uint64_t dictation_ms(std::size_t samples, uint64_t trailing_silence_ms) {
    // Multiplying before dividing keeps the part of a second: 40000 samples give 2500 ms, and with
    // 700 ms of trailing silence the result is 1800.
    uint64_t audio = static_cast<uint64_t>(samples) * 1000 / SAMPLE_RATE;
    // The values are unsigned, so a silence longer than the audio would wrap to a huge number
    // without this comparison.
    return audio > trailing_silence_ms ? audio - trailing_silence_ms : 0;
}

void file_history(App& app, std::string_view text, const transforms::TransformSnapshot& snapshot,
                  uint32_t capture_flags, unsigned __int128 elapsed_ms, const history::Provenance& provenance,
                  uint64_t session_id, std::vector<int16_t> recording) {
    auto result = transforms::run_pipeline(text, snapshot, capture_flags, transforms::CallKind::FileOnly);
    // Leaving before submit_clip means no clip is queued that has no row to belong to.
    if (result.text.empty()) return;  // the recording goes with it
    auto clip = recordings::submit_clip(app, std::move(recording));
    auto row = history::new_entry(app, result.text, elapsed_ms, result, provenance, session_id);
    row.audio = std::move(clip);
    row.unheard = true;
    publish(app, std::move(row));
}

void file_quit_mid_transcription(App& app, uint64_t session_id, std::vector<int16_t> recording) {
    // There is no transcript to build a row from, so the fixed sentence takes its place and
    // new_entry, which needs a pipeline result, is not used.
    auto row = lib::record_with_time(app, std::string(QUIT_MID_TRANSCRIPTION), false);
    row.audio = recordings::submit_clip(app, std::move(recording));
    verdict::raise(app.get<DeliveryVerdict>(), session_id, SessionOutcome::Problem);
    history::file_row(app, std::move(row));
}

void record_delivery_stats(App& app, uint64_t session_id, uint64_t words, uint64_t dictation_ms,
                           const transforms::FixCounts& counts) {
    auto& s = app.get<StatsState>();
    {
        // The inner block ends the lock early, so stats::record_delivery is called with s.mu
        // released.
        std::lock_guard lock(s.mu);
        if (words == 0 || !s.enabled) return;
    }
    stats::record_delivery(app, session_id, words, dictation_ms,
                           stats::FixCounts{counts.fillers_removed, counts.backtracks_applied, counts.corrections,
                                            counts.snippets});
}

void count_delivered_session(App& app, uint64_t session_id) {
    // An empty answer leaves the keycaps alone; otherwise the returned count is what
    // keycap_auto_hide decides on.
    if (auto delivered = stats::record_delivered_session(app, session_id)) pill::keycap_auto_hide(app, *delivered);
}

void emit_transcription(App& app, std::string_view text, unsigned __int128 elapsed_ms, uint64_t session_id) {
    // Marked before the event goes out, so a page that reacts at once finds the session already
    // marked. A failed emit is only logged, and the mark stays.
    verdict::mark_transcribed(app.get<DeliveryVerdict>(), session_id);
    nlohmann::ordered_json payload;
    payload["text"] = std::string(text);
    payload["elapsed_ms"] = as_u64(elapsed_ms);
    payload["session_id"] = session_id;
    if (auto sent = app.platform.framework.emit(std::string(TRANSCRIPTION_EVENT), payload); !sent)
        ZLOG_ERROR(LOG, "transcription event failed to emit: {}", sent.error().message);
}

std::string file_transcript(App& app, TranscriptFiling f) {
    auto row = build_row(app, f);
    std::string id = publish(app, std::move(row));
    // The row is already in History at this point, so the words are kept whatever the counting and
    // the announcement do.
    record_delivery_stats(app, f.session_id, stats::count_words(f.text), f.dictation_ms, fix_counts(*f.result));
    emit_transcription(app, f.text, f.elapsed_ms, f.session_id);
    return id;
}

history::RowOutcome cancelled_chunk_outcome(uint64_t session_id) {
    ZLOG_INFO(LOG, "chunk (session {}): the session was cancelled — not typed", session_id);
    return history::RowOutcome{history::RowTag::NotTyped, std::string(CANCELLED_NOT_TYPED)};
}

ChunkFiled file_chunk(App& app, TranscriptFiling f) {
    // The cancel is looked at before anything is counted: a cancelled
    // dictation must neither grow the statistics nor look typed.
    if (machine::is_cancelled(app, f.session_id)) {
        // A cancelled chunk still gets its row and clip, with the outcome set before publishing so
        // the row is not shown without it. inject_for_session asks about a cancel again under the
        // session gate, which covers one that comes after this check; the words are counted by
        // then.
        auto row = build_row(app, f);
        row.outcome = cancelled_chunk_outcome(f.session_id);
        return ChunkFiled{publish(app, std::move(row)), true};
    }
    record_delivery_stats(app, f.session_id, stats::count_words(f.text), f.dictation_ms, fix_counts(*f.result));
    auto row = build_row(app, f);
    std::string id = publish(app, std::move(row));
    emit_transcription(app, f.text, f.elapsed_ms, f.session_id);
    return ChunkFiled{id, false};
}

}  // namespace zelmapp::worker
