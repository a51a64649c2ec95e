/*
 * Decides which window may call which page operation and which links it may open.
 * build_page_permissions fills the PagePermissions tables; check_operation then looks a call up in
 * them, refuses it without a matching grant, and otherwise hands back the allow-lists that bound
 * it. check_program_command and open_link both rest on that lookup, and open_link compares the URL
 * with the returned lists before it calls the handler it was given.
 */
#include "context/page_permissions.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "platform/framework.h"

namespace zelmapp {
namespace {

// What every window gets: the read-only questions and the bookkeeping the
// framework's page-side API needs for itself (listeners, menus, tray, images).
constexpr std::string_view DEFAULT_OPERATIONS[] = {
    // application
    "app:version", "app:name", "app:framework_version", "app:identifier", "app:package_type",
    "app:add_listener", "app:remove_listener", "app:supports_multiple_windows",
    // events
    "event:listen", "event:unlisten", "event:emit", "event:emit_to",
    // images
    "image:from_rgba", "image:from_bytes", "image:from_file", "image:rgba", "image:size",
    // menus
    "menu:create", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at",
    "menu:items", "menu:get", "menu:popup", "menu:create_default", "menu:set_app_menu",
    "menu:set_window_menu", "menu:text", "menu:set_text", "menu:is_enabled", "menu:set_enabled",
    "menu:set_accelerator", "menu:set_window_list_menu", "menu:set_help_menu", "menu:is_checked",
    "menu:set_checked", "menu:set_icon",
    // paths
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:directory",
    "path:extension", "path:file_name", "path:is_absolute",
    // resources
    "resource:release",
    // tray
    "tray:create", "tray:find", "tray:remove", "tray:set_icon", "tray:set_menu", "tray:set_tooltip",
    "tray:set_title", "tray:set_visible", "tray:set_icon_folder", "tray:set_icon_template",
    "tray:set_icon_and_template", "tray:set_menu_on_left_click",
    // webviews
    "webview:list", "webview:position", "webview:size", "webview:inspector",
    // windows
    "window:list", "window:scale_factor", "window:inner_position", "window:outer_position",
    "window:inner_size", "window:outer_size", "window:is_fullscreen", "window:is_minimized",
    "window:is_maximized", "window:is_focused", "window:is_decorated", "window:is_resizable",
    "window:is_maximizable", "window:is_minimizable", "window:is_closable", "window:is_visible",
    "window:is_enabled", "window:is_always_on_top", "window:title", "window:current_monitor",
    "window:primary_monitor", "window:monitor_at_point", "window:monitors", "window:cursor_position",
    "window:theme", "window:activity_name", "window:scene_identifier", "window:drag_region_toggle_maximize",
};

constexpr std::string_view ALL_WINDOWS[] = {"main", "help", "notes", "overlay", "failure"};

// Appends to the operation's grants, creating the entry on first use, so repeated calls add up.
// The grants cover the program's own pages only and carry no allow-list.
void grant(PagePermissions& p, std::string_view operation, std::initializer_list<std::string_view> windows) {
    auto& grants = p.grants[std::string(operation)];
    for (auto w : windows) grants.push_back(OperationGrant{std::string(w), ContentKind::OwnPages, std::nullopt});
}

// The paths are appended as they stand, so the empty path yields the site's address without a
// closing slash. Since listed compares whole strings, the same address with a slash is not
// admitted by that entry.
std::vector<std::string> site_pages(std::initializer_list<std::string_view> paths) {
    std::vector<std::string> out;
    for (auto path : paths) out.push_back(std::string(PRODUCT_SITE) + std::string(path));
    return out;
}

// Both parts must agree: a grant for "main" and own pages does not cover other content shown in
// "main".
bool grant_matches(const OperationGrant& g, const PageCaller& caller) {
    return g.window == caller.window && g.content == caller.content;
}

std::unexpected<Error> refused(std::string_view operation, const PageCaller& caller) {
    return fail("refused", "The window " + std::string(caller.window) + " may not call " + std::string(operation) + ".");
}

bool listed(const std::vector<std::string>& entries, std::string_view url) {
    return std::find(entries.begin(), entries.end(), url) != entries.end();
}

}  // namespace

PagePermissions build_page_permissions() {
    PagePermissions p;
    for (auto op : DEFAULT_OPERATIONS) {
        auto& grants = p.grants[std::string(op)];
        for (auto w : ALL_WINDOWS) grants.push_back(OperationGrant{std::string(w), ContentKind::OwnPages, std::nullopt});
    }
    // The pill is moved by dragging it; the failure window stays where it is put.
    grant(p, "window:start_dragging", {"main", "help", "notes", "overlay"});
    // Only the pill plays cues.
    grant(p, platform::PLAY_CUE_OPERATION, {"overlay"});
    // Only the pill tells the outline it draws; the failure card fills its window.
    grant(p, "window:set_outline", {"overlay"});
    for (auto op : {"window:close", "window:hide", "window:minimize", "window:toggle_maximize"})
        grant(p, op, {"main", "help", "notes"});
    for (auto op : {"window:show", "window:set_focus"}) grant(p, op, {"main", "notes"});
    for (auto op : {"window:set_always_on_top", "window:set_position", "window:unminimize"}) grant(p, op, {"main"});
    grant(p, "dialog:save", {"main"});
    for (auto op : {"global_shortcut:is_registered", "global_shortcut:register", "global_shortcut:unregister"})
        grant(p, op, {"main"});
    // The numbers 1 and 2 tie these grants to the LinkAllowLists built below and must match them;
    // a number without a list would leave the window with no link to open. Windows not named here
    // are refused the operation altogether.
    p.grants[std::string(OPEN_URL_OPERATION)] = {
        OperationGrant{"main", ContentKind::OwnPages, 1},
        OperationGrant{"help", ContentKind::OwnPages, 2},
    };

    const std::string mailto = "mailto:" + std::string(SUPPORT_MAILBOX);
    LinkAllowList main_links{1, site_pages({"", "/help", "/support", "/privacy", "/terms", "/download"}), {}};
    main_links.allowed.push_back(mailto);
    LinkAllowList help_links{2, site_pages({"/help", "/support"}), {}};
    help_links.allowed.push_back(mailto);
    p.allow_lists = {std::move(main_links), std::move(help_links)};
    return p;
}

// The returned pointers lead into `permissions`, so they hold only while it lives and its lists
// stay unchanged. An empty result still means the call is allowed, with no list to bound it.
Result<std::vector<const LinkAllowList*>> check_operation(const PagePermissions& permissions,
                                                          std::string_view operation, const PageCaller& caller) {
    const auto granted = permissions.grants.find(operation);
    if (granted == permissions.grants.end()) return refused(operation, caller);
    // A matching denial wins over any grant, so it is looked for before the grants are read.
    if (const auto denied = permissions.denials.find(operation); denied != permissions.denials.end())
        for (const auto& d : denied->second)
            if (grant_matches(d, caller)) return refused(operation, caller);

    std::vector<const LinkAllowList*> lists;
    // Kept apart from lists because a matching grant without an allow-list adds nothing there, yet
    // must let the call through.
    bool kept = false;
    for (const auto& g : granted->second) {
        if (!grant_matches(g, caller)) continue;
        kept = true;
        if (!g.allow_list) continue;
        // Two matching grants may name the same list; comparing addresses keeps it from being
        // returned twice.
        for (const auto& list : permissions.allow_lists)
            if (list.number == *g.allow_list && std::find(lists.begin(), lists.end(), &list) == lists.end())
                lists.push_back(&list);
    }
    if (!kept) return refused(operation, caller);

    // "opener:open_url" gives the area "opener". Without a colon, find returns npos and the whole
    // name serves as the area.
    const auto area = operation.substr(0, operation.find(':'));
    if (const auto global = permissions.area_lists.find(area); global != permissions.area_lists.end())
        lists.push_back(&global->second);
    return lists;
}

Status check_program_command(const PagePermissions& permissions, std::string_view command, const PageCaller& caller) {
    // With covers_program_commands set to true, own pages would need a grant for each command as
    // well. The lists from the lookup are dropped, since only a refusal matters here.
    if (caller.content == ContentKind::OwnPages && !permissions.covers_program_commands) return {};
    ZELM_TRY_VOID(check_operation(permissions, command, caller));
    return {};
}

Status open_link(const PagePermissions& permissions, const PageCaller& caller, std::string_view url,
                 std::optional<std::string_view> application,
                 const std::function<Status(std::string_view url)>& open_with_default_handler) {
    const auto lists = ZELM_TRY(check_operation(permissions, OPEN_URL_OPERATION, caller));
    const auto not_allowed = [] { return fail("refused", "This link may not be opened from this window."); };
    // The denied entries of all lists are searched before any allowed ones, so a URL denied by one
    // list stays refused even when another allows it.
    for (const auto* list : lists)
        if (listed(list->denied, url)) return not_allowed();
    // The pages never name an application, and no entry admits one: links go
    // only to the system's default handler.
    if (application) return not_allowed();
    // any_of over no lists is false, so a grant without an allow-list opens nothing. The site's
    // "/privacy" page is in list 1 and opens from "main"; from "help", bound to list 2, it is
    // refused.
    const bool allowed =
        std::any_of(lists.begin(), lists.end(), [&](const LinkAllowList* list) { return listed(list->allowed, url); });
    if (!allowed) return not_allowed();
    return open_with_default_handler(url);
}

}  // namespace zelmapp
