/*
 * Checks how lib::serve_page answers three kinds of path: the root page, a bundled script and a
 * name that has no asset. The replies come from a context made by lib::build_context, and header()
 * picks out the values to compare.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/page_host.h"
#include "context/identity.h"
#include "test_support.h"

namespace zelmapp {
namespace {

// Names match exactly, case included, and the first of two equal names wins. "(none)" keeps a
// missing header apart from one with an empty value.
std::string header(const platform::PageResponse& r, const std::string& name) {
    for (const auto& [key, value] : r.headers)
        if (key == name) return value;
    return "(none)";
}

TEST(PageHost, PagesCarryTheirPolicyAndOtherAssetsOnlyTheirType) {
    const AppContext context = lib::build_context();
    if (context.assets.keys().empty()) GTEST_SKIP() << "built without a front-end folder";

    auto page = lib::serve_page(context, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(header(page, "Content-Type"), "text/html");
    EXPECT_TRUE(header(page, "Content-Security-Policy").starts_with("default-src 'self'; "));
    EXPECT_TRUE(page.body.starts_with("<!doctype html>"));

    auto script = lib::serve_page(context, "/dist/features/shell/status-row.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(header(script, "Content-Type"), "text/javascript");
    EXPECT_EQ(header(script, "Content-Security-Policy"), "(none)");
    // The byte comparison with the source tree runs only when the variable is set; otherwise the
    // script's status and headers are still checked.
    const char* source = std::getenv("ZELMAPP_SOURCE_DIR");
    if (source) {
        EXPECT_EQ(script.body, test_support::read_file(std::string(source) + "/ui/dist/features/shell/status-row.js"));
    }

    // A name the table lacks falls back to the main window's page.
    auto unknown = lib::serve_page(context, "/no/such/thing");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body.substr(0, 15), "<!doctype html>");
}

}  // namespace
}  // namespace zelmapp
