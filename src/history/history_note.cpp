/*
 * Turns asked-for History rows into notes of the notes pad. A copy of History goes through
 * assemble_notes, note_title names what comes back, and new_note adds an id and the time just
 * before the notes pad's save. Rendering has no effect outside its result, so a refused note costs
 * nothing but itself. The reply pairs saved notes with their rows and keeps the rows of refused
 * ones apart.
 */
#include "history/history_note.h"

#include <ctime>
#include <unordered_set>

#include <fmt/format.h>

#include "base/os.h"
#include "base/utf8.h"
#include "history/file_format.h"
#include "history/new_entry.h"
#include "history/store.h"
#include "notes/commands.h"
#include "notes/zelmpad.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/sweep.h"
#include "transforms/unicode.h"

namespace zelmapp::history {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::commands";
constexpr std::size_t TITLE_WORDS = 8;

// Besides the ASCII marks these are the ellipsis, the ideographic full stop and the full-width
// exclamation and question marks.
bool sentence_mark(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

// A title may close on a letter, a digit, a quote or a bracket; anything else is cut from its end,
// so "Buy milk," becomes "Buy milk".
bool ends_a_title(char32_t c) { return transforms::uni::is_alnum(c) || c == U'"' || c == U'\'' || c == U')'; }

// Up to eight words of the body's first sentence or line.
std::string words_title(std::string_view body) {
    // Works on whole code points, so no cut can split a character. The leading white space goes
    // first, or a body that starts with a blank line would end its title at once.
    const std::u32string text = utf8::to_u32(utf8::trim_start(body));
    std::size_t end = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        // A mark ends the sentence only before white space or at the end of the text: "Version 2.5
        // is out. Next" stops after "out", not inside "2.5". The mark itself stays outside the
        // title.
        if (c == U'\n' || c == U'\r' || (sentence_mark(c) && (i + 1 == text.size() || utf8::is_white(text[i + 1])))) {
            end = i;
            break;
        }
    }
    std::u32string title;
    std::size_t words = 0, i = 0;
    while (i < end && words < TITLE_WORDS) {
        while (i < end && utf8::is_white(text[i])) ++i;
        const std::size_t start = i;
        bool counts = false;
        while (i < end && !utf8::is_white(text[i])) counts |= transforms::uni::is_alnum(text[i++]);
        // A run without a letter or digit is neither kept nor counted, so "milk - and eggs" gives
        // "milk and eggs", three words. An empty run means the end was reached, and the loop
        // condition then stops.
        if (i == start || !counts) continue;
        if (!title.empty()) title += U' ';
        title.append(text, start, i - start);
        ++words;
    }
    while (!title.empty() && !ends_a_title(title.back())) title.pop_back();
    return utf8::from_u32(title);
}

}  // namespace

std::string note_date_line(int64_t timestamp_ms) {
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    constexpr std::string_view UNKNOWN = "at an unknown time";
    // Floor division, so a time just before 1970 falls in the right second.
    int64_t seconds = timestamp_ms / 1000;
    // Division truncates toward zero: -1 ms gives 0 with remainder -1, and this step makes it
    // second -1, the last one of 1969 in UTC.
    if (timestamp_ms % 1000 < 0) --seconds;
    const auto t = static_cast<std::time_t>(seconds);
    // Where time_t is narrower than 64 bits, a time that does not survive the round trip is
    // unknown rather than a wrong date.
    if (static_cast<int64_t>(t) != seconds) return std::string(UNKNOWN);
    const auto converted = os::local_time(t);
    if (!converted) return std::string(UNKNOWN);
    const std::tm& local = *converted;
    const long year = 1900L + local.tm_year;
    // Keeps the year to the four digits of the layout and the month inside MONTHS.
    if (year < 0 || year > 9999 || local.tm_mon < 0 || local.tm_mon > 11) return std::string(UNKNOWN);
    return fmt::format("{} {} {:04}, {:02}.{:02}", local.tm_mday, MONTHS[local.tm_mon], year, local.tm_hour,
                       local.tm_min);
}

std::string note_title(const NewNote& note) {
    // Without runs there is no time to show, so the date line is that of time 0.
    if (note.runs.empty()) return "Dictation " + note_date_line(0);
    const HistoryRun& first = note.runs.front();
    if (first.name)
        if (auto stem = zelmpad::filename_stem_from_title(*first.name); !stem.empty()) return stem;
    if (auto stem = zelmpad::filename_stem_from_title(words_title(first.body)); !stem.empty()) return stem;
    return zelmpad::filename_stem_from_title("Dictation " + note_date_line(first.first_time));
}

RenderedNotes render_notes(const std::vector<NoteRow>& rows, const std::vector<std::string>& ids, bool together) {
    AssembledNotes assembled = assemble_notes(rows, ids, together);
    RenderedNotes out;
    out.left_out = assembled.left_out;
    // The title is made from note.runs, which neither move touches.
    for (auto& note : assembled.notes)
        out.notes.push_back(RenderedNote{note_title(note), std::move(note.body), std::move(note.rows)});
    return out;
}

Note new_note(App& app, const RenderedNote& rendered) {
    // One reading of the clock serves both times, so a new note's created and updated times are
    // equal.
    const uint64_t now = unix_ms(app.platform.clock.wall_now());
    return Note{new_row_id(app.platform.system), rendered.title, rendered.body, now, now, false, false};
}

NoteSaveReply save_history_as_notes(App& app, const std::vector<std::string>& ids, bool together) {
    const RenderedNotes rendered = render_notes(note_rows(snapshot_entries(app.get<History>())), ids, together);
    NoteSaveReply reply;
    reply.left_out = rendered.left_out;
    for (const auto& note : rendered.notes) {
        auto saved = commands::save_note_inner(app, new_note(app, note));
        if (saved) {
            // The id and title reported are those the save answered with, not the ones handed to
            // it.
            reply.saved.push_back(SavedNote{saved->note.id, saved->note.title, note.rows});
        } else {
            // Counts notes, while failed_rows lists rows: one refused note made of three rows adds
            // 1 here and three ids there.
            ++reply.failed;
            reply.failed_rows.insert(reply.failed_rows.end(), note.rows.begin(), note.rows.end());
        }
    }
    // Counts only: a title or a word of a note never reaches the log.
    ZLOG_INFO(LOG, "save_history_as_notes: rows={} together={} notes={} saved={} failed={} left_out={}", ids.size(),
              together, rendered.notes.size(), reply.saved.size(), reply.failed, reply.left_out);
    // Sent once after the loop, so pages reload once however many notes were saved.
    if (!reply.saved.empty()) (void)app.platform.framework.emit(lib::VAULT_LOADED_EVENT, nullptr);
    return reply;
}

nlohmann::ordered_json to_json(const NoteSaveReply& reply) {
    using J = nlohmann::ordered_json;
    // Starts as an array, so a reply without saved notes holds [] and not null.
    J saved = J::array();
    for (const auto& s : reply.saved) saved.push_back(J{{"id", s.id}, {"title", s.title}, {"rows", s.rows}});
    return J{{"saved", std::move(saved)},
             {"failed_rows", reply.failed_rows},
             {"failed", reply.failed},
             {"left_out", reply.left_out}};
}

}  // namespace zelmapp::history
