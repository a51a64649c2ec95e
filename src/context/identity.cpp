#include "context/identity.h"

#include <charconv>
#include <limits>
#include <utility>

namespace zelmapp {
namespace {

// One decimal part of a version: digits only, no leading zero unless it is "0".
std::optional<uint32_t> version_part(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

WindowRecord main_window() {
    WindowRecord w;
    w.label = "main";
    w.page = "index.html";
    w.title = "ZelmApp \xE2\x80\x94 Voice Typing";
    w.width = 1160;
    w.height = 800;
    w.min_width = 820;
    w.min_height = 600;
    return w;
}

WindowRecord help_window() {
    WindowRecord w;
    w.label = "help";
    w.page = "help.html";
    w.title = "ZelmApp Help";
    w.width = 760;
    w.height = 580;
    w.min_width = 560;
    w.min_height = 400;
    w.visible = false;
    return w;
}

WindowRecord notes_window() {
    WindowRecord w;
    w.label = "notes";
    w.page = "notes.html";
    w.title = "ZelmPad";
    w.width = 920;
    w.height = 680;
    w.min_width = 460;
    w.min_height = 380;
    w.visible = false;
    return w;
}

// The pill never takes the keyboard focus, so showing it never steals the
// focus from the application being dictated into.
WindowRecord overlay_window() {
    WindowRecord w;
    w.label = "overlay";
    w.page = "overlay.html";
    w.title = "ZelmApp";
    w.width = 620;
    w.height = 252;
    w.centred = false;
    w.resizable = false;
    w.focus_on_create = false;
    w.focusable = false;
    w.transparent = true;
    w.visible = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.shadow = false;
    return w;
}

WindowRecord failure_window() {
    WindowRecord w;
    w.label = "failure";
    w.page = "failure.html";
    w.title = "ZelmApp";
    w.width = 360;
    w.height = 88;
    w.centred = false;
    w.resizable = false;
    w.transparent = true;
    w.visible = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.shadow = false;
    return w;
}

}  // namespace

Result<SemVer> parse_version(std::string_view text) {
    auto bad = [&] { return fail("version", "The version is not of the form major.minor.patch."); };
    auto first_dot = text.find('.');
    if (first_dot == std::string_view::npos) return bad();
    auto second_dot = text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) return bad();
    auto major = version_part(text.substr(0, first_dot));
    auto minor = version_part(text.substr(first_dot + 1, second_dot - first_dot - 1));
    auto patch = version_part(text.substr(second_dot + 1));
    if (!major || !minor || !patch) return bad();
    return SemVer{*major, *minor, *patch};
}

platform::WindowSpec WindowRecord::to_spec() const {
    platform::WindowSpec shape;
    shape.label = label;
    shape.page = page;
    shape.title = title;
    shape.width = width;
    shape.height = height;
    shape.min_width = min_width;
    shape.min_height = min_height;
    shape.centred = centred;
    shape.resizable = resizable;
    shape.maximizable = maximizable;
    shape.minimizable = minimizable;
    shape.closable = closable;
    shape.focus_on_create = focus_on_create;
    shape.focusable = focusable;
    shape.transparent = transparent;
    shape.visible = visible;
    shape.decorations = decorations;
    shape.always_on_top = always_on_top;
    shape.skip_taskbar = skip_taskbar;
    shape.shadow = shadow;
    shape.drag_drop = drag_drop;
    return shape;
}

const WindowRecord* AppContext::window(std::string_view label) const {
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

}  // namespace zelmapp

namespace zelmapp::lib {

AppContext build_context() {
    AppContext context;

    auto& id = context.identity;
    id.product_name = std::string(PRODUCT_NAME);
    id.version = std::string(APP_VERSION);
    // The version is a compiled-in constant that the tests parse too.
    id.semver = parse_version(APP_VERSION).value_or(SemVer{});
    id.identifier = std::string(APP_IDENTIFIER);
    id.description = "ZelmApp \xE2\x80\x94 standalone offline voice-typing utility for Windows and macOS";
    id.authors = "ZelmApp";
    id.short_name = "zelmapp";

    context.windows = {main_window(), help_window(), notes_window(), overlay_window(), failure_window()};
    context.content_security_policy = std::string(CONTENT_SECURITY_POLICY);
    context.assets = PageAssets(embedded_asset_table());
    context.permissions = build_page_permissions();

    context.updater = nlohmann::json{
        {"pubkey", std::string(UPDATER_PUBKEY)},
        {"windows", {{"installMode", "passive"}}},
    };
    return context;
}

std::optional<std::filesystem::path> data_dir(const platform::System& system) {
    auto root = system.local_data_root();
    if (!root || !root->is_absolute()) return std::nullopt;
    return *root / APP_IDENTIFIER;
}

}  // namespace zelmapp::lib
