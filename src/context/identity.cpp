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

WindowRecord window(std::string label, std::string page, std::string title, double width, double height) {
    WindowRecord w;
    w.label = std::move(label);
    w.page = std::move(page);
    w.title = std::move(title);
    w.width = width;
    w.height = height;
    return w;
}

// A framed window the user resizes, no smaller than its minimum.
WindowRecord framed(std::string label, std::string page, std::string title, double width, double height,
                    double min_width, double min_height) {
    WindowRecord w = window(std::move(label), std::move(page), std::move(title), width, height);
    w.min_width = min_width;
    w.min_height = min_height;
    return w;
}

// A see-through pane that floats over the other programs, placed by the
// program rather than centred, and hidden until there is something to show.
WindowRecord floating(std::string label, std::string page, double width, double height) {
    WindowRecord w = window(std::move(label), std::move(page), std::string(PRODUCT_NAME), width, height);
    w.centred = false;
    w.resizable = false;
    w.transparent = true;
    w.visible = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.shadow = false;
    return w;
}

WindowRecord main_window() {
    return framed("main", "index.html", "ZelmApp \xE2\x80\x94 Voice Typing", 1160, 800, 820, 600);
}

WindowRecord help_window() {
    WindowRecord w = framed("help", "help.html", "ZelmApp Help", 760, 580, 560, 400);
    w.visible = false;
    return w;
}

WindowRecord notes_window() {
    WindowRecord w = framed("notes", "notes.html", "ZelmPad", 920, 680, 460, 380);
    w.visible = false;
    return w;
}

// The pill never takes the keyboard focus, so showing it never steals the
// focus from the application being dictated into.
WindowRecord overlay_window() {
    WindowRecord w = floating("overlay", "overlay.html", 620, 252);
    w.focus_on_create = false;
    w.focusable = false;
    return w;
}

WindowRecord failure_window() { return floating("failure", "failure.html", 360, 88); }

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
