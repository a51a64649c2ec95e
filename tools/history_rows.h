// Realistic History rows for the benchmarks and the fixture writer: a typical
// dictation is one or two sentences, a recording most of the time, clean-up
// marks now and then, heard words kept for a few. Not every field of every
// row, as a real history does not have them either.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "history/entry.h"

namespace zelmapp::fixtures {

inline HistoryEntry realistic_row(int i) {
    static const char* const SENTENCES[] = {
        "Please send the quarterly numbers to Ana before Friday.",
        "Remind me to call the dentist tomorrow morning.",
        "I think we should move the meeting to Thursday, since half the team is out on Wednesday.",
        "Thanks for the update, that looks good to me.",
        "Can you check whether the café order went through? ",
        "Let's keep the draft as it is and revisit it next week once the numbers are in.",
        "Sounds good.",
    };
    HistoryEntry r;
    r.text = SENTENCES[i % 7];
    if (i % 3 == 0) r.text += std::string(" ") + SENTENCES[(i / 3) % 7];
    r.timestamp_ms = 1700000000000ull + static_cast<uint64_t>(i) * 60000;
    r.elapsed_ms = 812 + i % 4000;
    if (i % 5 != 0) r.audio = fmt::format("{:013}-{:08x}", 1700000000000ull + uint64_t(i) * 60000, uint32_t(i) * 2654435761u);
    if (i % 4 == 0) r.fixes.tidied = 1 + i % 3;
    if (i % 10 == 0) {
        r.fixes.corrections = {{"teh", "the", 1}};
        r.fixes.marks = {{4, 7, 0}};
    }
    r.provenance = history::Provenance{{history::ModelProvenance::Kind::Embedded, ""}, DictationMode::Flow};
    r.session = "0b8e4c52-8a0e-4a3b-9f2e-5d1c8f6a7b90#" + std::to_string(i);
    if (i % 6 == 0) {
        r.heard_text = "um " + r.text;
        r.heard_fillers = {"um"};
    }
    r.id = std::to_string(i);
    return r;
}

}  // namespace zelmapp::fixtures
