/*
 * Turns chosen history rows into notes, either all in one or one per row. Rows are first grouped
 * by session over the whole list, then the chosen ones are split into runs, and each run is
 * rendered to a body, an optional name and its ids before finish builds the note around it.
 * Grouping looks only at neighbours, so the rows must arrive in History order.
 */
#include "history/together_note.h"

#include <algorithm>
#include <unordered_set>

#include "base/utf8.h"

namespace zelmapp::history {
namespace {

// A carriage return followed by a line feed counts once, at the line feed; a lone one counts by
// itself. "\r\n\r" gives 2.
std::size_t line_breaks(std::string_view ws) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        if (ws[i] == '\n') ++n;
        else if (ws[i] == '\r' && (i + 1 >= ws.size() || ws[i + 1] != '\n')) ++n;
    }
    return n;
}

// The texts joined: one space, a line break or a blank line between words,
// by how many line breaks the white space between them holds.
std::string join_texts(const std::vector<const NoteRow*>& rows) {
    std::string body;
    std::string between;  // white space since the last words
    bool started = false;
    for (const NoteRow* row : rows) {
        std::string_view text = row->text;
        std::string_view words = utf8::trim(text);
        if (words.empty()) {
            // A blank row adds no words, but its line breaks still count towards the next
            // separator.
            between += text;
            continue;
        }
        // Works because the trimmed view points into the same text; the difference is the length
        // of the leading white space.
        const std::size_t lead = static_cast<std::size_t>(words.data() - text.data());
        between += text.substr(0, lead);
        // White space before the first words is discarded, and what follows the last words is
        // never written. In between, "a\n" then "\nb" holds two breaks and gives a blank line.
        if (started) {
            const std::size_t breaks = line_breaks(between);
            body += breaks == 0 ? " " : breaks == 1 ? "\n" : "\n\n";
        }
        body += words;
        started = true;
        between.assign(text.substr(lead + words.size()));
    }
    return body;
}

}  // namespace

// Keeps the order of the entries, which the grouping in assemble_notes depends on. Only
// transcriptions become eligible.
std::vector<NoteRow> note_rows(const std::vector<HistoryEntry>& entries) {
    std::vector<NoteRow> out;
    out.reserve(entries.size());
    for (const auto& e : entries)
        out.push_back(NoteRow{e.id, e.text, e.name, e.session, static_cast<int64_t>(e.timestamp_ms),
                              e.type == EntryKind::Transcription, e.unheard});
    return out;
}

AssembledNotes assemble_notes(const std::vector<NoteRow>& rows, const std::vector<std::string>& ids, bool together) {
    // Groups: runs of adjacent rows with the same present session key.
    std::vector<std::size_t> group(rows.size());
    std::vector<std::size_t> group_size;
    std::vector<std::size_t> group_first;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row without a session stands alone and parts its neighbours: sessions A, A, none, A
        // give groups 0, 0, 1, 2.
        const bool joins = i > 0 && rows[i].session && rows[i - 1].session && *rows[i].session == *rows[i - 1].session;
        if (!joins) {
            group_size.push_back(0);
            group_first.push_back(i);
        }
        group[i] = group_size.size() - 1;
        ++group_size.back();
    }

    // Repeated ids collapse here, so asking for x, x, y when only x is eligible leaves out 1.
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].eligible && wanted.contains(rows[i].id)) chosen.push_back(i);

    AssembledNotes out;
    // The comparison keeps the unsigned subtraction from wrapping should several rows share one
    // id.
    out.left_out = wanted.size() > chosen.size() ? wanted.size() - chosen.size() : 0;

    std::vector<std::vector<std::size_t>> runs;
    for (std::size_t i : chosen) {
        // Compares with the last chosen row, so an unchosen row inside a session doesn't split its
        // run. Without together, each row is its own run.
        if (together && !runs.empty() && group[runs.back().back()] == group[i])
            runs.back().push_back(i);
        else
            runs.push_back({i});
    }

    auto render_run = [&](const std::vector<std::size_t>& members) {
        HistoryRun run;
        std::vector<const NoteRow*> texts;
        for (std::size_t i : members) {
            texts.push_back(&rows[i]);
            run.ids.push_back(rows[i].id);
        }
        run.body = join_texts(texts);
        const std::size_t g = group[members.front()];
        // The name belongs to the whole session, so it is used only when every row of the group is
        // in the run: 2 chosen of 3 go unnamed. It is read from the group's first row, the one
        // drop_oldest hands a name to.
        if (members.size() == group_size[g]) run.name = rows[group_first[g]].name;
        run.first_time = rows[members.front()].timestamp_ms;
        return run;
    };

    auto finish = [](NewNote note) {
        // A single run keeps its name beside the body; with several, each name becomes a heading
        // line above its text.
        if (note.runs.size() == 1) {
            note.body = note.runs.front().body;
        } else {
            for (const auto& run : note.runs) {
                std::string piece = run.body;
                if (run.name) piece = run.body.empty() ? *run.name : *run.name + "\n" + run.body;
                // A run with neither name nor words adds no stray blank lines, yet its ids are
                // still listed in the note's rows.
                if (piece.empty()) continue;
                if (!note.body.empty()) note.body += "\n\n";
                note.body += piece;
            }
        }
        for (const auto& run : note.runs) note.rows.insert(note.rows.end(), run.ids.begin(), run.ids.end());
        return note;
    };

    if (together) {
        // With nothing chosen there is no note at all, rather than an empty one.
        if (!runs.empty()) {
            NewNote note;
            for (const auto& r : runs) note.runs.push_back(render_run(r));
            out.notes.push_back(finish(std::move(note)));
        }
    } else {
        for (const auto& r : runs) {
            NewNote note;
            note.runs.push_back(render_run(r));
            out.notes.push_back(finish(std::move(note)));
        }
    }
    return out;
}

}  // namespace zelmapp::history
