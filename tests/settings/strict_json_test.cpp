#include <string>

#include <gtest/gtest.h>

#include "base/strict_json.h"

namespace zelmapp::strict_json {
namespace {

std::string deep(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(StrictJson, RefusalsSayWhatAndWhere) {
    struct Case {
        std::string text;
        std::string problem;
        Position at;
    };
    const std::vector<Case> cases = {
        {"{\"a\": 1,\n \"a\": 2}", "duplicate key", {2, 4}},
        {"{\"outer\": [{\"k\": 1, \"k\": 1}]}", "duplicate key", {1, 23}},
        {deep(MAX_DEPTH + 1), "nesting too deep", {1, MAX_DEPTH + 1}},
        {"{}\n  x", "trailing characters", {2, 3}},
        {"\xEF\xBB\xBF{}", "byte-order mark before the value", {1, 1}},
        {"1e400", "number out of range", {1, 5}},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().problem, c.problem) << c.text;
        EXPECT_EQ(parsed.error().at, c.at) << c.text;
    }
    EXPECT_TRUE(parse(deep(MAX_DEPTH)).has_value());
}

TEST(StrictJson, SyntaxErrorsNeverQuoteTheInput) {
    for (const char* text : {"{\"a\": secretword}", "[\"secret text\" \"more\"]", "{\"k\": \"tab\there\"}"}) {
        auto parsed = parse(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().problem.find("secret"), std::string::npos) << parsed.error().problem;
        EXPECT_EQ(parsed.error().problem.find("here"), std::string::npos) << parsed.error().problem;
        EXPECT_FALSE(parsed.error().problem.empty());
    }
}

TEST(StrictJson, IntegersStayExactAndApartFromFloats) {
    auto doc = parse(R"([18446744073709551615, -9223372036854775808, 200, 200.0, 2e2, 18446744073709551616])");
    ASSERT_TRUE(doc.has_value());
    const auto& v = doc->value;
    EXPECT_TRUE(v[0].is_number_unsigned());
    EXPECT_EQ(v[0].get<uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE(v[1].is_number_integer());
    EXPECT_EQ(v[1].get<int64_t>(), INT64_MIN);
    EXPECT_TRUE(v[2].is_number_unsigned());
    for (int i : {3, 4, 5}) EXPECT_TRUE(v[i].is_number_float()) << i;
}

TEST(StrictJson, TopLevelChildrenKnowWhereTheyStand) {
    auto doc = parse("{\n  \"mic\": null,\n  \"silence_ms\": 5\n}");
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ(doc->children.size(), 2u);
    EXPECT_EQ(doc->children[0].key, "mic");
    EXPECT_EQ(doc->where("silence_ms").line, 3u);
    EXPECT_EQ(doc->where("absent"), Position{});
}

}  // namespace
}  // namespace zelmapp::strict_json
