// The prompt library's rules: what a list of the user's own prompts must
// keep to, and how the stored prompts are sorted into kept and set aside
// when the settings file is read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "transforms/state.h"

namespace zelmapp::prompts {

inline constexpr std::size_t MAX_PROMPTS = 50;
inline constexpr std::size_t MAX_ID_CHARS = 64;
inline constexpr std::size_t MAX_NAME_CHARS = 80;
inline constexpr std::size_t MAX_BODY_CHARS = 8000;

// The library's content, as PromptStore holds it under its lock.
struct Content {
    std::vector<Prompt> custom;
    std::vector<std::string> order;
    std::vector<Prompt> set_aside;
    std::optional<std::string> default_id;
};

// The rule a candidate breaks; the numbers are the stored codes.
enum class PromptErrorKind : uint8_t {
    TooMany = 0,
    BadId = 1,
    DuplicateId = 2,
    NameEmpty = 3,
    NameTooLong = 4,
    NameLineBreak = 5,
    NameTaken = 6,
    BodyEmpty = 7,
    BodyTooLong = 8,
    DefaultMissing = 9,
    NotFound = 10,
};

struct PromptError {
    PromptErrorKind kind = PromptErrorKind::TooMany;
    std::optional<std::size_t> index;  // the offending own prompt; none for TooMany and DefaultMissing
    bool operator==(const PromptError&) const = default;
};

// Success, or the first rule the candidate breaks. Never changes it.
std::expected<void, PromptError> validate_custom(const Content& candidate);

// The store content from the file's "prompts" record and "prompt_order":
// each stored own prompt is kept when the kept ones so far, with it added,
// still pass validate_custom; otherwise it joins the end of the set-aside
// list, after the entries stored there. Order and default are taken as stored.
Content classify_loaded(const std::vector<Prompt>& custom, const std::vector<Prompt>& set_aside,
                        const std::optional<std::string>& default_id, const std::vector<std::string>& order);

}  // namespace zelmapp::prompts
