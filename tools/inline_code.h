// Finds code written inside an HTML page: a script element without a source
// file, or an event-handler attribute (onclick=…). The pages' policy admits
// neither, so the asset packer refuses a page that holds one rather than let
// it fail quietly in a window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "html_tags.h"

namespace zelmapp::tools {

struct InlineCode {
    size_t line = 0;   // 1-based
    std::string what;  // "inline <script> element", "event-handler attribute onclick"
};

namespace inline_code_detail {

// An event handler's name is "on" and letters only; "one-shot" or "data-onclick" are not.
inline bool is_event_handler(std::string_view name) {
    if (name.size() < 3 || name[0] != 'o' || name[1] != 'n') return false;
    for (char c : name.substr(2))
        if (c < 'a' || c > 'z') return false;
    return true;
}

}  // namespace inline_code_detail

inline std::vector<InlineCode> find_inline_code(std::string_view html) {
    using namespace inline_code_detail;
    std::vector<InlineCode> found;
    for (const StartTag& tag : start_tags(html)) {
        bool has_source = false;
        for (const TagAttribute& a : tag.attributes) {
            if (is_event_handler(a.name))
                found.push_back({line_at(html, a.offset), "event-handler attribute " + a.name + " on <" + tag.name + ">"});
            if (a.name == "src" || a.name == "href" || a.name == "xlink:href") has_source = true;
        }
        if (tag.name == "script" && !has_source) found.push_back({line_at(html, tag.offset), "inline <script> element"});
    }
    return found;
}

}  // namespace zelmapp::tools
