// Building new History rows: a transcript row from a finished dictation and
// an error row from a sentence for the user, and filing an error row on
// behalf of a dictation session.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "history/entry.h"
#include "platform/clock.h"
#include "transforms/transforms.h"

namespace zelmapp {
struct App;
}
namespace zelmapp::platform {
class System;
}

namespace zelmapp::history {

// The id of one run of the program: a random UUID made on first use and
// never stored, so that session keys of different runs never match. The
// first use may come from two threads at once; it is made once.
class RunId {
public:
    const std::string& get(platform::System& system);

private:
    std::once_flag once_;
    std::string id_;
};

// The run id of this process.
RunId& process_run_id();

// "{run id}#{session number}": equal for the rows of one session in one run.
std::string session_key(RunId& run, platform::System& system, uint64_t session_number);

// Unix milliseconds of `wall`; 0 for a time before 1970.
uint64_t unix_ms(platform::WallTime wall);

// The row of a finished transcription. It is not filed: the caller adds the
// clip id, the heard text and the unheard flag, then pushes it. Marks that
// do not fit `text` exactly are dropped one by one, never the row.
HistoryEntry new_entry(App& app, std::string text, unsigned __int128 elapsed_ms, transforms::TransformResult fixes,
                       Provenance provenance, uint64_t session_number);


}  // namespace zelmapp::history

namespace zelmapp::lib {

// An error row: the sentence, now, a fresh id; `notice` shows it as a mere
// notice rather than a problem.
HistoryEntry record_with_time(App& app, std::string message, bool notice);
HistoryEntry record_with_time_detail(App& app, std::string_view message, bool notice);

}  // namespace zelmapp::lib
