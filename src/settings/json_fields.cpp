/*
 * Turns single JSON values into C++ values, or into an error that says which kind of value was
 * found and what was wanted. The strict readers test the stored type before reading it, since
 * nlohmann's get would otherwise throw or convert, and they stop at the first mismatch. A caller
 * finds a value with the member lookup, reads it, and prefixes any error with the key. Nothing
 * here keeps state.
 */
#include "settings/json_fields.h"

#include <limits>

namespace zelmapp::settings::fields {

std::string kind_of(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::string: return "string";
        case json::value_t::number_integer:
            // The parser stores 5 as unsigned and -5 as signed, so this case is mostly negatives;
            // the sign test covers a signed value built in code.
            return value.get<json::number_integer_t>() < 0 ? "negative integer" : "integer";
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "floating point";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::unexpected<Error> invalid_type(const json& value, std::string_view expected) {
    return fail("invalid_type", "invalid type: " + kind_of(value) + ", expected " + std::string(expected));
}

std::unexpected<Error> unknown_variant(std::string_view expected) {
    return fail("unknown_variant", "unknown variant, expected " + std::string(expected));
}

std::unexpected<Error> missing_field(std::string_view key) {
    return fail("missing_field", "missing field `" + std::string(key) + "`");
}

Read<bool> boolean(const json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Read<std::string> text(const json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get_ref<const std::string&>();
}

Read<std::optional<std::string>> optional_text(const json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return invalid_type(value, "a string or null");
    return std::optional<std::string>{value.get_ref<const std::string&>()};
}

Read<uint32_t> unsigned32(const json& value) {
    // This test must come first: is_number_integer is true for unsigned storage too, so 7 would
    // otherwise be refused as negative. 4294967296 fails the range test, and 1.0 is stored as a
    // float and ends as invalid_type.
    if (value.is_number_unsigned()) {
        auto v = value.get<json::number_unsigned_t>();
        if (v > std::numeric_limits<uint32_t>::max())
            return fail("invalid_value", "invalid value: integer out of range for u32");
        return static_cast<uint32_t>(v);
    }
    if (value.is_number_integer()) return fail("invalid_value", "invalid value: negative integer, expected u32");
    return invalid_type(value, "u32");
}

Read<std::optional<int32_t>> optional_signed32(const json& value) {
    if (value.is_null()) return std::optional<int32_t>{};
    if (value.is_number_unsigned()) {
        auto v = value.get<json::number_unsigned_t>();
        // Compared as 64-bit unsigned before the cast, so 2147483648 is refused instead of
        // wrapping to a negative number.
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return fail("invalid_value", "invalid value: integer out of range for i32");
        return std::optional<int32_t>{static_cast<int32_t>(v)};
    }
    if (value.is_number_integer()) {
        auto v = value.get<json::number_integer_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            return fail("invalid_value", "invalid value: integer out of range for i32");
        return std::optional<int32_t>{static_cast<int32_t>(v)};
    }
    return invalid_type(value, "i32 or null");
}

Read<std::vector<std::string>> text_list(const json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence of strings");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // One bad element fails the whole list: ["a", 1] gives "invalid type: integer, expected a
        // string", naming the element's type but not its position.
        if (!element.is_string()) return invalid_type(element, "a string");
        out.push_back(element.get_ref<const std::string&>());
    }
    return out;
}

// Null gives no list, while [] gives a list that is present and empty.
Read<std::optional<std::vector<std::string>>> optional_text_list(const json& value) {
    if (value.is_null()) return std::optional<std::vector<std::string>>{};
    return std::optional<std::vector<std::string>>{ZELM_TRY(text_list(value))};
}

std::vector<std::string> lenient_text_list(const json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    // ["a", 1, "b"] gives a and b; the result carries no sign that an element was skipped.
    for (const auto& element : value)
        if (element.is_string()) out.push_back(element.get_ref<const std::string&>());
    return out;
}

// The pointer refers into `object` and must not outlive it. A member holding null still gives a
// pointer; find on a non-object gives end, hence nullptr.
const json* member(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Wrap from the inside out: "to" first and then "rules" gives "rules: to: ...".
Error in_member(std::string_view key, Error problem) {
    problem.message = std::string(key) + ": " + problem.message;
    return problem;
}

}  // namespace zelmapp::settings::fields
