// SEAM — the least of text delivery (the delivery verdict and report rows),
// the history's error row and the shell's report-row helper that the listen
// worker needs, until those subsystems provide them. The integrator replaces
// this file and delivery_seam.cpp; the names are theirs. What the seam was asked
// to do is recorded, so tests can read it (seam::recorded()).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/chunk.h"
#include "delivery/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::verdict {

// The delivery-activity guard of a chunk of `session_id`: counts one more
// pending delivery while DeliveryVerdict belongs to that session; none otherwise.
std::optional<std::function<void()>> touch_session(App& app, uint64_t session_id);

// The session's end-of-session marker (no samples, end of session 1, mode 2).
audio::AudioChunk add_pending_delivery(App& app, uint64_t session_id);

// Appends a row to PendingReports (locked by the caller).
void push_report(PendingReports& reports, PendingReport row);

// Files sentences for the session at a severity (2 no sound, 4 problem).
void queue_report_rows(App& app, uint64_t session_id, uint8_t severity, const std::vector<std::string>& sentences);

// Starts the thread that files the queued rows into the history (seam: records it).
void spawn_session_report(App& app);

// Sets the capture-failed mark when DeliveryVerdict belongs to `session_id`
// (the caller holds the PendingReports lock, and takes DeliveryVerdict's here).
void mark_capture_failed(App& app, uint64_t session_id);

}  // namespace zelmapp::verdict

namespace zelmapp::lib {
// A report row made of a sentence and the time.
PendingReport record_with_time_detail(App& app, const std::string& sentence);
}

namespace zelmapp::history {
// Files an error row for the session (seam: records it).
void file_error_row(App& app, uint64_t session_id, const std::string& text);
}

namespace zelmapp::seam {

struct ReportRow {
    uint64_t session_id = 0;
    uint8_t severity = 0;
    std::string sentence;
};

struct Recorded {
    std::vector<ReportRow> rows;            // queue_report_rows, one per sentence
    std::vector<std::string> pushed;        // push_report lines
    std::vector<ReportRow> history_errors;  // file_error_row (severity 4)
    std::vector<uint64_t> capture_failed;   // sessions marked capture-failed
    std::vector<uint64_t> settled;          // sessions whose marker was released
    int session_reports = 0;                // spawn_session_report calls
};

Recorded recorded();
void reset_recorded();

}  // namespace zelmapp::seam
