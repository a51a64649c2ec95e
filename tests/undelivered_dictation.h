// A dictation whose words were filed in History and then found no text box to
// go into, reported as its worker reports it: the row, the pending notice and
// its announcement, then the failure window asked for from the calling thread
// (which posts to the main thread when it is another).
#pragma once

#include <cstdint>
#include <string>

#include "delivery/failure.h"
#include "dictation/filing.h"
#include "pill/failure_window.h"
#include "transforms/transforms.h"

namespace zelmapp::test_support {

// A dictation of `words` filed in History as its worker files it, with no
// fixes applied; nothing is reported about its delivery. The row's id.
inline std::string file_dictation(App& app, uint64_t session_id, std::string words) {
    const transforms::TransformResult result;
    worker::TranscriptFiling filing;
    filing.decoder_text = words;
    filing.text = std::move(words);
    filing.result = &result;
    filing.session_id = session_id;
    return worker::file_transcript(app, std::move(filing));
}

// The History row's id.
inline std::string file_undelivered_dictation(App& app, uint64_t session_id, std::string words) {
    const std::string row = file_dictation(app, session_id, std::move(words));
    (void)worker::report_failure(app, session_id, worker::DeliveryFailure::NoTextField, row);
    failwin::present(app, false);
    return row;
}

}  // namespace zelmapp::test_support
