// The overlay page as the program ships it: the window is given its own page
// (not the main window's, which a missing page falls back to), the page's
// geometry agrees with the core's placement, and the cues are served as audio.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "context/csp.h"
#include "context/identity.h"
#include "context/page_assets.h"
#include "pill/placement.h"

namespace zelmapp {
namespace {

const AppContext& context() {
    static const AppContext* ctx = new AppContext(lib::build_context());
    return *ctx;
}

ServedAsset served(std::string_view path) {
    auto answer = serve_asset(context().assets, CONTENT_SECURITY_POLICY, path);
    EXPECT_TRUE(answer.has_value()) << path;
    return answer ? *answer : ServedAsset{};
}

TEST(OverlayPage, TheOverlayWindowLoadsItsOwnPage) {
    const WindowRecord* overlay = context().window("overlay");
    ASSERT_NE(overlay, nullptr);
    const ServedAsset page = served("/" + overlay->page);
    EXPECT_EQ(page.key, "/overlay.html");
    EXPECT_TRUE(page.fallbacks.empty()) << "the overlay fell back to " << page.key;
    EXPECT_NE(page.body.find("<title>ZelmApp Overlay</title>"), std::string::npos);
    EXPECT_NE(page.body.find("dist/windows/overlay.js"), std::string::npos);
    EXPECT_EQ(page.body.find("dist/main-window.bundle.js"), std::string::npos) << "the overlay runs the main window's page";
    // Its module and style sheet are there too.
    EXPECT_EQ(served("/dist/windows/overlay.js").key, "/dist/windows/overlay.js");
    EXPECT_EQ(served("/overlay.css").key, "/overlay.css");
}

TEST(OverlayPage, TheCuesAreServedAsAudio) {
    for (const char* cue : {"/sounds/start.wav", "/sounds/done.wav"}) {
        const ServedAsset wav = served(cue);
        EXPECT_EQ(wav.key, cue);
        EXPECT_EQ(wav.content_type, "audio/x-wav") << cue;
        EXPECT_EQ(wav.body.size(), 44u + 5292u * 2u) << cue;
    }
}

// The page draws the capsule where the core's placement believes it is.
TEST(OverlayPage, TheStyleSheetsAnchorNumbersAreTheCoresPlacement) {
    const std::string css = served("/overlay.css").body;
    auto number = [&](const std::string& property) {
        std::smatch m;
        const std::regex re(property + R"(\s*:\s*(-?[0-9.]+)px\s*;)");
        if (!std::regex_search(css, m, re)) {
            ADD_FAILURE() << property << " is not in overlay.css";
            return -1;
        }
        return std::stoi(m[1].str());
    };
    EXPECT_EQ(number("--pill-anchor-x"), lib::ANCHOR_X);
    EXPECT_EQ(number("--pill-anchor-y"), lib::ANCHOR_Y);
    EXPECT_EQ(number("--pill-collapsed-w"), lib::ANCHOR_WIDTH);
    EXPECT_EQ(number("--pill-caption-headroom"), lib::CAPTION_HEADROOM);
    const WindowRecord* overlay = context().window("overlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->width, 2 * lib::ANCHOR_X + lib::ANCHOR_WIDTH);
    EXPECT_GE(overlay->height, lib::ANCHOR_Y + lib::ANCHOR_HEIGHT + 6 + 18 + 6 + 97);
}

}  // namespace
}  // namespace zelmapp
