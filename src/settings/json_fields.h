// Typed reads of single JSON values for the settings readers. Every failure
// is a short problem text that names types, never the value itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelmapp::settings::fields {

using json = nlohmann::json;

template <class T>
using Read = std::expected<T, std::string>;

std::string kind_of(const json& value);
std::unexpected<std::string> invalid_type(const json& value, std::string_view expected);

Read<bool> boolean(const json& value);
Read<std::string> text(const json& value);
Read<std::optional<std::string>> optional_text(const json& value);
// A number written without fraction or exponent, 0 to 4294967295.
Read<uint32_t> unsigned32(const json& value);
// Null, or a number written without fraction or exponent within 32 signed bits.
Read<std::optional<int32_t>> optional_signed32(const json& value);
// An array whose every element is a string.
Read<std::vector<std::string>> text_list(const json& value);
Read<std::optional<std::vector<std::string>>> optional_text_list(const json& value);
// Any value: an array gives its string elements in order, anything else nothing.
std::vector<std::string> lenient_text_list(const json& value);

// The member `key` of an object, or none.
const json* member(const json& object, std::string_view key);
// Prefixes a member's problem with its key, as "transforms.dictionary: ...".
std::string in_member(std::string_view key, const std::string& problem);

}  // namespace zelmapp::settings::fields
