#include "transforms/prompts.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/utf8.h"
#include "transforms/unicode.h"

namespace zelmapp::prompts {
namespace {

namespace uni = transforms::uni;

struct BuiltIn {
    std::string_view id;
    std::string_view name;
};
constexpr std::array<BuiltIn, 4> BUILT_INS = {{
    {"builtin:summarize", "Summarize"},
    {"builtin:action-items", "Action items"},
    {"builtin:clean-up", "Clean up my writing"},
    {"builtin:email", "Draft an email"},
}};

bool id_ok(std::string_view id) {
    if (id.empty() || id.size() > MAX_ID_CHARS || id.starts_with("builtin:")) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return uni::is_ascii_alpha(static_cast<unsigned char>(c)) || uni::is_ascii_digit(static_cast<unsigned char>(c)) ||
               c == '-' || c == '_';
    });
}

std::expected<void, PromptError> broken(PromptErrorKind kind, std::optional<std::size_t> index = std::nullopt) {
    return std::unexpected(PromptError{kind, index});
}

}  // namespace

std::expected<void, PromptError> validate_custom(const Content& candidate) {
    const auto& own = candidate.custom;
    if (own.size() > MAX_PROMPTS) return broken(PromptErrorKind::TooMany);
    std::vector<std::string> taken;
    taken.reserve(BUILT_INS.size() + own.size());
    for (const auto& b : BUILT_INS) taken.push_back(uni::to_lower(b.name));
    for (std::size_t i = 0; i < own.size(); ++i) {
        const Prompt& p = own[i];
        if (!id_ok(p.id)) return broken(PromptErrorKind::BadId, i);
        for (std::size_t j = 0; j < i; ++j)
            if (own[j].id == p.id) return broken(PromptErrorKind::DuplicateId, i);
        std::string_view name = utf8::trim(p.name);
        if (name.empty()) return broken(PromptErrorKind::NameEmpty, i);
        if (name.find_first_of("\r\n") != std::string_view::npos) return broken(PromptErrorKind::NameLineBreak, i);
        if (utf8::count_chars(name) > MAX_NAME_CHARS) return broken(PromptErrorKind::NameTooLong, i);
        std::string lowered = uni::to_lower(name);
        if (std::find(taken.begin(), taken.end(), lowered) != taken.end()) return broken(PromptErrorKind::NameTaken, i);
        taken.push_back(std::move(lowered));
        if (utf8::trim(p.body).empty()) return broken(PromptErrorKind::BodyEmpty, i);
        if (utf8::count_chars(p.body) > MAX_BODY_CHARS) return broken(PromptErrorKind::BodyTooLong, i);
    }
    if (const auto& wanted = candidate.default_id) {
        auto names = [&](const std::vector<Prompt>& list) {
            return std::any_of(list.begin(), list.end(), [&](const Prompt& p) { return p.id == *wanted; });
        };
        bool built_in = std::any_of(BUILT_INS.begin(), BUILT_INS.end(), [&](const BuiltIn& b) { return b.id == *wanted; });
        if (!built_in && !names(own) && !names(candidate.set_aside)) return broken(PromptErrorKind::DefaultMissing);
    }
    return {};
}

Content classify_loaded(const std::vector<Prompt>& custom, const std::vector<Prompt>& set_aside,
                        const std::optional<std::string>& default_id, const std::vector<std::string>& order) {
    Content candidate;
    std::vector<Prompt> aside = set_aside;
    for (const Prompt& prompt : custom) {
        candidate.custom.push_back(prompt);
        if (!validate_custom(candidate)) {
            aside.push_back(std::move(candidate.custom.back()));
            candidate.custom.pop_back();
        }
    }
    candidate.set_aside = std::move(aside);
    candidate.order = order;
    candidate.default_id = default_id;
    return candidate;
}

}  // namespace zelmapp::prompts
