// Stand-ins for the subsystems the setup step calls before they are built.
// Each does the least that keeps the program's own rules true (the failure
// card is hidden, the pill's silence flag follows the cutoff); the rest do
// nothing.
#include <algorithm>
#include <mutex>

#include "pill/state.h"
#include "shell/app.h"
#include "shell/setup_seams.h"

namespace zelmapp::seams {
namespace {

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes long,
// counts as 1. The limits below are therefore in characters, not bytes.
std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Answers a view into the caller's text, which must outlive it; text that is all blanks comes back
// empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

void remember_foreground_at_launch(App&) {}
void run_foreground_memory() {}

Status build_tray_menu(App&) { return {}; }
Status build_tray_icon(App&) { return {}; }
void refresh_tray_microphones(App&) {}
void refresh_tray_menu(App&) {}
void tray_take_microphones(App&, const std::vector<std::string>&) {}

// The shortcut flag is stored inverted: show_shortcut true leaves keycaps_hidden false. The three
// fields change under one lock, so no other holder of the lock sees a mixture.
void pill_startup_events(App& app, bool always_on, bool, bool show_shortcut, bool, bool continuous) {
    auto& pill = app.get<PillController>();
    std::lock_guard lock(pill.mu);
    pill.pinned = always_on;
    pill.keycaps_hidden = !show_shortcut;
    pill.keep_listening = continuous;
}

void pill_silence_policy(App& app, bool continuous) {
    auto& pill = app.get<PillController>();
    std::lock_guard lock(pill.mu);
    // An unchanged value leaves before the revision moves, so the revision counts real changes
    // here, not calls.
    if (pill.keep_listening == continuous) return;
    pill.keep_listening = continuous;
    ++pill.revision;
}

void pill_keep_topmost(App&) {}
void pill_hit_test_loop(App&) {}

std::optional<std::filesystem::path> resolve_model_path(App&, const std::optional<std::string>&) {
    return std::nullopt;
}


void announce_delivery_activity(App&) {}

void hide_failure_window(App& app) { (void)app.platform.framework.hide_window("failure"); }

void restore_clipboard_before_exit(App&) {}

void chunk_worker(App&, audio::SpscReceiver<audio::AudioChunk>) {}

void load_vault(App&, const std::filesystem::path&) {}

void update_cache_tidy(App&) {}
void launch_update_check(App&) {}

// Reduces each entry to a bare lower-case file name and keeps the first of equal results in input
// order: " C:\Tools\Editor.EXE " and "editor.exe" together give one "editor.exe". Unusable entries
// are dropped silently, not reported.
std::vector<std::string> clamp_app_list(const std::vector<std::string>& apps) {
    std::vector<std::string> out;
    for (const auto& raw : apps) {
        std::string_view entry = trim(raw);
        if (auto cut = entry.find_last_of("/\\"); cut != std::string_view::npos) entry.remove_prefix(cut + 1);
        entry = trim(entry);
        std::string lowered(entry);
        // Only A to Z change; the bytes of other UTF-8 characters pass through intact.
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Tested after the cut, so an entry ending in a separator, such as "C:\Tools\", is empty
        // by now and dropped.
        if (lowered.empty() || code_points(lowered) > 128) continue;
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would count as control characters.
        if (std::any_of(lowered.begin(), lowered.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            continue;
        if (std::find(out.begin(), out.end(), lowered) != out.end()) continue;
        out.push_back(std::move(lowered));
        // The limit counts kept names, so dropped entries and duplicates do not use it up.
        if (out.size() == 50) break;
    }
    return out;
}

// Stops at the first broken rule and changes nothing. An empty list passes.
Status validate_custom_prompts(const std::vector<Prompt>& prompts) {
    if (prompts.size() > 50) return fail("prompts", "at most 50 prompts");
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        const Prompt& p = prompts[i];
        if (code_points(p.id) > 64 || p.id.starts_with("builtin:")) return fail("prompts", "a prompt id is not valid");
        if (code_points(p.name) > 80 || p.name.find_first_of("\r\n") != std::string::npos)
            return fail("prompts", "a prompt name is too long or not on one line");
        // Comparing only with earlier prompts meets each pair once, at most 1225 pairs for 50
        // prompts. The match is exact, so "Mail" and "mail" may coexist.
        for (std::size_t j = 0; j < i; ++j)
            if (prompts[j].name == p.name) return fail("prompts", "two prompts share a name");
        if (code_points(p.body) > 8000) return fail("prompts", "a prompt body is too long");
    }
    return {};
}

}  // namespace zelmapp::seams
