// UTF-8, UTF-16 and the byte form the clipboard keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/utf16.h"

namespace zelmapp {
namespace {

TEST(Utf16, TheUnitsAndBytesOfUnicodeText) {
    const std::u16string units = utf16::from_utf8("h\u00e9 \U0001F600");
    EXPECT_EQ(units, (std::u16string{u'h', 0x00E9, u' ', 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16::to_utf8(units), "h\u00e9 \U0001F600");
    // An unpaired surrogate reads as U+FFFD.
    EXPECT_EQ(utf16::to_utf8(std::u16string{u'a', 0xD83D}), "a\uFFFD");
    // A sequence cut short at the end reads as U+FFFD, not past the end.
    EXPECT_EQ(utf16::from_utf8("a\xF0\x9F"), (std::u16string{u'a', 0xFFFD, 0xFFFD}));

    const std::vector<uint8_t> bytes = utf16::to_le_bytes(u"h\u00e9");
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'h', 0, 0xE9, 0}));
    const std::vector<uint8_t> terminated{'o', 0, 'k', 0, 0, 0, 'x', 0};
    EXPECT_EQ(utf16::from_le_bytes(terminated), u"ok");
    const std::vector<uint8_t> odd{'o', 0, 'k'};
    EXPECT_EQ(utf16::from_le_bytes(odd), u"o");
}

TEST(Utf16, LengthCountsTheUnitsTheConversionGives) {
    const std::string cases[] = {
        "",
        "plain",
        "caf\xC3\xA9 \xE2\x82\xAC",          // two- and three-byte characters: one unit each
        "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",  // above U+FFFF: two units each
        "\x80",                               // a stray continuation byte: one U+FFFD
        "\xF0\x9F",                           // cut short: one U+FFFD per byte
        "\xFF\xFE",                           // never a lead byte
        "\xED\xA0\x80",                       // an encoded surrogate
    };
    for (const auto& text : cases)
        EXPECT_EQ(utf16::length_of(text), utf16::from_utf8(text).size()) << testing::PrintToString(text);
    EXPECT_EQ(utf16::length_of("\x80"), 1u);
    EXPECT_EQ(utf16::length_of("\xFF\xFE"), 2u);
}

TEST(Utf16, TheCursorTurnsByteOffsetsIntoUnitOffsets) {
    // a é 😀 b: bytes 0, 1-2, 3-6, 7; units 0, 1, 2-3, 4.
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80" "b";
    utf16::OffsetCursor cursor(text);
    EXPECT_EQ(cursor.units_at(0), 0u);
    EXPECT_EQ(cursor.units_at(1), 1u);
    EXPECT_EQ(cursor.units_at(3), 2u);
    EXPECT_EQ(cursor.units_at(7), 4u);
    EXPECT_EQ(cursor.units_at(8), 5u);
    EXPECT_EQ(cursor.units_at(100), 5u);  // past the end: the whole text
    // A lower offset walks again from the start.
    EXPECT_EQ(cursor.units_at(3), 2u);
    // An offset inside a character counts that character whole.
    EXPECT_EQ(utf16::OffsetCursor(text).units_at(2), 2u);
    EXPECT_EQ(utf16::OffsetCursor(text).units_at(4), 4u);
}

}  // namespace
}  // namespace zelmapp
