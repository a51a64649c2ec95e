// Typed reads of single JSON values for the settings readers. Every failure
// is an Error whose message is a short problem text that names types, never
// the value itself, and whose code says which kind of problem it is:
//   "invalid_type"    the value is of another JSON type than the one wanted
//   "invalid_value"   the type is right, the value out of range
//   "unknown_variant" a word that is none of the words a choice allows
//   "missing_field"   a required member is not there
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelmapp::settings::fields {

using json = nlohmann::json;

template <class T>
using Read = Result<T>;

std::string kind_of(const json& value);
// "invalid type: string, expected a boolean".
std::unexpected<Error> invalid_type(const json& value, std::string_view expected);
// "unknown variant, expected `type` or `paste`".
std::unexpected<Error> unknown_variant(std::string_view expected);
// "missing field `to`".
std::unexpected<Error> missing_field(std::string_view key);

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
// Prefixes a member's problem with its key, as "transforms.dictionary: ...";
// the code stays.
Error in_member(std::string_view key, Error problem);

}  // namespace zelmapp::settings::fields
