/*
 * Reads, writes and empties the Windows clipboard. Each job opens it with open_with_retry, works
 * on it and calls close on each way out, because other programs cannot open the clipboard in the
 * meantime. write_text and read_contents hand their work to clipboard_lane first and do it on the
 * calling thread when that yields no answer. The last two functions look up and retire the read
 * records of pastes, which are shared under two mutexes.
 */
#include "delivery/clipboard.h"

#include <algorithm>

#include "base/utf16.h"
#include "delivery/clipboard_state.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::clipboard {
namespace {

platform::Clipboard& cb(App& app) { return app.platform.clipboard; }

std::string system_text(const Error& e) { return e.message.empty() ? e.code : e.message; }

constexpr std::string_view BUSY_SENTENCE =
    "Another app has stopped responding and is holding the clipboard. Try again once it responds.";

}  // namespace

// Another program may hold the clipboard for a moment, hence the repeated tries. The pauses block
// the calling thread, and none follows the last try. After a success the caller has to call close.
Result<OpenClipboardGuard> open_with_retry(App& app, platform::WindowId owner) {
    std::string last;
    for (int attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
        auto opened = cb(app).open_with_owner(owner);
        if (opened) return OpenClipboardGuard{false, owner};
        last = system_text(opened.error());
        if (attempt < OPEN_ATTEMPTS) app.platform.clock.sleep_for(OPEN_PAUSE);
    }
    return fail(std::string(OPEN_FAILED), fmt::format("OpenClipboard failed after {} attempts: {}", OPEN_ATTEMPTS, last));
}

void close(App& app, OpenClipboardGuard&) { cb(app).close(); }

Status empty(App& app) {
    auto emptied = cb(app).empty();
    if (!emptied) return fail(std::string(EMPTY_FAILED), fmt::format("EmptyClipboard failed: {}", system_text(emptied.error())));
    return {};
}

Status set_data(App& app, uint32_t format, std::vector<uint8_t> bytes) {
    auto set = cb(app).set_data(format, std::move(bytes));
    if (!set) {
        return fail(std::string(SET_FAILED),
                    fmt::format("SetClipboardData(format {}) failed: {}", format, system_text(set.error())));
    }
    return {};
}

// One name that cannot be registered fails the whole call, so a caller never gets a partial set of
// ids.
Result<std::vector<uint32_t>> register_format(App& app) {
    std::vector<uint32_t> ids;
    for (auto name : PRIVACY_FORMATS) {
        auto id = cb(app).register_format(name);
        if (!id) return fail(std::string(REGISTER_FAILED), fmt::format("RegisterClipboardFormatW(\"{}\") failed", name));
        ids.push_back(*id);
    }
    return ids;
}

std::optional<uint32_t> sequence(App& app) {
    uint32_t n = cb(app).sequence_number();
    // Windows answers 0 when it cannot give the number, so 0 must not be kept as a value to
    // compare with.
    if (n == 0) return std::nullopt;
    return n;
}

// Ends a write that failed after the old contents were gone. The number is read after closing, so
// it takes in this write's own changes.
WriteResult sequence_number(App& app, OpenClipboardGuard& guard, std::string failure) {
    close(app, guard);
    return WriteResult{WriteResult::Kind::FailedAfterEmpty, std::move(failure), false, sequence(app)};
}

namespace {

// The steps the text write and the emptying write share: open, probe,
// sequence check, empty, probe. Answers the open guard to continue with.
std::expected<OpenClipboardGuard, WriteResult> open_and_empty(App& app, bool check_sequence,
                                                              uint32_t expected_sequence,
                                                              const std::function<bool()>& abandoned) {
    auto guard = open_with_retry(app);
    if (!guard) return std::unexpected(WriteResult{WriteResult::Kind::Failed, guard.error().message});
    // Opening may have taken several pauses, so the caller may have given up by now. An empty
    // function is tested for first because calling one throws. The last field is false here, where
    // nothing has been emptied, and true after the emptying below.
    if (abandoned && abandoned()) {
        close(app, *guard);
        return std::unexpected(WriteResult{WriteResult::Kind::Abandoned, {}, false});
    }
    if (check_sequence) {
        uint32_t now = cb(app).sequence_number();
        // Checked with the clipboard open, so no other program can change it between this test and
        // the emptying. With 41 expected and 42 found, the newer contents are left alone; 0 means
        // no number is available and skips the check.
        if (now != 0 && now != expected_sequence) {
            close(app, *guard);
            return std::unexpected(WriteResult{WriteResult::Kind::Changed});
        }
    }
    if (auto emptied = empty(app); !emptied) {
        close(app, *guard);
        return std::unexpected(WriteResult{WriteResult::Kind::Failed, emptied.error().message});
    }
    if (abandoned && abandoned()) {
        close(app, *guard);
        return std::unexpected(WriteResult{WriteResult::Kind::Abandoned, {}, true});
    }
    return *guard;
}

}  // namespace

WriteResult run_lane_job(App& app, const std::string& text, bool check_sequence, uint32_t expected_sequence,
                         const std::function<bool()>& abandoned) {
    // Done before the clipboard is opened, so a failure here leaves the old contents in place.
    auto formats = register_format(app);
    if (!formats) return WriteResult{WriteResult::Kind::Failed, formats.error().message};
    auto guard = open_and_empty(app, check_sequence, expected_sequence, abandoned);
    if (!guard) return guard.error();
    // The privacy formats go on before the text, so if one cannot be set the text is never placed.
    // The second emptying is there to remove formats already set.
    for (uint32_t format : *formats) {
        if (auto set = set_data(app, format, {0, 0, 0, 0}); !set) {
            (void)empty(app);
            return sequence_number(app, *guard, set.error().message);
        }
    }
    std::u16string units = utf16::from_utf8(text);
    // CF_UNICODETEXT data ends with a zero unit: "Hi" becomes three UTF-16 units, six bytes.
    units.push_back(0);
    if (auto set = set_data(app, platform::CF_UNICODETEXT, utf16::to_le_bytes(units)); !set) {
        (void)empty(app);
        return sequence_number(app, *guard, set.error().message);
    }
    close(app, *guard);
    return WriteResult{};
}

WriteResult run_empty_job(App& app, bool check_sequence, uint32_t expected_sequence,
                          const std::function<bool()>& abandoned) {
    auto guard = open_and_empty(app, check_sequence, expected_sequence, abandoned);
    if (!guard) return guard.error();
    close(app, *guard);
    return WriteResult{};
}

SaveCompleteness holds_unsaveable_content(App& app, bool has_text) {
    auto listed = cb(app).formats();
    if (!listed) return SaveCompleteness::Unknown;
    std::vector<uint32_t> images;
    bool image_name_failed = false;
    for (auto name : IMAGE_FORMAT_NAMES) {
        auto id = cb(app).register_format(name);
        if (id) images.push_back(*id);
        else image_name_failed = true;
    }
    // With one name missing the list of image ids is incomplete, so it is dropped and the range
    // test below decides instead.
    if (image_name_failed) images.clear();
    if (listed->empty()) return SaveCompleteness::Complete;
    for (uint32_t f : *listed) {
        if (std::ranges::find(STANDARD_NON_TEXT_FORMATS, f) != STANDARD_NON_TEXT_FORMATS.end()) return SaveCompleteness::Lossy;
        if (std::ranges::find(images, f) != images.end()) return SaveCompleteness::Lossy;
    }
    if (image_name_failed && has_text) {
        for (uint32_t f : *listed) {
            // Windows gives ids from 0xC000 to 0xFFFF to formats registered by name. Text beside a
            // format 0xC0A1 may therefore come with an image, and the answer is Unknown.
            if (f >= 0xC000 && f <= 0xFFFF) return SaveCompleteness::Unknown;
        }
        return SaveCompleteness::Complete;
    }
    // Formats are present but no text was read, so a saved text could not bring the contents back.
    return has_text ? SaveCompleteness::Complete : SaveCompleteness::Lossy;
}

SavedClipboard save_here(App& app, const std::function<bool()>& abandoned) {
    auto guard = open_with_retry(app);
    if (!guard) return SavedClipboard{std::nullopt, SaveCompleteness::Unknown};
    std::optional<std::string> text;
    // A failed read and a clipboard without text are treated alike: text stays unset.
    if (auto units = cb(app).unicode_text(); units && *units) text = utf16::to_utf8(**units);
    if (abandoned && abandoned()) {
        close(app, *guard);
        return SavedClipboard{std::nullopt, SaveCompleteness::Unknown};
    }
    // Tested before closing, so the text and the completeness describe the same contents.
    SaveCompleteness completeness = holds_unsaveable_content(app, text.has_value());
    close(app, *guard);
    return SavedClipboard{std::move(text), completeness};
}

std::expected<SavedClipboard, ClipboardError> read_contents(App& app, platform::Duration timeout) {
    auto outcome = clipboard_lane::submit(app, clipboard_lane::Job{clipboard_lane::Job::Kind::Read}, timeout);
    if (auto asked = clipboard_lane::answered(outcome, clipboard_lane::Job::Kind::Read)) {
        if (!*asked) return std::unexpected(asked->error());
        return outcome.answer->saved;
    }
    // On the caller's thread: the text first, then the completeness test.
    std::optional<std::string> text;
    if (auto guard = open_with_retry(app)) {
        if (auto units = cb(app).unicode_text(); units && *units) text = utf16::to_utf8(**units);
        close(app, *guard);
    }
    auto guard = open_with_retry(app);
    // Text from the first opening is kept even when this second one fails; only the completeness
    // becomes Unknown.
    if (!guard) return SavedClipboard{std::move(text), SaveCompleteness::Unknown};
    SaveCompleteness completeness = holds_unsaveable_content(app, text.has_value());
    close(app, *guard);
    return SavedClipboard{std::move(text), completeness};
}

ClipboardError from_write_result(const WriteResult& result) {
    using WK = WriteResult::Kind;
    switch (result.kind) {
        case WK::Changed: return ClipboardError{ClipboardError::Kind::Changed};
        case WK::FailedAfterEmpty:
            return ClipboardError{ClipboardError::Kind::FailedAfterEmpty, result.message, result.sequence};
        case WK::Abandoned: return ClipboardError{ClipboardError::Kind::Failed, "the clipboard write was abandoned"};
        case WK::Failed:
        case WK::Ok: break;
    }
    // Ok ends up here too, so callers have to test for it before converting.
    return ClipboardError{ClipboardError::Kind::Failed, result.message};
}

std::expected<void, ClipboardError> write_text(App& app, const std::string& text, bool paste_write) {
    clipboard_lane::Job job{clipboard_lane::Job::Kind::Write};
    job.text = text;
    job.paste_write = paste_write;
    auto outcome = clipboard_lane::submit(app, std::move(job), std::chrono::seconds(3));
    if (auto asked = clipboard_lane::answered(outcome, clipboard_lane::Job::Kind::Write)) {
        if (!*asked) return *asked;
        return outcome.answer->write;
    }
    // Runs without a sequence check or an abandon probe, so it replaces whatever the clipboard
    // holds. A failure is passed on as kind Failed with a sentence for the user, without the
    // sequence number.
    WriteResult result = run_lane_job(app, text, false, 0, {});
    if (result.kind == WriteResult::Kind::Ok) return {};
    return std::unexpected(ClipboardError{ClipboardError::Kind::Failed, busy_message(from_write_result(result))});
}

std::string busy_message(const ClipboardError& error) {
    switch (error.kind) {
        case ClipboardError::Kind::Busy:
        case ClipboardError::Kind::NoAnswer: return std::string(BUSY_SENTENCE);
        case ClipboardError::Kind::Changed: return "the clipboard changed before the write, so it was left alone";
        case ClipboardError::Kind::Failed:
        case ClipboardError::Kind::FailedAfterEmpty: break;
    }
    return error.message;
}

InFlight paste_in_flight(App& app, uint64_t paste_id) {
    auto& m = app.get<ClipboardMachinery>();
    std::lock_guard watched(m.watched_mu);
    // watched_mu stays locked while retired_mu is taken, so a paste being retired is not missed
    // between the two lookups. Code that needs both must lock them in this order to avoid a
    // deadlock. A watched paste fills both fields, a retired one only the second, an unknown id
    // neither.
    if (m.watched && m.watched->paste_id == paste_id) return InFlight{m.watched->read, m.watched->read};
    std::lock_guard retired(m.retired_mu);
    for (const auto& [id, read] : m.retired) {
        if (id == paste_id) return InFlight{std::nullopt, read};
    }
    return {};
}

// Touches m.watched without locking, so the caller has to hold watched_mu; it must not hold
// retired_mu, which is locked here.
void retire_watched_paste(ClipboardMachinery& m) {
    if (!m.watched) return;
    uint64_t id = m.watched->paste_id;
    ReadRecord read = m.watched->read;
    m.watched.reset();
    std::lock_guard retired(m.retired_mu);
    // The first record kept for an id stands. At RETIRED_READS entries the oldest makes room,
    // after which paste_in_flight no longer knows that paste.
    if (std::ranges::any_of(m.retired, [&](const auto& e) { return e.first == id; })) return;
    if (m.retired.size() >= RETIRED_READS) m.retired.pop_front();
    m.retired.emplace_back(id, read);
}

}  // namespace zelmapp::clipboard
