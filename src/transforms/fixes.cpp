// The fix record's stored form: what History keeps of the pipeline's work.
#include "base/utf16.h"
#include "base/utf8.h"
#include "transforms/transforms.h"

namespace zelmapp::transforms {
namespace {

bool on_boundaries(std::string_view text, std::size_t start, std::size_t end) {
    return utf8::is_boundary(text, start) && utf8::is_boundary(text, end);
}

// Turns byte ranges into UTF-16 ranges and drops marks that do not fit `text`; `covers` gives the
// words a mark must stand on. In "é ok" the mark 3 to 5 over "ok" becomes 2 to 4, as é takes two
// bytes but one unit.
template <class Mark, class Covers>
std::vector<CorrectionMark> keep_marks(std::string_view text, const std::vector<Mark>& marks, std::size_t entries,
                                       Covers covers) {
    std::vector<CorrectionMark> kept;
    utf16::OffsetCursor cursor(text);
    std::size_t last_end = 0;
    for (const auto& m : marks) {
        // The pair check must come before `covers` is called, which may index a list with it.
        // Marks are expected in ascending order: after 0 to 4 is kept, 3 to 6 is dropped as an
        // overlap, while 4 to 6 passes this line. Empty ranges go too.
        if (m.pair >= entries || m.start < last_end || m.start >= m.end || m.end > text.size()) continue;
        if (!on_boundaries(text, m.start, m.end)) continue;
        if (text.substr(m.start, m.end - m.start) != covers(m)) continue;
        // Only a kept mark moves this on, so a rejected one does not shut out those after it.
        last_end = m.end;
        std::size_t start = cursor.units_at(m.start);
        std::size_t end = cursor.units_at(m.end);
        kept.push_back(CorrectionMark{start, end, m.pair});
    }
    return kept;
}

template <class T>
T read_field(const nlohmann::json& obj, const char* key, T fallback) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    return it->template get<T>();
}

// A missing key means no marks. `get_ref` throws on anything but an array, where a plain loop
// would also walk an object.
std::vector<CorrectionMark> read_marks(const nlohmann::json& obj, const char* key) {
    std::vector<CorrectionMark> marks;
    auto it = obj.find(key);
    if (it == obj.end()) return marks;
    for (const auto& m : it->get_ref<const nlohmann::json::array_t&>())
        marks.push_back(CorrectionMark{m.at("start").get<std::size_t>(), m.at("end").get<std::size_t>(),
                                       m.at("pair").get<std::size_t>()});
    return marks;
}

nlohmann::ordered_json marks_json(const std::vector<CorrectionMark>& marks) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& m : marks) arr.push_back({{"start", m.start}, {"end", m.end}, {"pair", m.pair}});
    return arr;
}

}  // namespace

// Gives no record when there is nothing to keep. `text` must be the text the marks were measured
// on, since a mark whose words differ is dropped.
std::optional<FixSummary> build_fix_summary(std::string_view text, const TransformResult& result) {
    FixSummary s;
    s.corrections = result.corrections;
    s.snippets_fired = result.snippets_fired;
    for (const auto& f : result.snippets_fired) s.snippets += f.count;
    s.tidied = result.counts.tidied();
    // The corrections must be copied into `s` first: both the pair limit and the compared words
    // come from there.
    s.marks = keep_marks(text, result.marks, s.corrections.size(),
                         [&](const CorrectionMark& m) -> std::string_view { return s.corrections[m.pair].to; });
    s.snippet_marks = keep_marks(text, result.snippet_marks, s.snippets_fired.size(),
                                 [](const SnippetMark& m) -> std::string_view { return m.covered; });
    if (s.corrections.empty() && s.snippets == 0 && s.snippets_fired.empty() && s.tidied == 0 && s.marks.empty() &&
        s.snippet_marks.empty())
        return std::nullopt;
    return s;
}

// Empty lists and zero totals are left out, and the reader fills in the same defaults, so an empty
// summary is written as {} and reads back as empty.
nlohmann::ordered_json fix_summary_to_json(const FixSummary& s) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (!s.corrections.empty()) {
        auto arr = nlohmann::ordered_json::array();
        for (const auto& c : s.corrections) arr.push_back({{"from", c.from}, {"to", c.to}, {"count", c.count}});
        out["corrections"] = std::move(arr);
    }
    if (s.snippets != 0) out["snippets"] = s.snippets;
    if (!s.snippets_fired.empty()) {
        auto arr = nlohmann::ordered_json::array();
        for (const auto& f : s.snippets_fired) arr.push_back({{"trigger", f.trigger}, {"count", f.count}});
        out["snippets_fired"] = std::move(arr);
    }
    if (s.tidied != 0) out["tidied"] = s.tidied;
    if (!s.marks.empty()) out["marks"] = marks_json(s.marks);
    if (!s.snippet_marks.empty()) out["snippet_marks"] = marks_json(s.snippet_marks);
    return out;
}

// A missing top-level key reads as empty or zero, but a wrong type, or an entry that lacks one of
// its keys, throws inside the try and fails the whole record.
Result<FixSummary> fix_summary_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return fail("invalid", "the fix record is not an object");
    try {
        FixSummary s;
        if (auto it = value.find("corrections"); it != value.end())
            for (const auto& c : it->get_ref<const nlohmann::json::array_t&>())
                s.corrections.push_back(Substitution{c.at("from").get<std::string>(), c.at("to").get<std::string>(),
                                                     c.at("count").get<uint32_t>()});
        // The total is read as stored, not summed again from `snippets_fired`, so a record without
        // that list keeps its count.
        s.snippets = read_field<uint64_t>(value, "snippets", 0);
        if (auto it = value.find("snippets_fired"); it != value.end())
            for (const auto& f : it->get_ref<const nlohmann::json::array_t&>())
                s.snippets_fired.push_back(
                    SnippetFired{f.at("trigger").get<std::string>(), f.at("count").get<uint32_t>()});
        s.tidied = read_field<uint64_t>(value, "tidied", 0);
        s.marks = read_marks(value, "marks");
        s.snippet_marks = read_marks(value, "snippet_marks");
        return s;
    } catch (const nlohmann::json::exception& e) {
        return fail("invalid", std::string("the fix record cannot be read: ") + e.what());
    }
}

}  // namespace zelmapp::transforms
