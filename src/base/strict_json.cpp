/*
 * Parses JSON text into a value tree and refuses duplicate keys, too deep nesting, a byte-order
 * mark and trailing text, giving the line and column of the problem. parse runs the library's SAX
 * parser over a CountingIterator, which publishes its progress through a shared cursor; the
 * callbacks in Builder grow the tree and read that cursor to place refusals and the root's direct
 * children. A callback that returns false stops the parse, and the first error recorded is the one
 * kept. finish then moves out either the document or the error, so it is called once, last.
 */
#include "base/strict_json.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

namespace zelmapp::strict_json {
namespace {

using json = nlohmann::json;

// nlohmann's lexer reads through an iterator pair; this one publishes how far
// it has read, so a SAX callback that refuses a value can say where.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    // Points at the cursor in parse. The library works on its own copies of the iterator, so a
    // count kept inside one would be out of the Builder's reach.
    const char** seen = nullptr;

    reference operator*() const { return *p; }
    CountingIterator& operator++() {
        ++p;
        *seen = p;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return p == other.p; }
};

// The library's message minus its prefix and minus any quoted input, which
// could be a piece of the user's text.
std::string clean_message(const nlohmann::detail::exception& ex) {
    // The library's number overflow error quotes the number itself, so its text is not used at
    // all.
    if (ex.id == 406) return "number out of range";
    std::string_view text = ex.what();
    if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
    if (text.starts_with("parse error")) {
        auto colon = text.find(": ");
        text = colon == std::string_view::npos ? std::string_view("syntax error") : text.substr(colon + 2);
    }
    if (auto quoted = text.find("; last read"); quoted != std::string_view::npos) text = text.substr(0, quoted);
    while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.remove_suffix(1);
    return text.empty() ? std::string("syntax error") : std::string(text);
}

class Builder {
public:
    Builder(std::string_view text, const char* const* cursor, std::size_t max_depth)
        : text_(text), cursor_(cursor), max_depth_(max_depth) {}

    bool null() { return place(json(nullptr)) != nullptr; }
    bool boolean(bool v) { return place(json(v)) != nullptr; }
    bool number_integer(json::number_integer_t v) { return place(json(v)) != nullptr; }
    bool number_unsigned(json::number_unsigned_t v) { return place(json(v)) != nullptr; }
    bool number_float(json::number_float_t v, const std::string&) { return place(json(v)) != nullptr; }
    bool string(std::string& v) { return place(json(std::move(v))) != nullptr; }
    bool binary(json::binary_t&) { return refuse("binary value"); }

    bool start_object(std::size_t) {
        // With a limit of 2 the third bracket of [[[ is refused; a limit of 0 leaves only plain
        // values.
        if (stack_.size() >= max_depth_) return refuse("nesting too deep");
        json* node = place(json::object());
        if (node == nullptr) return false;
        stack_.push_back(node);
        return true;
    }
    bool key(std::string& k) {
        auto& members = stack_.back()->get_ref<json::object_t&>();
        auto [it, inserted] = members.try_emplace(std::move(k));
        if (!inserted) return refuse("duplicate key");
        slot_ = &it->second;
        // A depth of 1 means a member of the root. In {"a":1} four bytes have been read by now, so
        // the position is column 4, the key's closing quote.
        if (stack_.size() == 1) children_.push_back(Child{it->first, here()});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        if (stack_.size() >= max_depth_) return refuse("nesting too deep");
        json* node = place(json::array());
        if (node == nullptr) return false;
        stack_.push_back(node);
        return true;
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        if (!error_) {
            // complete_ tells {} x, a finished value with more after it, from a fault inside the
            // value.
            std::string problem = complete_ ? std::string("trailing characters") : clean_message(ex);
            // The library counts the bytes read, so the last one stands at position - 1: after 3
            // bytes, offset 2.
            error_ = ParseError{std::move(problem), position_at(text_, position == 0 ? 0 : position - 1)};
        }
        return false;
    }

    std::expected<Document, ParseError> finish(bool ok) {
        if (!ok || error_) {
            if (error_) return std::unexpected(std::move(*error_));
            return std::unexpected(ParseError{"syntax error", here()});
        }
        return Document{std::move(root_), std::move(children_)};
    }

private:
    // Where the last byte read stands. The lexer only moves forward, so the
    // line count carries on from the previous call.
    Position here() {
        // The cursor stands one past the last byte read, hence the step back below; with nothing
        // read yet the offset stays 0.
        std::size_t offset = static_cast<std::size_t>(*cursor_ - text_.data());
        offset = std::min(offset == 0 ? 0 : offset - 1, text_.size());
        for (; scanned_ < offset; ++scanned_) {
            if (text_[scanned_] == '\n') {
                ++line_;
                line_start_ = scanned_ + 1;
            }
        }
        return Position{line_, offset - line_start_ + 1};
    }

    // Once the outermost container closes, an error can only be text after it.
    bool close() {
        stack_.pop_back();
        if (stack_.empty()) complete_ = true;
        return true;
    }

    bool refuse(const char* problem) {
        if (!error_) error_ = ParseError{problem, here()};
        return false;
    }

    json* place(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            // A plain value is whole at once; an object or array is complete only when close
            // empties the stack.
            complete_ = !root_.is_structured();
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            auto& elements = parent.get_ref<json::array_t&>();
            elements.push_back(std::move(value));
            if (stack_.size() == 1) children_.push_back(Child{{}, here()});
            // The pointer holds while this element is open: the array can grow, and so move its
            // elements, only after the child has closed and left the stack.
            return &elements.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    std::string_view text_;
    const char* const* cursor_;
    std::size_t max_depth_;
    json root_;
    std::vector<json*> stack_;
    // Where the next object member's value goes. Set by key, and still valid as other members are
    // added, since the map's nodes do not move.
    json* slot_ = nullptr;
    std::vector<Child> children_;
    std::optional<ParseError> error_;
    bool complete_ = false;
    std::size_t scanned_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

}  // namespace

Position Document::where(std::string_view key) const {
    for (const auto& child : children)
        if (child.key == key) return child.at;
    // A key that is not there gives a default Position, not an error.
    return Position{};
}

std::string located(const ParseError& error) {
    return error.problem + " at line " + std::to_string(error.at.line) + " column " + std::to_string(error.at.column);
}

Position position_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    Position at;
    std::size_t line_start = 0;
    // Offset 4 in "ab\ncd" passes one newline, at 2, so the line starts at 3 and the column is 4 -
    // 3 + 1 = 2. Columns count bytes: a two-byte character takes two.
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++at.line;
            line_start = i + 1;
        }
    }
    at.column = offset - line_start + 1;
    return at;
}

std::expected<Document, ParseError> parse(std::string_view text, const Options& options) {
    // The library would skip a byte-order mark silently; a strict reader does not.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(ParseError{"byte-order mark before the value", {}});
    const char* cursor = text.data();
    // The builder and both iterators point at this function's text and cursor, so none of them may
    // outlive the call.
    Builder builder(text, &cursor, options.max_depth);
    CountingIterator first{text.data(), &cursor};
    CountingIterator last{text.data() + text.size(), &cursor};
    bool ok = false;
    try {
        ok = json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
    } catch (const std::exception&) {
        // The builder only allocates; running out of memory is the one way here.
        auto offset = static_cast<std::size_t>(cursor - text.data());
        return std::unexpected(ParseError{"out of memory", position_at(text, offset)});
    }
    return builder.finish(ok);
}

}  // namespace zelmapp::strict_json
