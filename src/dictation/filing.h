// Filing a dictation before it is typed: the recording to the recordings
// store, the text to History with what the cleanup rules did and what was
// heard, the usage statistics, and the announcement to the pages. Filing
// first keeps the words safe whatever delivery does next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/entry.h"
#include "pill/pill.h"
#include "transforms/transforms.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::worker {

inline constexpr std::string_view TRANSCRIPTION_EVENT = "zelmapp://transcription";
// The keycaps go off by default once this many dictations have been delivered.
inline constexpr uint64_t KEYCAP_AUTO_HIDE_SESSIONS = pill::KEYCAP_AUTO_HIDE_SESSIONS;
// The outcome sentence of a chunk whose session was cancelled before it could be typed.
inline constexpr std::string_view CANCELLED_NOT_TYPED =
    "That dictation was cancelled before this text was ready, so it wasn't typed — it's saved in History.";

// The row of a dictation whose transcription the program's end stopped.
inline constexpr std::string_view QUIT_MID_TRANSCRIPTION =
    "ZelmApp was quit while this dictation was being transcribed, so it was never typed — its recording is saved in History.";

// The statistics' fix counts from a fix record.
transforms::FixCounts fix_counts(const transforms::TransformResult& result);

// The heard text rule: the decoder's text, trimmed, kept only when it is not
// empty and differs from the row's text; then with the filler and backtrack lists.
void apply_heard_text(HistoryEntry& row, std::string_view decoder_text, const transforms::TransformResult& result);

// Milliseconds of audio in `samples` 16 kHz samples less the trailing silence, not below 0.
uint64_t dictation_ms(std::size_t samples, uint64_t trailing_silence_ms);

// A transcript filed without typing (too little speech heard): cleaned with
// the call kind of filing only, dropped when the rules empty it; no heard
// text, no statistics, no announcement.
void file_history(App& app, std::string_view text, const transforms::TransformSnapshot& snapshot,
                  uint32_t capture_flags, unsigned __int128 elapsed_ms, const history::Provenance& provenance,
                  uint64_t session_id, std::vector<int16_t> recording);

// Counts a filed dictation in the statistics (nothing when it has no word or
// statistics are off). The count is in memory on return; stats.json is
// written by the statistics' saver, so the words never wait for the disk.
void record_delivery_stats(App& app, uint64_t session_id, uint64_t words, uint64_t dictation_ms,
                           const transforms::FixCounts& counts);

// A session that ended delivered: counted among the delivered ones when its
// words were counted at filing, and the pill's keycaps go off after the
// eighth, once. A dictation that ended not typed never counts here.
void count_delivered_session(App& app, uint64_t session_id);

// Marks the session's transcript announced and tells every page.
void emit_transcription(App& app, std::string_view text, unsigned __int128 elapsed_ms, uint64_t session_id);

// What a worker files for a text it is about to type.
struct TranscriptFiling {
    std::string text;                         // the final text
    std::string_view decoder_text;            // for the heard text rule
    const transforms::TransformResult* result = nullptr;
    unsigned __int128 elapsed_ms = 0;
    history::Provenance provenance;
    uint64_t session_id = 0;
    std::vector<int16_t> recording;
    uint64_t dictation_ms = 0;                // what the statistics count as dictated
};

// A dictation the end stopped before it had words: its error row, with its
// recording, so what was said is not lost.
void file_quit_mid_transcription(App& app, uint64_t session_id, std::vector<int16_t> recording);

// A whole Polished dictation, in the filing order: recording, row, History,
// tray, statistics, announcement. The row's id, for the delivery outcome.
std::string file_transcript(App& app, TranscriptFiling filing);

// One Live chunk's text. When its session was cancelled the row is filed with
// the outcome "not-typed" and nothing is counted or announced; otherwise as
// file_transcript, statistics first.
struct ChunkFiled {
    std::string row_id;
    bool cancelled = false;
};
ChunkFiled file_chunk(App& app, TranscriptFiling filing);

// The outcome of a cancelled session's chunk row, logged as it is given.
history::RowOutcome cancelled_chunk_outcome(uint64_t session_id);

}  // namespace zelmapp::worker
