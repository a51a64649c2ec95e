/*
 * Turns the payload of a page command into typed values, following the command's declared argument
 * list. For each declared key, read looks up the JSON value, settles absent keys itself and hands
 * present ones to read_present, which picks the reader for the declared type. The result is stored
 * under exactly the variant alternative that the matching Values accessor asks for. Errors travel
 * back unchanged as the return value, and the first one ends the reading. Nothing is shared
 * between calls.
 */
#include "shell/args.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace zelmapp::args {
namespace {

using nlohmann::json;

// What a value is, in the words of the reader's messages. Numbers and
// booleans are quoted; a string's content is not, since it may be the user's.
std::string found(const json& v) {
    // The JSON parser stores whole numbers of 0 or more as unsigned and negative ones as signed,
    // so both cases are needed to print the full range of each.
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        case json::value_t::string: return "string";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: break;
    }
    return "unknown value";
}

// For a value of the wrong kind: 4.5 read as u32 gives "invalid type: floating point `4.5`,
// expected u32".
std::unexpected<Error> wrong_type(const json& v, std::string_view expected) {
    return fail(std::string(code::INVALID_TYPE), fmt::format("invalid type: {}, expected {}", found(v), expected));
}

// For an integer that does not fit: -5 read as u32 gives "invalid value: integer `-5`, expected
// u32".
std::unexpected<Error> out_of_range(const json& v, std::string_view expected) {
    return fail(std::string(code::INVALID_VALUE), fmt::format("invalid value: {}, expected {}", found(v), expected));
}

// An integer of the JSON document, whatever nlohmann's storage for it; none
// for every other kind of value (a number with a fraction included).
struct Integer {
    // Tells which of the other two fields to read: `magnitude` when false, `signed_value` when
    // true. The unused one may be 0 and must not be relied on.
    bool negative;
    uint64_t magnitude;  // for negatives: the value itself as int64
    int64_t signed_value;
};

std::optional<Integer> integer_of(const json& v) {
    // Must come before the next test, because is_number_integer is also true for unsigned storage,
    // and reading a value above the int64 maximum as int64 would change it.
    if (v.is_number_unsigned()) return Integer{false, v.get<uint64_t>(), 0};
    if (v.is_number_integer()) {
        int64_t s = v.get<int64_t>();
        if (s >= 0) return Integer{false, static_cast<uint64_t>(s), s};
        return Integer{true, 0, s};
    }
    return std::nullopt;
}

// Checks the range before any narrowing cast. As i32, -2147483648 passes the minimum test and
// -2147483649 is refused; for an unsigned type every negative number is out of range. A number
// stored as floating point, even 1.0, is the wrong type.
template <class T>
Read<T> read_integer(const json& v, std::string_view expected) {
    auto i = integer_of(v);
    if (!i) return wrong_type(v, expected);
    if (i->negative) {
        if constexpr (std::is_signed_v<T>) {
            if (i->signed_value >= std::numeric_limits<T>::min()) return static_cast<T>(i->signed_value);
        }
        return out_of_range(v, expected);
    }
    // The maximum of T is never negative, so casting it to uint64 keeps its value and the
    // comparison is unsigned on both sides.
    if (i->magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) return out_of_range(v, expected);
    return static_cast<T>(i->magnitude);
}

Read<std::vector<json>> read_record_list(const json& v, RecordCheck check) {
    if (!v.is_array()) return wrong_type(v, "a sequence");
    std::vector<json> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        // The object test runs before the owner's check, so a check can look up fields without
        // testing the kind itself.
        auto r = read_record(item);
        if (!r) return std::unexpected(std::move(r).error());
        if (check) {
            auto ok = check(*r);
            if (!ok) return std::unexpected(std::move(ok).error());
        }
        out.push_back(std::move(*r));
    }
    return out;
}

Read<json> read_checked_record(const json& v, RecordCheck check) {
    auto r = read_record(v);
    if (!r) return r;
    if (check) {
        auto ok = check(*r);
        if (!ok) return std::unexpected(std::move(ok).error());
    }
    return r;
}

// Names the alternative T explicitly, rather than leaving the choice to conversions among strings,
// optionals and JSON, since Values::get finds a value only under its exact type.
template <class T>
Read<Values::Value> widen(Read<T> r) {
    if (!r) return std::unexpected(std::move(r).error());
    return Values::Value(std::in_place_type<T>, std::move(*r));
}

// Reads one present (non-absent) value as the declared type.
Read<Values::Value> read_present(const ArgSpec& declared, const json& v) {
    switch (declared.type) {
        case ArgType::Text: return widen(read_text(v));
        case ArgType::OptionalText: {
            // Null becomes an empty optional. A string below is also stored as an optional, not as
            // plain text, because optional_text looks for that alternative; widen would keep the
            // type the reader returned.
            if (v.is_null()) return Values::Value(std::in_place_type<std::optional<std::string>>);
            auto r = read_text(v);
            if (!r) return std::unexpected(std::move(r).error());
            return Values::Value(std::in_place_type<std::optional<std::string>>, std::move(*r));
        }
        case ArgType::Boolean: return widen(read_boolean(v));
        case ArgType::TextList: return widen(read_text_list(v));
        case ArgType::U32: return widen(read_u32(v));
        case ArgType::I32: return widen(read_i32(v));
        case ArgType::U64: return widen(read_u64(v));
        case ArgType::Number: return widen(read_number(v));
        case ArgType::Record: return widen(read_checked_record(v, declared.check));
        case ArgType::OptionalRecord: {
            if (v.is_null()) return Values::Value(std::in_place_type<std::optional<json>>);
            auto r = read_checked_record(v, declared.check);
            if (!r) return std::unexpected(std::move(r).error());
            return Values::Value(std::in_place_type<std::optional<json>>, std::move(*r));
        }
        case ArgType::RecordList: return widen(read_record_list(v, declared.check));
    }
    // Reached only if the type holds none of the enumerators handled above.
    return fail(std::string(code::INVALID_TYPE), "unknown argument type");
}

bool optional_type(ArgType t) { return t == ArgType::OptionalText || t == ArgType::OptionalRecord; }

// Call only for a type that optional_type accepts: anything other than OptionalRecord gets an
// empty optional text. A new optional type needs a change in both functions and a null case in
// read_present.
Values::Value absent_value(ArgType t) {
    if (t == ArgType::OptionalRecord) return Values::Value(std::in_place_type<std::optional<json>>);
    return Values::Value(std::in_place_type<std::optional<std::string>>);
}

}  // namespace

void Values::misuse(std::string_view key) {
    // The length is passed along because a string_view need not end in a null character.
    std::fprintf(stderr, "command argument read with an undeclared key or type: %.*s\n",
                 static_cast<int>(key.size()), key.data());
    std::abort();
}

Read<std::string> read_text(const json& v) {
    if (!v.is_string()) return wrong_type(v, "a string");
    return v.get<std::string>();
}

Read<bool> read_boolean(const json& v) {
    if (!v.is_boolean()) return wrong_type(v, "a boolean");
    return v.get<bool>();
}

Read<std::vector<std::string>> read_text_list(const json& v) {
    if (!v.is_array()) return wrong_type(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        // One element that is not a string, null included, refuses the whole list. The message
        // describes that element but not its position.
        auto s = read_text(item);
        if (!s) return std::unexpected(std::move(s).error());
        out.push_back(std::move(*s));
    }
    return out;
}

Read<uint32_t> read_u32(const json& v) { return read_integer<uint32_t>(v, "u32"); }
Read<int32_t> read_i32(const json& v) { return read_integer<int32_t>(v, "i32"); }
Read<uint64_t> read_u64(const json& v) { return read_integer<uint64_t>(v, "u64"); }

// Takes integers as well as fractions; whole numbers beyond 2^53 may be rounded in the conversion
// to double.
Read<double> read_number(const json& v) {
    if (!v.is_number()) return wrong_type(v, "f64");
    return v.get<double>();
}

Read<json> read_record(const json& v) {
    if (!v.is_object()) return wrong_type(v, "a map");
    // Returns a copy, so the stored record does not depend on the payload's lifetime.
    return v;
}

Read<std::optional<uint64_t>> field_optional_u64(const json& record, std::string_view field) {
    auto it = record.find(field);
    // Absent and null both succeed with none; any other value that is not a fitting integer is an
    // error, not none.
    if (it == record.end() || it->is_null()) return std::optional<uint64_t>{};
    auto r = read_u64(*it);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<uint64_t>(*r);
}

Read<Values> read(std::string_view command, const std::variant<json, std::vector<uint8_t>>& payload,
                  std::span<const ArgSpec> specs) {
    Values values;
    const json* object = std::get_if<json>(&payload);
    for (const ArgSpec& declared : specs) {
        // Skips the unused slots of a fixed-size argument list. As the payload test comes after
        // this, a command that declares no keys accepts a bytes payload.
        if (declared.key.empty()) continue;
        if (object == nullptr) {
            return fail(std::string(code::BYTES_PAYLOAD),
                        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                    command, declared.key));
        }
        const json* value = nullptr;
        // A payload such as null or [1] leaves every key absent: optional arguments become none,
        // and the first required one is refused as missing.
        if (object->is_object()) {
            auto it = object->find(declared.key);
            if (it != object->end()) value = &*it;
        }
        if (value == nullptr) {
            // Absence is recorded as an entry of its own, because Values stops the process when
            // asked for a key it does not hold.
            if (optional_type(declared.type)) {
                values.add(declared.key, absent_value(declared.type));
                continue;
            }
            return fail(std::string(code::MISSING_FIELD),
                        fmt::format("command {} missing required key {}", command, declared.key));
        }
        // A key that is present with null arrives here, not in the branch above, so a required
        // text argument reports "invalid type: null, expected a string".
        auto r = read_present(declared, *value);
        if (!r) return std::unexpected(std::move(r).error());
        // Values keeps the key as a view, so the characters behind the declared key must outlive
        // the result.
        values.add(declared.key, std::move(*r));
    }
    return values;
}

}  // namespace zelmapp::args
