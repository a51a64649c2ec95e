/*
 * Compares two window targets in stages: kinds that cannot be compared, then differing kinds, then
 * the program file name or the root window. Each stage relies on the earlier ones, so the last
 * line is reached only when both targets are this program's own windows.
 */
#include "dictation/same_app.h"

#include <algorithm>

namespace zelmapp::worker {

namespace {
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool equal_ignoring_case(const std::string& a, const std::string& b) {
    // The length test must come first, because this form of std::equal reads as many characters
    // from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}
}  // namespace

uint8_t is_same_app(const powermode::TargetKind& captured, const powermode::TargetKind& current) {
    using powermode::TargetKindTag;
    auto comparable = [](TargetKindTag t) { return t == TargetKindTag::AnotherApp || t == TargetKindTag::OurWindow; };
    if (!comparable(captured.tag) || !comparable(current.tag)) return APP_CANNOT_TELL;
    if (captured.tag != current.tag) return APP_DIFFERENT;
    if (captured.tag == TargetKindTag::AnotherApp) {
        // A program whose name could not be read is not known to be another one.
        if (captured.exe.empty() || current.exe.empty()) return APP_CANNOT_TELL;
        return equal_ignoring_case(captured.exe, current.exe) ? APP_SAME : APP_DIFFERENT;
    }
    return captured.root == current.root ? APP_SAME : APP_DIFFERENT;
}

}  // namespace zelmapp::worker
