// UTF-8, UTF-16 and the byte form the clipboard keeps.
#include "support.h"

namespace zelmapp::delivery_testing {
namespace {

TEST(Text16, TheUnitsAndBytesOfUnicodeText) {
    const std::u16string units = text16::from_utf8("h\u00e9 \U0001F600");
    EXPECT_EQ(units, (std::u16string{u'h', 0x00E9, u' ', 0xD83D, 0xDE00}));
    EXPECT_EQ(text16::to_utf8(units), "h\u00e9 \U0001F600");
    // An unpaired surrogate reads as U+FFFD.
    EXPECT_EQ(text16::to_utf8(std::u16string{u'a', 0xD83D}), "a\uFFFD");
    // A sequence cut short at the end reads as U+FFFD, not past the end.
    EXPECT_EQ(text16::from_utf8("a\xF0\x9F"), (std::u16string{u'a', 0xFFFD, 0xFFFD}));

    const std::vector<uint8_t> bytes = text16::to_le_bytes(u"h\u00e9");
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'h', 0, 0xE9, 0}));
    const std::vector<uint8_t> terminated{'o', 0, 'k', 0, 0, 0, 'x', 0};
    EXPECT_EQ(text16::from_le_bytes(terminated), u"ok");
    const std::vector<uint8_t> odd{'o', 0, 'k'};
    EXPECT_EQ(text16::from_le_bytes(odd), u"o");
}

}  // namespace
}  // namespace zelmapp::delivery_testing
