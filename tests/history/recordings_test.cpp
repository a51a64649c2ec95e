// Clip ids from outside are checked before any path is made of them.
#include "history/recordings.h"
#include "support.h"

namespace zelmapp::recordings {
namespace {

TEST(ClipIds, CheckAndFileNames) {
    struct Case {
        std::string id;
        bool accepted;
    };
    const Case cases[] = {
        {"1700000000000-0badf00d", true}, {"0-0", true},           {"", false},
        {"1700000000000", false},         {"1-2-3", false},        {"../1-2", false},
        {"1700000000000-0BADF00D", false}, {std::string(64, '1').replace(3, 1, "-"), true},
        {std::string(65, '1').replace(3, 1, "-"), false}, {"1-2/", false}, {"1-2\\", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_clip_id(c.id).has_value(), c.accepted) << c.id;
        if (!c.accepted) EXPECT_EQ(check_clip_id(c.id).error().message, CLIP_REFUSAL);
    }
    EXPECT_EQ(clip_id_of_file("1700000000000-0badf00d.wav"), "1700000000000-0badf00d");
    EXPECT_EQ(clip_id_of_file("/x/1700000000000-0badf00d.wav"), "1700000000000-0badf00d");
    EXPECT_EQ(clip_id_of_file("1700000000000-0badf00d.WAV"), std::nullopt);
    EXPECT_EQ(clip_id_of_file("1700000000000-0badf00d.wav.tmp"), std::nullopt);
    EXPECT_EQ(clip_id_of_file("notes.wav"), std::nullopt);
    EXPECT_EQ(clip_id_of_file(".wav"), std::nullopt);
}

}  // namespace
}  // namespace zelmapp::recordings
