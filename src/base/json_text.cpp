/*
 * Writes JSON strings and numbers straight onto the end of a caller's string. append_string copies
 * unchanged bytes in whole runs and breaks a run only at a byte that needs an escape or a
 * replacement.
 */
#include "base/json_text.h"

#include <charconv>

#include "base/utf8.h"

namespace zelmapp::json_text {

void append_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    // Start of the bytes not yet copied. Each escape first flushes text[run, i) and then moves run
    // past byte i; the append after the loop covers the rest.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const utf8::Decoded d = utf8::decode_multibyte(text, i);
            if (d.len > 1) {
                // The loop's own ++i steps over the character's last byte; the whole character
                // stays in the run.
                i += d.len - 1;
                continue;
            }
            out.append(text.data() + run, i - run);
            run = i + 1;
            utf8::append(out, utf8::REPLACEMENT);
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void append_number(std::string& out, uint64_t value) {
    // The largest uint64_t has 20 digits, so to_chars cannot run out of room and ec needs no
    // check.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

}  // namespace zelmapp::json_text
