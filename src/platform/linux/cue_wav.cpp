// Reading a cue file: kept apart from the player so that the reader of
// these bytes can be tried on its own, without a sound server.
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/linux/cue_player.h"

namespace zelmapp::platform::lnx {

namespace {

std::unexpected<Error> bad_cue(const std::string& why) { return fail("bad_cue", "the cue file " + why); }

uint32_t u32_at(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t u16_at(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

}  // namespace

Result<CueSound> read_cue_wav(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return bad_cue("is not a WAVE file");
    std::optional<CueSound> format;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string_view id = b.substr(at, 4);
        const uint32_t size = u32_at(b, at + 4);
        const size_t body = at + 8;
        if (size > b.size() - body) return bad_cue("is cut short");
        if (id == "fmt ") {
            if (size < 16) return bad_cue("has a short format chunk");
            const uint16_t tag = u16_at(b, body), channels = u16_at(b, body + 2), align = u16_at(b, body + 12),
                           bits = u16_at(b, body + 14);
            const uint32_t rate = u32_at(b, body + 4);
            if (tag != 1 || bits != 16) return bad_cue("is not 16-bit PCM");
            if (channels < 1 || channels > 2 || align != channels * 2) return bad_cue("is neither mono nor stereo");
            if (rate < 8000 || rate > 192000) return bad_cue("has an odd sample rate");
            format = CueSound{rate, static_cast<uint8_t>(channels), {}};
        } else if (id == "data") {
            if (!format) return bad_cue("has its samples before their format");
            if (size % (format->channels * 2u) != 0) return bad_cue("ends within a sample");
            // An empty data chunk is a cue of silence: nothing to copy.
            format->samples.resize(size / 2);
            // The file is little-endian, as is every machine this runs on.
            if (size > 0) std::memcpy(format->samples.data(), b.data() + body, size);
            return std::move(*format);
        }
        at = body + size + (size & 1);
    }
    return bad_cue("has no samples");
}

}  // namespace zelmapp::platform::lnx
