/*
 * Identifies the window in front and the program behind it, and decides from a program's name
 * whether text keeps its punctuation. foreground_snapshot starts from the foreground window, lets
 * classify_window sort it into pill, own window, taskbar, named program or unknown, and adds the
 * focus from focused_window. Queries go through the desktop interface of App, and a failed one
 * leads to an empty or unknown result. app_identity returns lower-case file names, the form
 * clamp_app_list also produces, so the two can be compared.
 */
#include "transforms/powermode.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/utf16.h"
#include "base/utf8.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "transforms/injection_gate.h"
#include "transforms/unicode.h"

namespace zelmapp::powermode {
namespace {

// Checks decoded code points, not bytes, for C0 controls, DEL and C1 controls. The letter "É"
// contains the byte 0x89 in UTF-8, yet its code point U+00C9 lies outside both ranges.
bool holds_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = utf8::decode_at(s, i);
        if (d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F)) return true;
        i += d.len;
    }
    return false;
}


constexpr std::string_view FRAME_HOST = "applicationframehost.exe";
constexpr std::string_view CORE_WINDOW_CLASS = "Windows.UI.Core.CoreWindow";
// The image-name buffer holds this many UTF-16 units, the terminator included.
constexpr std::size_t IMAGE_NAME_UNITS = 260;

constexpr std::array<std::string_view, 4> TASKBAR_CLASSES = {
    "Shell_TrayWnd", "Shell_SecondaryTrayWnd", "NotifyIconOverflowWindow", "TopLevelWindowForOverflowXamlIsland"};

platform::Desktop& desk(App& app) { return app.platform.desktop; }

std::optional<uint32_t> pid_of(App& app, WindowId window) {
    auto pid = desk(app).process_id(window);
    if (!pid) return std::nullopt;
    return *pid;
}

std::optional<std::string> class_of(App& app, WindowId window) {
    auto name = desk(app).class_name(window);
    if (!name) return std::nullopt;
    return *name;
}

std::optional<std::string> exe_of_pid(App& app, uint32_t pid) {
    auto path = process_image_name(app, pid);
    if (!path) return std::nullopt;
    return file_name_of(*path);
}

}  // namespace

std::string_view target_kind_name(TargetKindTag tag) {
    switch (tag) {
        case TargetKindTag::AnotherApp: return "another-app";
        case TargetKindTag::OurPill: return "our-pill";
        case TargetKindTag::OurWindow: return "our-window";
        case TargetKindTag::Taskbar: return "taskbar";
        case TargetKindTag::Unknown: break;
    }
    return "unknown";
}

std::string_view relation_text(WindowRelation relation) {
    switch (relation) {
        case WindowRelation::PillTopLevel: return "the pill's own top-level window";
        case WindowRelation::InsidePill: return "a child window INSIDE the pill (WebView2's browser view)";
        case WindowRelation::OurOtherWindow: return "another ZelmApp window (main, help or a note)";
        case WindowRelation::AnotherApplication: return "a window belonging to another application";
        case WindowRelation::NoForeground: return "nothing — no window had the foreground";
        case WindowRelation::NotRecorded: break;
    }
    return "not recorded";
}

// Takes what follows the last slash of either kind, trimmed and lowered: "C:\Apps\Foo.EXE" gives
// "foo.exe", and a path that ends in a slash gives nothing.
std::optional<std::string> file_name_of(std::string_view path) {
    auto cut = path.find_last_of("\\/");
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    name = utf8::trim(name);
    if (name.empty()) return std::nullopt;
    return transforms::uni::to_lower(name);
}

std::optional<std::string> process_image_name(App& app, uint32_t pid) {
    auto path = desk(app).image_path(pid);
    if (!path || path->empty()) return std::nullopt;
    // A path that does not fit the buffer fails the query as a whole.
    if (utf16::length_of(*path) >= IMAGE_NAME_UNITS) return std::nullopt;
    return *path;
}

// Tests one child; the search is the loop in app_identity. The child must belong to a process
// other than the frame host, since only such a window leads to the hosted program.
bool find_core_window(App& app, WindowId child, uint32_t frame_host_pid) {
    auto pid = pid_of(app, child);
    if (!pid || *pid == frame_host_pid) return false;
    auto cls = class_of(app, child);
    return cls && *cls == CORE_WINDOW_CLASS;
}

// Returns the file name of the program that owns the window. The frame host's own name would not
// tell one hosted application from another, so in that case the answer comes from the core window
// inside it or is empty.
std::optional<std::string> app_identity(App& app, WindowId window) {
    auto pid = pid_of(app, window);
    if (!pid) return std::nullopt;
    auto name = exe_of_pid(app, *pid);
    if (!name || *name != FRAME_HOST) return name;

    // A packaged application's window is hosted by the frame host: name the
    // program behind its hosted core window instead.
    auto children = desk(app).child_windows(window);
    if (!children) return std::nullopt;
    std::optional<WindowId> core;
    for (WindowId child : *children) {
        if (find_core_window(app, child, *pid)) {
            core = child;
            break;
        }
    }
    if (!core) return std::nullopt;
    auto core_pid = pid_of(app, *core);
    if (!core_pid) return std::nullopt;
    auto path = process_image_name(app, *core_pid);
    if (!path) return std::nullopt;
    auto hosted = file_name_of(*path);
    // A second process with the frame host's name still says nothing about the application, so it
    // counts as unknown.
    if (hosted && *hosted == FRAME_HOST) {
        ZLOG_DEBUG(TARGET, "powermode: foreground is the UWP frame host — treating as unknown");
        hosted.reset();
    }
    if (!hosted) {
        ZLOG_DEBUG(TARGET, "powermode: the UWP frame host is hosting nothing we can name — unknown");
        return std::nullopt;
    }
    return hosted;
}

WindowClassification classify_window(App& app, WindowId window) {
    WindowClassification c;
    c.window = window;
    WindowId root = desk(app).root_ancestor(window);
    c.root = root ? root : window;

    // Read once so that the comparisons below use the same handle; 0 means there is no pill to
    // compare with.
    const WindowId pill = lib::injection_gate().pill.load();
    auto ours = [&](TargetKindTag tag, WindowRelation relation) {
        c.kind = TargetKind{tag, {}, c.root};
        c.relation = relation;
        c.window_class = class_of(app, window);
        return c;
    };

    if (auto pid = pid_of(app, window)) {
        const bool own = *pid == desk(app).own_process_id();
        if (own && pill == 0) return ours(TargetKindTag::OurWindow, WindowRelation::OurOtherWindow);
        if (pill != 0 && window == pill) return ours(TargetKindTag::OurPill, WindowRelation::PillTopLevel);
        // This test does not ask for our own process id, because a browser view inside the pill
        // can belong to another process. It must precede the plain own-process test, which would
        // label pill windows as ordinary ones.
        if (pill != 0 && c.root == pill) return ours(TargetKindTag::OurPill, WindowRelation::InsidePill);
        if (own) return ours(TargetKindTag::OurWindow, WindowRelation::OurOtherWindow);
    } else if (pill != 0) {
        if (window == pill) return ours(TargetKindTag::OurPill, WindowRelation::PillTopLevel);
        if (c.root == pill) return ours(TargetKindTag::OurPill, WindowRelation::InsidePill);
    }

    // Another program.
    auto name = app_identity(app, window);
    auto root_class = class_of(app, c.root);
    bool taskbar = false;
    if (root_class)
        for (auto cls : TASKBAR_CLASSES) taskbar = taskbar || *root_class == cls;
    // The class of the root wins over the program name, so a taskbar is reported as such even when
    // its process could be named.
    if (taskbar)
        c.kind = TargetKind{TargetKindTag::Taskbar, {}, 0};
    else if (name)
        c.kind = TargetKind{TargetKindTag::AnotherApp, *name, 0};
    else
        c.kind = TargetKind{TargetKindTag::Unknown, {}, 0};
    c.relation = WindowRelation::AnotherApplication;
    c.window_class.reset();
    return c;
}

WindowClassification nothing_in_front() {
    WindowClassification c;
    c.kind = TargetKind{TargetKindTag::Unknown, {}, 0};
    c.relation = WindowRelation::NoForeground;
    return c;
}

// Fills the snapshot step by step and stops at the first failed query: present set but no thread,
// or a thread without GuiState::Read, tells how far it got.
GuiThreadSnapshot focused_window(App& app, std::optional<WindowId> window) {
    GuiThreadSnapshot s;
    if (!window || *window == 0) return s;
    s.present = true;
    s.window = *window;
    auto thread = desk(app).window_thread(*window);
    if (!thread) return s;
    s.thread = *thread;
    auto info = desk(app).gui_thread_info(*thread);
    if (!info) return s;
    s.state = GuiState::Read;
    auto some = [](WindowId w) { return w ? std::optional<WindowId>(w) : std::nullopt; };
    s.active = some(info->active);
    s.focus = some(info->focus);
    s.caret = some(info->caret);
    s.flags = info->flags;
    if (s.focus) {
        WindowId r = desk(app).root_ancestor(*s.focus);
        s.focus_root = some(r);
    }
    return s;
}

ForegroundSnapshot foreground_snapshot(App& app) {
    ForegroundSnapshot snap;
    WindowId fg = desk(app).foreground_window();
    if (fg == 0) {
        snap.classification = nothing_in_front();
        return snap;
    }
    snap.found = true;
    snap.classification = classify_window(app, fg);
    snap.root = snap.classification.root;
    // Asked for the root, not fg, because a child window may belong to another process than its
    // top-level window.
    snap.process_id = pid_of(app, snap.root);
    auto gui = focused_window(app, fg);
    snap.focus = gui.focus;
    // False also when the focus could not be read, so false alone does not prove that the focus is
    // elsewhere.
    snap.focus_inside_root =
        gui.state == GuiState::Read && gui.focus && gui.focus_root && *gui.focus_root == snap.root;
    return snap;
}

std::string describe_window_for_log(const WindowClassification& c) {
    std::string out(relation_text(c.relation));
    if (c.relation == WindowRelation::NoForeground || c.relation == WindowRelation::NotRecorded) return out;
    if (c.relation == WindowRelation::AnotherApplication)
        out += " [class withheld — not ours";
    else if (c.window_class)
        out += fmt::format(" [class {}", *c.window_class);
    else
        out += " [class unavailable";
    // The width of 10 includes the 0x prefix, so handle 0x10a2c prints as 0x00010a2c.
    out += fmt::format(", hwnd {:#010x}", c.window);
    if (c.root != c.window) out += fmt::format(", top-level {:#010x}", c.root);
    out += "]";
    return out;
}

// Brings entries to the form app_identity returns: " C:\Apps\Foo.exe " and "foo.EXE" both become
// "foo.exe", and the second is dropped as a duplicate. Entries that end up empty, too long or
// holding a control character are left out, and input order is kept.
std::vector<std::string> clamp_app_list(const std::vector<std::string>& apps) {
    namespace uni = transforms::uni;
    std::vector<std::string> out;
    for (const auto& raw : apps) {
        std::string_view entry = utf8::trim(raw);
        if (auto cut = entry.find_last_of("/\\"); cut != std::string_view::npos) entry.remove_prefix(cut + 1);
        std::string name = uni::to_lower(utf8::trim(entry));
        if (name.empty() || utf8::count_chars(name) > MAX_APP_NAME_CHARS || holds_control(name)) continue;
        if (std::find(out.begin(), out.end(), name) != out.end()) continue;
        out.push_back(std::move(name));
        if (out.size() == MAX_APPS) break;
    }
    return out;
}

// The flag in the result is true when punctuation is left out: with the switch off, or when the
// program is listed. An unknown program keeps punctuation.
TextStyle session_text_style(bool punctuation_on, const std::vector<std::string>& no_punctuation_apps,
                             std::optional<std::string_view> exe) {
    if (!punctuation_on) return TextStyle{true};
    if (!exe || exe->empty()) return TextStyle{false};
    const std::string name = transforms::uni::to_lower(*exe);
    const bool listed = std::any_of(no_punctuation_apps.begin(), no_punctuation_apps.end(),
                                    [&](const std::string& entry) { return transforms::uni::to_lower(entry) == name; });
    return TextStyle{listed};
}

TextStyle session_text_style(App& app, std::optional<std::string_view> exe) {
    const bool punctuation_on = app.get<Punctuation>().enabled.load();
    // The list has no effect in these two cases, so it is neither locked nor read.
    if (!punctuation_on || !exe) return session_text_style(punctuation_on, {}, exe);
    auto& apps = app.get<NoPunctuationApps>();
    // The list is passed on by reference, so the lock must last until the other overload has
    // returned.
    std::lock_guard lock(apps.mu);
    return session_text_style(punctuation_on, apps.apps, exe);
}

}  // namespace zelmapp::powermode
