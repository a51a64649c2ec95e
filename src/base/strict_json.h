// A strict JSON reader for the program's data files. On top of the plain
// grammar it refuses a key that appears twice in one object, bounds how deep
// arrays and objects may nest, refuses a byte-order mark and any text after
// the value, and reports every failure with its line and column.
//
// Integers keep their exact value: a number written without fraction or
// exponent that fits 64 bits is an integer in the tree (unsigned when not
// negative), so a reader can refuse 200.0 where it wants a count by asking
// is_number_float(). Anything else is a double.
//
// Error texts never quote the input, so they may be logged.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelmapp::strict_json {

// 1-based line; 1-based column counted in bytes from the line's start.
struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
    bool operator==(const Position&) const = default;
};

struct ParseError {
    std::string problem;  // short text without any input quoted
    Position at;
};

// The problem with its place, as readers report it: "... at line 3 column 7".
std::string located(const ParseError& error);

// Arrays and objects may nest this many levels (the outermost counting as
// the first); one level more is an error. Keeps every reader's recursion
// over the tree bounded.
inline constexpr std::size_t MAX_DEPTH = 127;

struct Options {
    std::size_t max_depth = MAX_DEPTH;
};

// Where a direct child of the top-level value stands: the member's key (empty
// for an array element) and the position just after that key (or the
// element's first byte). In document order.
struct Child {
    std::string key;
    Position at;
};

struct Document {
    nlohmann::json value;
    std::vector<Child> children;

    // The position of the top-level member `key`; the document start when absent.
    Position where(std::string_view key) const;
};

std::expected<Document, ParseError> parse(std::string_view text, const Options& options = {});

// Line and column of a byte offset into `text`.
Position position_at(std::string_view text, std::size_t offset);

}  // namespace zelmapp::strict_json
