/*
 * Turns a Content record into the list a page shows, the prompt text to send, or the record to
 * store next. Loading and saving rest on validate_custom: classify_loaded runs it over a growing
 * list to decide what is kept, and the candidate merge_for_save builds is in the form it checks.
 * Reading rests on builtin_prompts, which library_view reorders and find_prompt searches on behalf
 * of render_prompt. These functions take Content as a parameter and share no state. PromptStore is
 * touched in copy_content and replace_content alone, and each takes the store's mutex itself for
 * the length of that one call.
 */
#include "transforms/prompts.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/utf8.h"
#include "transforms/unicode.h"

namespace zelmapp::prompts {
namespace {

namespace uni = transforms::uni;

// The views point at string literals, which live as long as the program, so the table can be
// constexpr and owns nothing.
struct BuiltIn {
    std::string_view id;
    std::string_view name;
    std::string_view body;
};

// Like the other three bodies, this one holds the placeholder exactly once, so render_prompt puts
// the note there and does not add its own transcript frame.
constexpr std::string_view SUMMARIZE_BODY =
    "Below is a raw voice transcript. It was dictated, so it may ramble, repeat\n"
    "itself, or contain false starts and corrections.\n"
    "\n"
    "Please give me:\n"
    "1. A short summary (3-5 sentences).\n"
    "2. The key points, as a bullet list.\n"
    "3. Any decisions, action items, or open questions \u2014 with who owns each one if\n"
    "   the transcript says.\n"
    "\n"
    "Use only what the transcript actually says; do not invent details. Keep my\n"
    "wording where the exact phrasing matters. If something is genuinely unclear,\n"
    "list it under \"Unclear\" rather than guessing.\n"
    "\n"
    "--- TRANSCRIPT ---\n"
    "{{note}}\n"
    "--- END TRANSCRIPT ---";

constexpr std::string_view ACTION_ITEMS_BODY =
    "Below is a raw voice transcript. It was dictated, so it may ramble or\n"
    "repeat itself.\n"
    "\n"
    "List every task, decision and follow-up in it as a checklist. For each task,\n"
    "say who owns it and any deadline, but only if the transcript says so. Put open\n"
    "questions in a separate list at the end.\n"
    "\n"
    "Use only what the transcript actually says; do not invent tasks, owners or\n"
    "dates.\n"
    "\n"
    "--- TRANSCRIPT ---\n"
    "{{note}}\n"
    "--- END TRANSCRIPT ---";

constexpr std::string_view CLEAN_UP_BODY =
    "Below is a raw voice transcript. It was dictated, so it may contain filler\n"
    "words, false starts, repetitions and corrections.\n"
    "\n"
    "Rewrite it as clear, well-organised prose in my own voice. Remove the filler\n"
    "and the false starts, keep every point I made, and break it into paragraphs.\n"
    "Do not add ideas, facts or opinions that are not in the transcript.\n"
    "\n"
    "--- TRANSCRIPT ---\n"
    "{{note}}\n"
    "--- END TRANSCRIPT ---";

constexpr std::string_view EMAIL_BODY =
    "Below is a raw voice transcript of what I want to say in an email. It was\n"
    "dictated, so it may ramble or repeat itself.\n"
    "\n"
    "Write it as a short, friendly, professional email. Suggest a subject line.\n"
    "Keep every request and fact I mention, and do not add commitments or details\n"
    "that are not in the transcript.\n"
    "\n"
    "--- TRANSCRIPT ---\n"
    "{{note}}\n"
    "--- END TRANSCRIPT ---";

// The order here is the order builtin_prompts lists. DEFAULT_ID must stay among these ids, because
// resolve_default_id falls back on it without looking it up. The names are reserved too: a new
// entry whose name a stored own prompt already bears makes classify_loaded set that prompt aside.
constexpr std::array<BuiltIn, 4> BUILT_INS = {{
    {"builtin:summarize", "Summarize", SUMMARIZE_BODY},
    {"builtin:action-items", "Action items", ACTION_ITEMS_BODY},
    {"builtin:clean-up", "Clean up my writing", CLEAN_UP_BODY},
    {"builtin:email", "Draft an email", EMAIL_BODY},
}};

bool names_one_of(const std::vector<Prompt>& list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const Prompt& p) { return p.id == id; });
}

// The length is counted in bytes, which equals characters here because the loop accepts ASCII
// alone. An own id can never equal a built-in one: the prefix is refused, and so is the colon in
// it.
bool id_ok(std::string_view id) {
    if (id.empty() || id.size() > MAX_ID_CHARS || id.starts_with("builtin:")) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return uni::is_ascii_alpha(static_cast<unsigned char>(c)) || uni::is_ascii_digit(static_cast<unsigned char>(c)) ||
               c == '-' || c == '_';
    });
}

std::expected<void, PromptError> broken(PromptErrorKind kind, std::optional<std::size_t> index = std::nullopt) {
    return std::unexpected(PromptError{kind, index});
}

}  // namespace

// Reports the first broken rule in list order, and for one prompt in the order id, name, body.
// Names are trimmed and lower-cased for the comparison only; the candidate keeps them as given.
std::expected<void, PromptError> validate_custom(const Content& candidate) {
    const auto& own = candidate.custom;
    // Checked first, so the pairwise scans below run over at most MAX_PROMPTS entries.
    if (own.size() > MAX_PROMPTS) return broken(PromptErrorKind::TooMany);
    std::vector<std::string> taken;
    taken.reserve(BUILT_INS.size() + own.size());
    // Seeding the list with the built-in names makes an own prompt called " summarize " fail as
    // NameTaken, just as a repeat of another own name does.
    for (const auto& b : BUILT_INS) taken.push_back(uni::to_lower(b.name));
    for (std::size_t i = 0; i < own.size(); ++i) {
        const Prompt& p = own[i];
        if (!id_ok(p.id)) return broken(PromptErrorKind::BadId, i);
        // Only earlier entries are compared, so the index reported for a duplicate is that of the
        // later prompt.
        for (std::size_t j = 0; j < i; ++j)
            if (own[j].id == p.id) return broken(PromptErrorKind::DuplicateId, i);
        std::string_view name = utf8::trim(p.name);
        if (name.empty()) return broken(PromptErrorKind::NameEmpty, i);
        if (name.find_first_of("\r\n") != std::string_view::npos) return broken(PromptErrorKind::NameLineBreak, i);
        if (utf8::count_chars(name) > MAX_NAME_CHARS) return broken(PromptErrorKind::NameTooLong, i);
        std::string lowered = uni::to_lower(name);
        if (std::find(taken.begin(), taken.end(), lowered) != taken.end()) return broken(PromptErrorKind::NameTaken, i);
        taken.push_back(std::move(lowered));
        if (utf8::trim(p.body).empty()) return broken(PromptErrorKind::BodyEmpty, i);
        // The limit applies to the body as stored, outer white space included, although the
        // emptiness test above trims it.
        if (utf8::count_chars(p.body) > MAX_BODY_CHARS) return broken(PromptErrorKind::BodyTooLong, i);
    }
    // A default naming a set-aside entry passes, since merge_for_save may carry such an id over.
    // No default at all passes too.
    if (const auto& wanted = candidate.default_id) {
        if (!is_builtin_id(*wanted) && !names_one_of(own, *wanted) && !names_one_of(candidate.set_aside, *wanted))
            return broken(PromptErrorKind::DefaultMissing);
    }
    return {};
}

// Of two prompts with the same id or name the earlier is kept and the later set aside; once
// MAX_PROMPTS are kept, a further one fails as TooMany and is set aside as well.
Content classify_loaded(const std::vector<Prompt>& custom, const std::vector<Prompt>& set_aside,
                        const std::optional<std::string>& default_id, const std::vector<std::string>& order) {
    // The default stays unset until the loop is over. Were it set now, a valid first prompt would
    // fail with DefaultMissing whenever the default names a prompt further down the list.
    Content candidate;
    std::vector<Prompt> aside = set_aside;
    for (const Prompt& prompt : custom) {
        candidate.custom.push_back(prompt);
        if (!validate_custom(candidate)) {
            // Moved out before the pop, which destroys the element.
            aside.push_back(std::move(candidate.custom.back()));
            candidate.custom.pop_back();
        }
    }
    candidate.set_aside = std::move(aside);
    candidate.order = order;
    candidate.default_id = default_id;
    return candidate;
}

// Searches the table instead of testing the prefix, so an id such as "builtin:other" counts as
// unknown.
bool is_builtin_id(std::string_view id) {
    return std::any_of(BUILT_INS.begin(), BUILT_INS.end(), [&](const BuiltIn& b) { return b.id == id; });
}

// Despite its name the result holds the own prompts as well. Set-aside prompts are not passed in,
// so nothing built on this list can show or find them.
std::vector<PromptEntry> builtin_prompts(const std::vector<Prompt>& custom) {
    std::vector<PromptEntry> out;
    out.reserve(BUILT_INS.size() + custom.size());
    for (const auto& b : BUILT_INS) out.push_back(PromptEntry{std::string(b.id), std::string(b.name), std::string(b.body), true});
    for (const auto& p : custom) out.push_back(PromptEntry{p.id, p.name, p.body, false});
    return out;
}

// A default that names a set-aside prompt resolves to DEFAULT_ID here while the stored id stays
// untouched; merge_for_save relies on that difference.
std::string resolve_default_id(const Content& content) {
    if (const auto& id = content.default_id; id && (is_builtin_id(*id) || names_one_of(content.custom, *id))) return *id;
    return DEFAULT_ID;
}

// With one own prompt x and the stored order x, builtin:email, x, gone, the result is x, email,
// summarize, action-items, clean-up: the second x finds its entry taken, and gone matches nothing.
std::vector<PromptEntry> library_view(const Content& content) {
    std::vector<PromptEntry> all = builtin_prompts(content.custom);
    // Marks the entries already moved out of the list. Their strings can no longer be relied on,
    // so the flag is tested before the id is compared.
    std::vector<bool> taken(all.size(), false);
    std::vector<PromptEntry> out;
    out.reserve(all.size());
    for (const auto& id : content.order) {
        for (std::size_t i = 0; i < all.size(); ++i)
            if (!taken[i] && all[i].id == id) {
                taken[i] = true;
                out.push_back(std::move(all[i]));
                break;
            }
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!taken[i]) out.push_back(std::move(all[i]));
    return out;
}

std::string error_sentence(PromptErrorKind kind) {
    using K = PromptErrorKind;
    // There is no default label, so a compiler can warn when a new kind lacks a sentence; the
    // return after the switch serves values outside the enum.
    switch (kind) {
        case K::TooMany: return "You can keep up to " + std::to_string(MAX_PROMPTS) + " prompts of your own.";
        case K::BadId:
        case K::DuplicateId: return "That prompt couldn't be saved. Please try again.";
        case K::NameEmpty: return "Give the prompt a name.";
        case K::NameTooLong: return "Keep the name to " + std::to_string(MAX_NAME_CHARS) + " characters or fewer.";
        case K::NameLineBreak: return "Keep the name on one line.";
        case K::NameTaken: return "Another prompt already has that name.";
        case K::BodyEmpty: return "Write the prompt before saving it.";
        case K::BodyTooLong: return "Keep the prompt to " + std::to_string(MAX_BODY_CHARS) + " characters or fewer.";
        case K::DefaultMissing: return "That prompt can't be the default \u2014 it no longer exists.";
        case K::NotFound: return "That prompt no longer exists.";
    }
    return "That prompt couldn't be saved. Please try again.";
}

// Asking for a set-aside prompt by its id gives NotFound, whereas asking with no id while the
// default is set aside gives the DEFAULT_ID prompt.
std::expected<PromptEntry, PromptError> find_prompt(const Content& content, const std::optional<std::string>& id) {
    const std::string wanted = id ? *id : resolve_default_id(content);
    for (auto& entry : builtin_prompts(content.custom))
        if (entry.id == wanted) return std::move(entry);
    return std::unexpected(PromptError{PromptErrorKind::NotFound, std::nullopt});
}

// Say the stored default a is set aside, so the pages were shown builtin:summarize. A save that
// sends builtin:summarize back keeps a; one that sends builtin:email replaces it, and one that
// sends none clears it. The result is not validated here.
Content merge_for_save(const Content& content, std::vector<Prompt> custom,
                       const std::optional<std::string>& requested_default) {
    const bool default_set_aside = content.default_id && names_one_of(content.set_aside, *content.default_id);
    Content candidate;
    candidate.custom = std::move(custom);
    candidate.set_aside = content.set_aside;
    candidate.order = content.order;
    if (requested_default && default_set_aside && *requested_default == resolve_default_id(content))
        candidate.default_id = content.default_id;
    else
        candidate.default_id = requested_default;
    return candidate;
}

// Listed prompts missing from the request are not added, as library_view appends them anyway. With
// s set aside, the stored order a, s, b and the request b, a give b, a, s: s follows its old
// neighbour a.
std::vector<std::string> place_order(const Content& content, const std::vector<std::string>& requested) {
    std::vector<std::string> order;
    auto placed = [&](std::string_view id) { return std::find(order.begin(), order.end(), id) != order.end(); };
    // A set-aside id in the request is skipped here unless an own prompt shares it; such ids come
    // in from the stored order below.
    for (const auto& id : requested)
        if ((is_builtin_id(id) || names_one_of(content.custom, id)) && !placed(id)) order.push_back(id);

    std::optional<std::size_t> marker;  // index in `order` of the last stored id met that is placed
    for (const auto& id : content.order) {
        if (names_one_of(content.set_aside, id) && !placed(id)) {
            // With no placed id before it in the stored order, a set-aside id goes to the front.
            const std::size_t at = marker ? *marker + 1 : 0;
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), id);
        }
        // Looked up again for each stored id, because an insertion shifts positions. An id just
        // inserted is found as well, so stored a, s1, s2 keeps s2 behind s1.
        auto it = std::find(order.begin(), order.end(), id);
        if (it != order.end()) marker = static_cast<std::size_t>(it - order.begin());
    }
    return order;
}

std::expected<RenderedPrompt, PromptError> render_prompt(const Content& content, const std::optional<std::string>& id,
                                                         std::string_view body, const std::optional<std::string>& title) {
    auto prompt = find_prompt(content, id);
    if (!prompt) return std::unexpected(prompt.error());
    if (utf8::trim(body).empty()) return RenderedPrompt{prompt->name, {}};

    std::string note;
    // A title "Plan" puts "Note title: Plan" and an empty line before the body; a blank title adds
    // nothing. The body itself goes in untrimmed.
    if (title && !utf8::trim(*title).empty()) {
        note = "Note title: ";
        note += utf8::trim(*title);
        note += "\n\n";
    }
    note += body;

    const std::string& text = prompt->body;
    std::string out;
    const std::string_view placeholder = PLACEHOLDER;
    // The search runs over the prompt's own text and never over the output, so a "{{note}}" that
    // was dictated is left as it is. A prompt with several placeholders gets the note at each one.
    if (text.find(placeholder) != std::string::npos) {
        std::size_t from = 0;
        for (std::size_t at; (at = text.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
            out.append(text, from, at - from);
            out += note;
        }
        out.append(text, from);
    } else {
        // validate_custom does not require a placeholder, so an own prompt may have none; the note
        // is then framed below it as in the built-in bodies. Trimming the end keeps the gap to one
        // empty line.
        out = utf8::trim_end(text);
        out += "\n\n--- TRANSCRIPT ---\n";
        out += note;
        out += "\n--- END TRANSCRIPT ---";
    }
    return RenderedPrompt{prompt->name, std::move(out)};
}

std::string_view history_prompt_sentence(HistoryPromptError error) {
    switch (error) {
        case HistoryPromptError::NoWords: return "There are no words in that to use. Nothing was sent.";
        case HistoryPromptError::RowsGone:
            return "Some of those dictations are no longer in History, so nothing was sent. Try again from the list.";
        case HistoryPromptError::UntypedOnly:
            return "Those words were not typed because no speech was heard, so they are not used with a prompt. "
                   "Nothing was sent.";
    }
    return "There are no words in that to use. Nothing was sent.";
}

Content copy_content(PromptStore& store) {
    std::lock_guard lock(store.mu);
    // The members are matched by position with Content's fields. custom and set_aside have the
    // same type, so swapping them would still compile. The copy is complete before the lock is
    // released.
    return Content{store.custom, store.order, store.set_aside, store.default_id};
}

// Taking the content by value means a caller's copy is made before the lock is taken. The four
// fields change under one lock, so copy_content never returns a mix of old and new.
void replace_content(PromptStore& store, Content content) {
    std::lock_guard lock(store.mu);
    store.custom = std::move(content.custom);
    store.order = std::move(content.order);
    store.set_aside = std::move(content.set_aside);
    store.default_id = std::move(content.default_id);
}

nlohmann::ordered_json library_view_json(const Content& content) {
    // Read on every press of a prompt chooser: each text is moved into the
    // view once, never copied again on the way.
    std::vector<PromptEntry> entries = library_view(content);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The JSON class offers no reserve of its own, so the underlying array is reached for it.
    list.get_ref<nlohmann::ordered_json::array_t&>().reserve(entries.size());
    for (auto& e : entries) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["id"] = std::move(e.id);
        item["name"] = std::move(e.name);
        item["body"] = std::move(e.body);
        item["builtin"] = e.builtin;
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json view;
    view["prompts"] = std::move(list);
    // The resolved id is sent, not the stored one, so the pages get an id that is in the list
    // above.
    view["default_id"] = resolve_default_id(content);
    view["placeholder"] = PLACEHOLDER;
    view["limits"] = {{"max_prompts", MAX_PROMPTS}, {"max_name_chars", MAX_NAME_CHARS}, {"max_body_chars", MAX_BODY_CHARS}};
    // Only the number of set-aside prompts goes out, not their text.
    view["set_aside"] = content.set_aside.size();
    return view;
}

}  // namespace zelmapp::prompts
