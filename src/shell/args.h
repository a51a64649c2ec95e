// Reading a page command's arguments. Every command declares its argument
// keys and types in the command table; the dispatcher reads them, in declared
// order, before the handler's body runs, so a handler only ever sees
// arguments that are all present and of the right type.
//
// Keys are camelCase at the top level; a record's own fields keep the
// snake_case names its owner gives them. The first failure ends the reading
// and becomes the call's rejection: its message is the text the page receives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelmapp::args {

// The codes of a refused read; the message is the rejection text the page receives.
namespace code {
inline constexpr std::string_view INVALID_TYPE = "invalid_type";    // a value of another JSON kind
inline constexpr std::string_view INVALID_VALUE = "invalid_value";  // the right kind out of range
inline constexpr std::string_view MISSING_FIELD = "missing_field";  // a required key or record field left out
inline constexpr std::string_view BYTES_PAYLOAD = "bytes_payload";  // the call carried bytes, not JSON
}  // namespace code

// What a read answers: the value, or an Error with one of the codes above.
template <class T>
using Read = Result<T>;

enum class ArgType {
    Text,            // a string
    OptionalText,    // a string, null, or the key left out (both mean none)
    Boolean,         // true or false; null is refused
    TextList,        // an array of strings
    U32,             // an integer 0 .. 4294967295
    I32,             // an integer -2147483648 .. 2147483647
    U64,             // an integer 0 or more
    Number,          // any JSON number, as a 64-bit float
    Record,          // a JSON object
    OptionalRecord,  // a JSON object, null, or the key left out
    RecordList,      // an array of JSON objects
};

// A record's owner may check its fields while the arguments are read, so that a
// malformed record is refused like any other argument error.
using RecordCheck = Read<void> (*)(const nlohmann::json& record);

struct ArgSpec {
    std::string_view key;  // "" marks an unused slot
    ArgType type = ArgType::Text;
    RecordCheck check = nullptr;  // records only; run on each record read
};

// No command takes more than three arguments.
inline constexpr std::size_t MAX_ARGS = 3;
using ArgList = std::array<ArgSpec, MAX_ARGS>;

// Declarations for the command table: key::text("combo"), key::u32("size") ...
namespace key {
constexpr ArgSpec text(std::string_view k) { return {k, ArgType::Text}; }
constexpr ArgSpec optional_text(std::string_view k) { return {k, ArgType::OptionalText}; }
constexpr ArgSpec boolean(std::string_view k) { return {k, ArgType::Boolean}; }
constexpr ArgSpec text_list(std::string_view k) { return {k, ArgType::TextList}; }
constexpr ArgSpec u32(std::string_view k) { return {k, ArgType::U32}; }
constexpr ArgSpec i32(std::string_view k) { return {k, ArgType::I32}; }
constexpr ArgSpec u64(std::string_view k) { return {k, ArgType::U64}; }
constexpr ArgSpec number(std::string_view k) { return {k, ArgType::Number}; }
constexpr ArgSpec record(std::string_view k, RecordCheck check = nullptr) { return {k, ArgType::Record, check}; }
constexpr ArgSpec optional_record(std::string_view k, RecordCheck check = nullptr) {
    return {k, ArgType::OptionalRecord, check};
}
constexpr ArgSpec record_list(std::string_view k, RecordCheck check = nullptr) {
    return {k, ArgType::RecordList, check};
}
}  // namespace key

// The arguments as read, looked up by key with the accessor of the declared
// type. Asking for a key that was not declared, or with another type, is a
// programming error and stops the process.
class Values {
public:
    using Value = std::variant<std::string, std::optional<std::string>, bool, std::vector<std::string>, uint32_t,
                               int32_t, uint64_t, double, nlohmann::json, std::optional<nlohmann::json>,
                               std::vector<nlohmann::json>>;

    const std::string& text(std::string_view key) const { return get<std::string>(key); }
    const std::optional<std::string>& optional_text(std::string_view key) const {
        return get<std::optional<std::string>>(key);
    }
    bool boolean(std::string_view key) const { return get<bool>(key); }
    const std::vector<std::string>& text_list(std::string_view key) const {
        return get<std::vector<std::string>>(key);
    }
    uint32_t u32(std::string_view key) const { return get<uint32_t>(key); }
    int32_t i32(std::string_view key) const { return get<int32_t>(key); }
    uint64_t u64(std::string_view key) const { return get<uint64_t>(key); }
    double number(std::string_view key) const { return get<double>(key); }
    const nlohmann::json& record(std::string_view key) const { return get<nlohmann::json>(key); }
    const std::optional<nlohmann::json>& optional_record(std::string_view key) const {
        return get<std::optional<nlohmann::json>>(key);
    }
    const std::vector<nlohmann::json>& record_list(std::string_view key) const {
        return get<std::vector<nlohmann::json>>(key);
    }

    std::size_t size() const { return values_.size(); }
    void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

private:
    [[noreturn]] static void misuse(std::string_view key);

    template <class T>
    const T& get(std::string_view key) const {
        for (const auto& [k, v] : values_) {
            if (k != key) continue;
            if (const T* p = std::get_if<T>(&v)) return *p;
            misuse(key);
        }
        misuse(key);
    }

    std::vector<std::pair<std::string_view, Value>> values_;
};

// Reads every declared argument of `command` from `payload`, in order.
// A bytes payload, a missing required key, or a value of the wrong type or
// range is refused with its text; keys that are not declared are ignored.
// A payload that is JSON but not an object has no keys.
Read<Values> read(std::string_view command, const std::variant<nlohmann::json, std::vector<uint8_t>>& payload,
                  std::span<const ArgSpec> specs);

// The typed readers of one JSON value, also used by record checks for their
// fields. Messages say what was found and what was expected, for example
// "invalid type: null, expected a string" or
// "invalid value: integer `4294967296`, expected u32". A string's content is
// never repeated in a message.
Read<std::string> read_text(const nlohmann::json& v);
Read<bool> read_boolean(const nlohmann::json& v);
Read<std::vector<std::string>> read_text_list(const nlohmann::json& v);
Read<uint32_t> read_u32(const nlohmann::json& v);
Read<int32_t> read_i32(const nlohmann::json& v);
Read<uint64_t> read_u64(const nlohmann::json& v);
Read<double> read_number(const nlohmann::json& v);
Read<nlohmann::json> read_record(const nlohmann::json& v);

// A record's field that may be left out or null: none. Otherwise read as u64.
// `record` must be an object.
Read<std::optional<uint64_t>> field_optional_u64(const nlohmann::json& record, std::string_view field);

}  // namespace zelmapp::args
