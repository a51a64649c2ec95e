#include "transforms/powermode.h"

#include <algorithm>
#include <string_view>

#include "transforms/unicode.h"

namespace zelmapp::powermode {
namespace {

bool holds_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = transforms::uni::decode_at(s, i);
        if (d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F)) return true;
        i += d.len;
    }
    return false;
}

}  // namespace

std::vector<std::string> clamp_app_list(const std::vector<std::string>& apps) {
    namespace uni = transforms::uni;
    std::vector<std::string> out;
    for (const auto& raw : apps) {
        std::string_view entry = uni::trim(raw);
        if (auto cut = entry.find_last_of("/\\"); cut != std::string_view::npos) entry.remove_prefix(cut + 1);
        std::string name = uni::to_lower(uni::trim(entry));
        if (name.empty() || uni::count_chars(name) > MAX_APP_NAME_CHARS || holds_control(name)) continue;
        if (std::find(out.begin(), out.end(), name) != out.end()) continue;
        out.push_back(std::move(name));
        if (out.size() == MAX_APPS) break;
    }
    return out;
}

}  // namespace zelmapp::powermode
