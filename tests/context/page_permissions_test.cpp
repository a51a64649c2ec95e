/*
 * Checks which window may call which built-in operation, which links it may open, and that content
 * other than the program's own pages is refused. The tests ask through check_operation,
 * check_program_command and open_link, all against one permission set that is built on first use
 * and then only read. Expected grants are written as tables by operation and window, and totals
 * over the whole set catch grants that the tables do not list. The last test confirms that the
 * application context carries a set of the same size.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "context/identity.h"
#include "context/page_permissions.h"

namespace zelmapp {
namespace {

const char* const WINDOWS[] = {"main", "help", "notes", "overlay", "failure"};

// The static is built once, at the first call, and shared by the tests; the const reference keeps
// one test from changing it for the next.
const PagePermissions& permissions() {
    static const PagePermissions p = build_page_permissions();
    return p;
}

// Reduces the answer to yes or no, with the program's own pages as the default caller.
bool allowed(std::string_view operation, std::string_view window, ContentKind content = ContentKind::OwnPages) {
    return check_operation(permissions(), operation, {window, content}).has_value();
}

// Asks for each of the five known labels in turn. A grant to some other label would not show here,
// but the count per window further down would reveal it.
std::set<std::string> windows_allowed(std::string_view operation) {
    std::set<std::string> out;
    for (auto w : WINDOWS)
        if (allowed(operation, w)) out.insert(w);
    return out;
}

TEST(PagePermissions, EachWindowHoldsItsGrantsAndNoOthers) {
    using W = std::set<std::string>;
    const W all = {"main", "help", "notes", "overlay", "failure"};
    const std::pair<const char*, W> rows[] = {
        // a sample of the default set
        {"app:version", all},
        {"event:listen", all},
        {"window:scale_factor", all},
        {"window:current_monitor", all},
        {"window:drag_region_toggle_maximize", all},
        {"menu:popup", all},
        {"tray:set_tooltip", all},
        // per window
        {"window:start_dragging", {"main", "help", "notes", "overlay"}},
        {"window:set_outline", {"overlay"}},
        {"window:close", {"main", "help", "notes"}},
        {"window:hide", {"main", "help", "notes"}},
        {"window:minimize", {"main", "help", "notes"}},
        {"window:toggle_maximize", {"main", "help", "notes"}},
        {"window:show", {"main", "notes"}},
        {"window:set_focus", {"main", "notes"}},
        {"window:set_always_on_top", {"main"}},
        {"window:set_position", {"main"}},
        {"window:unminimize", {"main"}},
        {"dialog:save", {"main"}},
        {"global_shortcut:is_registered", {"main"}},
        {"global_shortcut:register", {"main"}},
        {"global_shortcut:unregister", {"main"}},
        {"opener:open_url", {"main", "help"}},
        {"sound:play_cue", {"overlay"}},
        // granted nowhere
        {"updater:check", {}},
        {"updater:download_and_install", {}},
        {"dialog:open", {}},
        {"dialog:message", {}},
        {"dialog:confirm", {}},
        {"global_shortcut:unregister_all", {}},
        {"opener:reveal_in_folder", {}},
        {"opener:open_path", {}},
        {"window:create", {}},
        {"window:center", {}},
        {"window:maximize", {}},
        {"window:start_resize_dragging", {}},
        {"window:set_size", {}},
        {"window:set_title", {}},
        {"webview:create", {}},
        {"webview:set_zoom", {}},
        {"get_app_version", {}},  // a program command is no built-in operation
    };
    for (const auto& [operation, windows] : rows) EXPECT_EQ(windows_allowed(operation), windows) << operation;

    // 92 operations of the default set for everyone, 109 in all.
    EXPECT_EQ(permissions().grants.size(), 109u);
    std::map<std::string, int> held;
    for (const auto& [operation, grants] : permissions().grants)
        for (const auto& g : grants) {
            ++held[g.window];
            // Grants are made to the program's own pages only, and opening a URL is the one
            // operation that carries an allow list.
            EXPECT_EQ(g.content, ContentKind::OwnPages) << operation;
            EXPECT_EQ(g.allow_list.has_value(), operation == "opener:open_url") << operation;
        }
    // Each total is 92 plus the window's own rows in the table above: main has 15 (107), help 6
    // (98), notes 7 (99), overlay 3 (95) and failure none. A new grant has to change both its row
    // and these numbers.
    EXPECT_EQ(held, (std::map<std::string, int>{
                        {"main", 107}, {"help", 98}, {"notes", 99}, {"overlay", 95}, {"failure", 92}}));
    EXPECT_TRUE(permissions().denials.empty());
    EXPECT_TRUE(permissions().area_lists.empty());
    // Program commands are outside this set of grants, so the check on them looks at the kind of
    // content, as the next test shows.
    EXPECT_FALSE(permissions().covers_program_commands);
}

TEST(PagePermissions, OtherContentCanCallNothing) {
    for (auto w : WINDOWS) {
        for (auto op : {"app:version", "window:start_dragging", "opener:open_url"})
            EXPECT_FALSE(allowed(op, w, ContentKind::Other)) << w << " " << op;
        EXPECT_FALSE(check_program_command(permissions(), "get_app_version", {w, ContentKind::Other}).has_value());
        // Our own pages send every program command, from every window.
        EXPECT_TRUE(check_program_command(permissions(), "get_app_version", {w, ContentKind::OwnPages}).has_value());
    }
    // Labels are compared whole.
    EXPECT_FALSE(allowed("app:version", "Main"));
    EXPECT_FALSE(allowed("app:version", "main "));
    EXPECT_FALSE(allowed("app:version", ""));
}

TEST(PagePermissions, TheLinkOpenerHandsOverOnlyWholeListedUrls) {
    const std::string site = std::string(PRODUCT_SITE);
    const std::string mail = "mailto:" + std::string(SUPPORT_MAILBOX);
    struct Case {
        const char* window;
        std::string url;
        // Left empty, the link goes to the default handler. Naming an application is refused even
        // for a listed URL, and an empty name counts as naming one.
        std::optional<std::string_view> application;
        bool opens;
        // The default lets most rows leave this out; only the last one sets it.
        ContentKind content = ContentKind::OwnPages;
    };
    // A URL has to equal a list entry character for character, with no tidying first. The bare
    // site opens but the site with a slash added does not, and a different scheme, capital
    // letters, a query, a fragment or a leading space is refused as well. The list also depends on
    // the window: privacy, terms, download and the bare site open from main but not from help.
    const Case cases[] = {
        {"main", site + "/help", {}, true},
        {"main", site + "/help/", {}, false},
        {"main", site + "/help#shortcuts", {}, false},
        {"main", site + "/help?from=app", {}, false},
        {"main", "http://zelmapp.qerv.in/help", {}, false},
        {"main", "https://ZelmApp.Qerv.In/help", {}, false},
        {"main", "HTTPS://zelmapp.qerv.in/help", {}, false},
        {"main", site, {}, true},
        {"main", site + "/", {}, false},
        {"main", site + "/support", {}, true},
        {"main", site + "/privacy", {}, true},
        {"main", site + "/terms", {}, true},
        {"main", site + "/download", {}, true},
        {"main", mail, {}, true},
        {"main", mail + "?subject=Hello", {}, false},
        {"main", mail + "&cc=someone@example.test", {}, false},
        {"main", " " + site + "/help", {}, false},
        {"main", "tel:+10000000000", {}, false},
        {"main", "https://example.test", {}, false},
        {"main", site + "/help", std::string_view("firefox"), false},
        {"main", mail, std::string_view(""), false},
        {"help", site + "/help", {}, true},
        {"help", site + "/support", {}, true},
        {"help", mail, {}, true},
        {"help", site + "/privacy", {}, false},
        {"help", site + "/terms", {}, false},
        {"help", site + "/download", {}, false},
        {"help", site, {}, false},
        {"help", site + "/help", std::string_view("thunderbird"), false},
        {"notes", site + "/help", {}, false},
        {"overlay", mail, {}, false},
        {"failure", site + "/support", {}, false},
        {"main", site + "/help", {}, false, ContentKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.url);
        std::vector<std::string> opened;
        // The handler only records what it is given, so no browser starts, and the test can see
        // whether it was called at all.
        const Status result = open_link(permissions(), {c.window, c.content}, c.url, c.application,
                                        [&](std::string_view url) -> Status {
                                            opened.emplace_back(url);
                                            return {};
                                        });
        EXPECT_EQ(result.has_value(), c.opens);
        if (!result) {
            EXPECT_EQ(result.error().code, "refused");
        }
        // An accepted link reaches the handler exactly once and unchanged; a refused one never
        // reaches it.
        EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    }
}

TEST(PagePermissions, AFailingHandlerIsTheCallsAnswer) {
    // The URL is on main's list, so the call gets as far as the handler, and the handler's own
    // error comes back instead of "refused".
    const Status result = open_link(permissions(), {"main", ContentKind::OwnPages}, std::string(PRODUCT_SITE), {},
                                    [](std::string_view) -> Status { return fail("io", "No browser."); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "io");
}

TEST(PagePermissions, TheContextCarriesThem) {
    const AppContext context = lib::build_context();
    EXPECT_EQ(context.permissions.grants.size(), 109u);
    // The lines below index both lists, so a different count has to end the test here.
    ASSERT_EQ(context.permissions.allow_lists.size(), 2u);
    EXPECT_EQ(context.permissions.allow_lists[0].number, 1);
    // Seven is the number of different URLs that open from main in the link test, and three the
    // number that open from help.
    EXPECT_EQ(context.permissions.allow_lists[0].allowed.size(), 7u);
    EXPECT_EQ(context.permissions.allow_lists[1].number, 2);
    EXPECT_EQ(context.permissions.allow_lists[1].allowed.size(), 3u);
}

}  // namespace
}  // namespace zelmapp
