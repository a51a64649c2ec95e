// The History the Linux page tests open on: a row from yesterday, a dictation
// in two segments, and one with a saved recording and what was heard; a few
// thousand words in the statistics.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zelmapp::test_support {

inline void put_le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The recordings' own form: 16 kHz mono 16-bit PCM behind a 44-byte header.
inline std::string tone_wav(uint32_t ms) {
    const uint32_t samples = ms * 16;
    std::string out = "RIFF";
    put_le(out, 36 + samples * 2, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, 16000, 4);
    put_le(out, 32000, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i)
        put_le(out, static_cast<uint16_t>(static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / 16000.0))), 2);
    return out;
}

// Writes the History into the program's data folder `data`; the clip's id.
inline std::string seed_history(const std::filesystem::path& data) {
    namespace fs = std::filesystem;
    fs::create_directories(data / "recordings" / "history");
    const auto now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const std::string clip = std::to_string(now - 5000) + "-0badc0de";
    std::ofstream(data / "recordings" / "history" / (clip + ".wav"), std::ios::binary) << tone_wav(8000);
    // Past the first run and its update check: a test never asks the update host.
    std::ofstream(data / "settings.json") << R"({"settings_schema": 1, "update_auto_check": false, "onboarding_seen": true})";
    std::ofstream(data / "stats.json") << R"({"total_words": 3210, "total_sessions": 31, "total_dictation_ms": 1500000,)"
                                          R"( "per_day": {}, "first_recorded_ms": null, "acknowledged_word_milestone": 1000, "total_fixes": 4})";
    const auto at = [&](uint64_t ago) { return std::to_string(now - ago); };
    std::ofstream(data / "history.json")
        << "[{\"type\": \"transcription\", \"text\": \"Yesterday's note about the garden.\", \"timestamp_ms\": " << at(86400000) << "},"
        << "{\"type\": \"transcription\", \"text\": \"First part of the plan.\", \"timestamp_ms\": " << at(200000) << ", \"session\": \"r#1\"},"
        << "{\"type\": \"transcription\", \"text\": \"Second part of the plan.\", \"timestamp_ms\": " << at(190000) << ", \"session\": \"r#1\"},"
        << "{\"type\": \"transcription\", \"text\": \"So the AcmeDesk demo is on Thursday, right after lunch.\", \"timestamp_ms\": "
        << at(60000) << ", \"audio\": \"" << clip << "\", \"heard_text\": \"Um, so the Acme desk demo is on Thursday comma right after lunch.\","
        << " \"heard_fillers\": [\"um\"]}]";
    return clip;
}

}  // namespace zelmapp::test_support
