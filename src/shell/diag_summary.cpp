/*
 * Turns the text of the diagnostic log into a short text for pasting. summary() picks a header by
 * a phrase in the log, adds the facts block, then either says why there is no log text or walks
 * the entries from newest to oldest until the byte budget is spent. The entries it took are
 * written in reverse after a line of counts. The budget is measured on the output of shown_form(),
 * not on the raw entry.
 */
#include "shell/diag_summary.h"

#include <vector>

#include <fmt/format.h>

#include "shell/diag_file.h"
#include "shell/log_names.h"

namespace zelmapp::diag {

const std::string_view SUMMARY_STABLE_HEADER =
    "ZelmApp diagnostic summary\n"
    "==========================\n"
    "The recent end of ZelmApp's diagnostic log, sized to paste into a form. The full\n"
    "log is a file called zelmapp-diagnostic.log in ZelmApp's data folder (Settings,\n"
    "then Data & storage, then Open data folder) \xE2\x80\x94 attach that if you can: it has the\n"
    "whole history and this does not.\n"
    "\n"
    "It contains no transcript text, no note titles, no file paths and no application\n"
    "names. Read it before you send it \xE2\x80\x94 what is below is all\n"
    "there is, and ZelmApp sends none of it anywhere.\n"
    "\n";

const std::string_view SUMMARY_TESTING_HEADER =
    "ZelmApp diagnostic summary (a TESTING build wrote to this log)\n"
    "==============================================================\n"
    "The recent end of ZelmApp's diagnostic log, sized to paste into a form. The full\n"
    "log is a file called zelmapp-diagnostic.log in ZelmApp's data folder (Settings,\n"
    "then Data & storage, then Open data folder) \xE2\x80\x94 attach that if you can: it has the\n"
    "whole history and this does not.\n"
    "\n"
    "A testing build records more than a stable one: the names of the applications\n"
    "you dictated into and their window classes, and this computer's processor,\n"
    "memory and power state. It contains no transcript text, no note titles and no file\n"
    "paths. Read it before you send it \xE2\x80\x94 what is below is all\n"
    "there is, and ZelmApp sends none of it anywhere.\n"
    "\n";

namespace {

constexpr std::string_view LOG_LABEL = "Log           : ";
constexpr std::string_view NO_LOG_LINE =
    "no diagnostic log on this machine \xE2\x80\x94 ZelmApp has had nothing to record.\n";
constexpr std::string_view UNREADABLE_LINE =
    "the diagnostic log could not be read. That is a fact about the file, not about ZelmApp \xE2\x80\x94 there may or "
    "may not be entries in it.\n";

// A withheld entry is replaced whole: only the reason reaches the summary, none of the entry's own
// words. Either form ends in a line feed, which the spacing between entries relies on.
std::string shown_form(std::string_view entry) {
    if (auto reason = entry_withheld_reason(entry)) return fmt::format("[an entry was withheld \xE2\x80\x94 {}]\n", *reason);
    std::string out(entry);
    out += '\n';
    return out;
}

}  // namespace

std::string summary(const LogSource& log, const BuildFacts& build, const SystemFacts& facts) {
    const auto* text = std::get_if<std::string_view>(&log);
    // Stays false when there is no log text, so a missing or unreadable log gets the stable
    // header. An empty text still counts as a log and reports 0 entries.
    const bool testing = text != nullptr && text->find(TESTING_PHRASE) != std::string_view::npos;

    std::string out;
    out.reserve(SUMMARY_LIMIT);
    out += testing ? SUMMARY_TESTING_HEADER : SUMMARY_STABLE_HEADER;
    out += system_info(build, facts);
    if (text == nullptr) {
        out += LOG_LABEL;
        out += std::get<NoLog>(log) == NoLog::Missing ? NO_LOG_LINE : UNREADABLE_LINE;
        return out;
    }

    std::vector<std::string> entries = split_entries(*text);
    // The file's last entry keeps the line feed that ends the file; the shown
    // form adds its own.
    if (!entries.empty() && entries.back().ends_with('\n')) entries.back().pop_back();

    // Newest first, until one does not fit: an older, shorter entry after a
    // gap would make the tail look complete when it is not.
    std::vector<std::string> taken;
    // The reserve is charged before any entry because the count line and notice depend on how many
    // fit. Their fixed words take about 225 bytes, which leaves room for three long counts;
    // lengthening either text means checking SUMMARY_RESERVE again.
    std::size_t total = out.size() + SUMMARY_RESERVE;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::string shown = shown_form(*it);
        // At a total of 3500, an entry of 499 bytes is taken and one of 500 ends the walk. If even
        // the newest is too long, none is shown and the notice counts them all as older.
        if (total + shown.size() >= SUMMARY_LIMIT) break;
        // The extra byte is the line feed written before each entry below.
        total += shown.size() + 1;
        taken.push_back(std::move(shown));
    }

    const std::size_t all = entries.size(), shown = taken.size();
    out += fmt::format("{}{} entr{} in the full file, {} shown below (newest last)\n", LOG_LABEL, all,
                       all == 1 ? "y" : "ies", shown);
    if (shown < all) {
        const std::size_t older = all - shown;
        out += fmt::format(
            "\n*** {} OLDER ENTR{} NOT SHOWN \xE2\x80\x94 this is the recent end of the log. ***\n"
            "Attach zelmapp-diagnostic.log from ZelmApp's data folder for the whole history.\n",
            older, older == 1 ? "Y" : "IES");
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        out += '\n';
        out += *it;
    }
    return out;
}

}  // namespace zelmapp::diag
