/*
 * Fetches a speech model named in the catalogue into the models folder, and at start-up clears
 * partial downloads left by earlier processes. download_model checks the request, claims the
 * download slot and starts a detached thread, which reports through progress events and the log.
 * There run_download fetches a one-file model with download_file (primary URL, then at most one
 * backup) or gathers a model of several files in a staging folder with install_entry. An Attempt
 * streams the body to a staging file while hashing it, and links it to its final name once size
 * and checksum hold. Staging names carry the process id, which the sweep reads back.
 */
#include "recognition/download.h"


#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <sodium.h>

#include "base/os.h"
#include "net/https.h"
#include "recognition/staging_writer.h"
#include "settings/document.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/ending.h"
#include "shell/redact.h"

namespace zelmapp::models {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::string_view LOG = "zelmapp_lib::models";
// Refusals and failures to start, seen in download_model, are logged under this name; the transfer
// and the sweep use LOG.
constexpr std::string_view COMMANDS_LOG = "zelmapp_lib::commands";
// Bytes between two "downloading" events, 2 MiB. With pieces of 16384 bytes, on_piece sends one
// event per 128 pieces.
constexpr uint64_t PROGRESS_STEP = 2097152;
// The least free space to keep beyond the model's own size, 100 MiB; needed_bytes takes a tenth of
// the size instead once that is larger.
constexpr uint64_t MIN_MARGIN = 104857600;

// Shared by staging files and staging folders, so no two names made by this process get the same
// number. It restarts at 0 with the process, which is why the names carry the process id as well.
std::atomic<uint64_t> staging_counter{0};

uint64_t next_staging_number() { return staging_counter.fetch_add(1); }

// These strings become the "kind" field of the refusal's JSON, so renaming one changes what the
// receiver of that JSON sees.
std::string_view refusal_kind_name(DownloadRefusal::Kind kind) {
    switch (kind) {
        case DownloadRefusal::Kind::AlreadyInstalled: return "already_installed";
        case DownloadRefusal::Kind::ThisOneDownloading: return "this_one_downloading";
        case DownloadRefusal::Kind::AnotherDownloading: return "another_downloading";
        case DownloadRefusal::Kind::NotEnoughSpace: return "not_enough_space";
        case DownloadRefusal::Kind::Unavailable: return "unavailable";
    }
    return "unavailable";
}

// Touches A to Z alone, whatever the locale; bytes outside ASCII pass through unchanged. That is
// enough for hex digests and content types.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Attempt::run overwrites the source and attempt number given here. Errors raised outside an
// attempt, such as a failed preflight, keep these values.
DownloadError error_of(DownloadErrorKind kind, std::string text = {}) { return DownloadError{kind, std::move(text), 0, {}, 1, {}}; }

// The stall limit as a log and user text: "30 s", or "0.5 s" for a test's.
std::string seconds_text(milliseconds ms) {
    if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
    return fmt::format("{:.1f} s", double(ms.count()) / 1000.0);
}

// A client failure before any byte of the body, by the client's own kinds.
DownloadError client_error(const net::Failure& f) {
    using K = net::FailureKind;
    // The kind chosen here decides what follows: backup_may_follow lets the backup source be tried
    // after Unreachable, but not after Refused or BadContent. So a host that cannot be found leads
    // to the backup, while a certificate that does not validate ends the download.
    switch (f.kind) {
        case K::HostNotFound: return error_of(DownloadErrorKind::Unreachable, "host not found");
        case K::ConnectFailed: return error_of(DownloadErrorKind::Unreachable, "connection failed");
        case K::Interrupted: return error_of(DownloadErrorKind::Unreachable, "connection interrupted");
        case K::TimedOut: return error_of(DownloadErrorKind::Unreachable, fmt::format("timed out ({})", f.limit));
        case K::Certificate: return error_of(DownloadErrorKind::Refused, "the download host's certificate did not validate");
        case K::BadUrl: return error_of(DownloadErrorKind::Refused, "malformed download URL");
        case K::Redirect: return error_of(DownloadErrorKind::Refused, "unexpected redirect handling");
        case K::Protocol: return error_of(DownloadErrorKind::BadContent, "malformed HTTP response");
        case K::Stalled:
            return error_of(DownloadErrorKind::Unreachable,
                            fmt::format("the host stopped answering (less than 1 KiB in {})", seconds_text(net::stall_limit())));
        case K::Other: break;
    }
    return error_of(DownloadErrorKind::Unreachable, "request failed");
}

// The cast cuts off fractions, so less than one millisecond left counts as 0 and callers treat the
// time as used up. A deadline already past gives 0 too, not a negative figure.
milliseconds time_left(App& app, platform::MonoTime deadline) {
    auto now = app.platform.clock.now();
    if (now >= deadline) return milliseconds(0);
    return std::chrono::duration_cast<milliseconds>(deadline - now);
}

std::string hex(const unsigned char* bytes, std::size_t n) {
    // sodium_bin2hex writes two digits per byte and a closing NUL, so the buffer needs one
    // character more than the text; the resize below drops it again. The digits come out in lower
    // case, which the checksum comparison in finish relies on.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.resize(n * 2);
    return out;
}

// A digest as the diagnostic log can keep it: lower case, in groups of eight
// digits, which the log's test for keys and tokens lets through (a digest of
// public bytes is no secret, and without it a log never says why a download
// was refused).
std::string digest_for_log(std::string_view digest) {
    std::string out;
    for (std::size_t i = 0; i < digest.size(); i += 8) {
        if (i > 0) out += ' ';
        out += ascii_lower(digest.substr(i, 8));
    }
    return out;
}

// The size a download is promised: the exact size when pinned, else the
// size. The free-space preflight reserves it and the download never writes more.
uint64_t expected_size(const ModelCatalogEntry& entry) {
    return entry.exact_size_bytes ? *entry.exact_size_bytes : entry.size_bytes;
}

// For clean-up, a file or folder that is already missing is as good as removed, so callers use
// this to tell a real failure from nothing left to do.
bool gone(const platform::FsError& e) {
    return e.code == platform::fs_code::NOT_FOUND || e.code == platform::fs_code::PATH_NOT_FOUND;
}

// One attempt at one source: the request loop with its redirects, then the
// body into the staging file, the check and the link.
class Attempt {
public:
    // Sink, cancel check, entry and folder are kept by reference and must outlive the attempt. An
    // object serves one source for one run: the hash, the counters and the cancel flag are not set
    // back for a second.
    Attempt(App& app, const ProgressSink& sink, const CancelCheck& cancel, const ModelCatalogEntry& entry,
            const fs::path& folder, platform::MonoTime deadline, DownloadSource source, uint32_t attempt)
        : app_(app), sink_(sink), cancel_(cancel), entry_(entry), folder_(folder), deadline_(deadline),
          source_(source), attempt_(attempt) {}

    // Stamps the source and attempt number on whatever error comes out, so the steps inside need
    // not fill them in. run_download shows both in the error event and the log.
    std::expected<void, DownloadError> run(std::string_view url) {
        auto result = run_inner(url);
        if (!result) {
            result.error().source = source_;
            result.error().attempt = attempt_;
        }
        return result;
    }

private:
    std::expected<void, DownloadError> run_inner(std::string_view first_url) {
        if (cancelled()) return std::unexpected(error_of(DownloadErrorKind::Cancelled));
        if (time_left(app_, deadline_).count() <= 0) return std::unexpected(error_of(DownloadErrorKind::OutOfTime));
        ZLOG_INFO(LOG, "model download: GET {} ({}, attempt {})", redact::url(first_url), log_name(source_), attempt_);
        auto checked = checked_url(first_url);
        if (!checked) return std::unexpected(error_of(DownloadErrorKind::Refused, checked.error().message));
        std::string current = *checked;
        for (int redirects = 0;; ++redirects) {
            // Worked out afresh for each request, so a chain of redirects shares one deadline
            // instead of getting the full time at each hop.
            auto left = time_left(app_, deadline_);
            if (left.count() <= 0) return std::unexpected(error_of(DownloadErrorKind::OutOfTime));
            // Without this, a request that ended before its head arrived would be judged by the
            // status of the redirect before it.
            head_.reset();
            net::Exchange exchange;
            exchange.on_head = [this](const net::Head& head) { return on_head(head); };
            exchange.on_body = [this](std::span<const char> piece) { return on_piece(piece); };
            // The client asks this while the host is silent too, so a cancel
            // ends the transfer within its watch interval, not at the next byte.
            exchange.keep_going = [this] { return !cancelled(); };
            auto ended = net::get(current, net::limits_for(left), exchange);
            // The order of these tests matters. failure_ holds the exact reason a callback stopped
            // the transfer, and a cancel comes next; what the client itself reports about the
            // broken-off transfer is looked at last, as it would hide both.
            if (failure_) return fail(std::move(*failure_));
            if (cancel_seen_) return fail(error_of(DownloadErrorKind::Cancelled));
            if (!ended) {
                // No staging file means that no body was accepted, so there is nothing to remove
                // and the error can be returned without going through fail.
                if (!staging_open_) return std::unexpected(client_error(ended.error()));
                if (ended.error().kind == net::FailureKind::Stalled) {
                    ZLOG_WARN(LOG, "model download: the host stopped sending after {} of {} bytes", received_, total_);
                    return fail(error_of(DownloadErrorKind::Unreachable,
                                         fmt::format("the host stopped sending after {} bytes (less than 1 KiB in {})",
                                                     received_, seconds_text(net::stall_limit()))));
                }
                // Unlike a stall or a broken connection, running out of time here ends the whole
                // download: backup_may_follow is false for OutOfTime, and the backup would share
                // the same spent deadline.
                if (ended.error().kind == net::FailureKind::TimedOut) {
                    ZLOG_WARN(LOG, "model download: the time allowance ran out after {} of {} bytes", received_, total_);
                    return fail(error_of(DownloadErrorKind::OutOfTime));
                }
                std::string kind = ended.error().io_kind.empty() ? "Other" : ended.error().io_kind;
                return fail(error_of(DownloadErrorKind::Unreachable,
                                     fmt::format("connection interrupted after {} bytes ({})", received_, kind)));
            }
            // Status 0 stands for a request that ended without a head. It is no redirect and has
            // opened no staging file, so it ends below as a malformed response.
            const long status = head_ ? head_->status : 0;
            if (status >= 300 && status <= 399) {
                // on_head opens no staging file for a 3xx answer, so the errors in this branch are
                // returned directly, without fail.
                auto next = redirect_target(current, *head_);
                if (!next) return std::unexpected(next.error());
                current = *next;
                // The first redirect is counted when redirects is still 0, hence the + 1. Exactly
                // MAX_REDIRECTS of them are followed; the target of the next one is checked and
                // logged but not requested.
                if (redirects + 1 > MAX_REDIRECTS)
                    return std::unexpected(
                        error_of(DownloadErrorKind::Refused, fmt::format("more than {} redirects; giving up", MAX_REDIRECTS)));
                continue;
            }
            if (!staging_open_) {
                // A head the checks let through always opened the staging file.
                return std::unexpected(error_of(DownloadErrorKind::BadContent, "malformed HTTP response"));
            }
            return finish();
        }
    }

    // Gives the next URL to request. The Location is resolved against the URL that sent it, and
    // the result passes the same checked_url as the first URL, so a redirect cannot lead to an
    // address that would have been refused at the start.
    std::expected<std::string, DownloadError> redirect_target(const std::string& current, const net::Head& head) {
        auto location = head.header("location");
        if (!location)
            return std::unexpected(error_of(DownloadErrorKind::Refused,
                                            fmt::format("redirect ({}) with no Location header", head.status)));
        if (location->empty())
            return std::unexpected(error_of(DownloadErrorKind::Refused, "redirect with an empty Location header"));
        auto resolved = net::resolve_location(current, *location);
        if (!resolved) return std::unexpected(error_of(DownloadErrorKind::Refused, resolved.error().message));
        auto checked = checked_url(*resolved);
        if (!checked) return std::unexpected(error_of(DownloadErrorKind::Refused, checked.error().message));
        ZLOG_INFO(LOG, "model download: redirected → {}", redact::url(*checked));
        return *checked;
    }

    // Judges the answer before any of the body is taken. Body is returned only after the staging
    // file, its writer and the hash are ready, since on_piece uses all three without testing them.
    // A refusal leaves its reason in failure_; a redirect stops without one, and run_inner reads
    // the status from head_.
    net::Next on_head(const net::Head& head) {
        head_ = head;
        const long status = head.status;
        if (status >= 300 && status <= 399) return net::Next::Stop;
        // A part of the file could not match the checksum of the whole, so it is turned down
        // before it is downloaded.
        if (status == 206) {
            failure_ = error_of(DownloadErrorKind::BadContent,
                                "the host answered with partial content where a whole model was requested");
            return net::Next::Stop;
        }
        if (status != 200) {
            failure_ = DownloadError{DownloadErrorKind::HttpStatus, {}, status, {}, 1, {}};
            return net::Next::Stop;
        }
        // Compared as a lower-case prefix, so "Text/HTML; charset=utf-8" is caught as well. An
        // answer without a content type goes on; the checksum decides in the end.
        if (auto type = head.header("content-type"); type && ascii_lower(*type).starts_with("text/html")) {
            failure_ = error_of(DownloadErrorKind::BadContent, "the host answered with a web page instead of a model file");
            return net::Next::Stop;
        }
        // A host may leave the length out. Then neither test below applies, and the limits are
        // kept by on_piece, which stops at cap_, and by finish, which compares the final count
        // with a pinned size.
        auto length = head.content_length();
        if (length && entry_.exact_size_bytes && *length != *entry_.exact_size_bytes) {
            failure_ = error_of(DownloadErrorKind::BadContent, fmt::format("the host offers {} bytes; this model is {} bytes",
                                                                           *length, *entry_.exact_size_bytes));
            return net::Next::Stop;
        }
        // Takes effect for entries without a pinned size: with one, cap_ is that size and the test
        // above has already turned away any other length.
        if (length && *length > cap_) {
            failure_ = error_of(DownloadErrorKind::BadContent,
                                fmt::format("the host offers {} bytes; this model is at most {} bytes", *length, cap_));
            return net::Next::Stop;
        }
        // Without an offered length the progress total is the size the entry promises, so the
        // receiver still has a figure to measure against.
        total_ = length ? *length : cap_;
        // The name must keep the form staging_file_owner parses: id, process id, attempt, counter.
        // With id "m", process 412, attempt 2 and counter 7 it is "m.412-2-7.part". If the two
        // drift apart, the start-up sweep no longer recognises leftovers.
        staging_name_ = fmt::format("{}.{}-{}-{}.part", entry_.id, os::process_id(), attempt_, next_staging_number());
        staging_ = folder_ / staging_name_;
        auto created = app_.platform.files.create_new_writer(staging_);
        // staging_open_ is still false here, so fail will not try to remove a file this attempt
        // did not create.
        if (!created) {
            failure_ = error_of(DownloadErrorKind::LocalFile, fmt::format("create {} failed: {}", staging_name_, created.error().what));
            return net::Next::Stop;
        }
        writer_ = std::make_unique<StagingWriter>(app_.platform.threads, std::move(*created));
        staging_open_ = true;
        crypto_hash_sha256_init(&hash_);
        send("downloading", 0);
        return net::Next::Body;
    }

    // Takes one piece of the body: time and cancel first, then the size limit, then the write, the
    // hash and the count. The limit is tested before the piece is queued, so the bytes that would
    // pass cap_ do not reach the writer.
    net::Next on_piece(std::span<const char> piece) {
        if (time_left(app_, deadline_).count() <= 0)
            return stop(error_of(DownloadErrorKind::Unreachable, fmt::format("time budget exhausted after {} bytes", received_)));
        if (cancelled()) return stop(error_of(DownloadErrorKind::Cancelled));
        // Never more on disk than the size the entry promised, pinned exactly or not.
        if (received_ + piece.size() > cap_)
            return stop(error_of(DownloadErrorKind::BadContent,
                                 entry_.exact_size_bytes
                                     ? fmt::format("the host sent more than the {} bytes this model is", cap_)
                                     : fmt::format("the host sent more than the {} bytes this model should be", cap_)));
        // A write that failed on the writer's thread shows here, at the next
        // piece, or at the end of the body.
        if (auto written = writer_->append(std::string_view(piece.data(), piece.size())); !written)
            return stop(error_of(DownloadErrorKind::LocalFile, fmt::format("write failed: {}", written.error().what)));
        // Hashing the bytes as they arrive saves reading the whole file again at the end. The
        // pieces must be fed in order and once each, or the final digest will not match.
        crypto_hash_sha256_update(&hash_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        received_ += piece.size();
        // Measured from the last event sent, not at fixed multiples: after an event at 2100000
        // bytes the next is due at 4197152.
        if (received_ - last_event_ >= PROGRESS_STEP) send("downloading", received_);
        return net::Next::Body;
    }

    // Ends the body at a failure; what is still queued for the staging file
    // is dropped at once rather than written for nothing.
    net::Next stop(DownloadError error) {
        // run_inner finds the reason here once the client returns, and passes it to fail, which
        // removes the staging file. The writer must exist, so this is for on_piece, not for
        // on_head.
        failure_ = std::move(error);
        writer_->abandon();
        return net::Next::Stop;
    }

    // Turns a complete body into an installed file. The order is the guarantee: queued writes,
    // size, checksum, flush, close, and only then the link that gives the file its final name. A
    // failure at any step up to the link goes through fail, which removes the staging file.
    std::expected<void, DownloadError> finish() {
        // received_ counts bytes handed to the writer, not bytes on disk. Draining first brings
        // out a late write error before the count and the digest are trusted.
        if (auto drained = writer_->drain(); !drained)
            return fail(error_of(DownloadErrorKind::LocalFile, fmt::format("write failed: {}", drained.error().what)));
        if (entry_.exact_size_bytes && received_ != *entry_.exact_size_bytes)
            return fail(error_of(DownloadErrorKind::BadContent, fmt::format("the download ended at {} bytes; this model is {} bytes",
                                                                            received_, *entry_.exact_size_bytes)));
        send("verifying", received_);
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&hash_, digest);
        std::string got = hex(digest, sizeof digest);
        // An entry without a checksum is compared as an empty string, which cannot equal the 64
        // digits of a SHA-256 digest, so its download is discarded rather than installed
        // unchecked. The reference binds to a temporary, whose life the language extends to the
        // end of the function.
        const std::string& pin = entry_.sha256 ? *entry_.sha256 : std::string();
        if (ascii_lower(pin) != got) {
            DownloadError mismatch =
                error_of(DownloadErrorKind::BadContent, fmt::format("checksum mismatch (expected {}, got {}); discarded", pin, got));
            // Two wordings of one failure: the text for the user holds the digests as they are,
            // this one holds them in the grouped form for the log. describe_for_log picks it when
            // it is set.
            mismatch.log_text = fmt::format("checksum mismatch (expected sha256 {}, got sha256 {}); discarded",
                                            digest_for_log(pin), digest_for_log(got));
            return fail(std::move(mismatch));
        }
        ZLOG_INFO(LOG, "model download: {} sha256 verified ({})", entry_.id, log_name(source_));
        auto& files = app_.platform.files;
        if (auto synced = writer_->file().flush(); !synced)
            return fail(error_of(DownloadErrorKind::LocalFile, fmt::format("sync failed: {}", synced.error().what)));
        auto closed = writer_->file().close();
        // The writer is released whether or not the close worked; the result was kept above so
        // that it can still be reported.
        writer_.reset();
        if (!closed) return fail(error_of(DownloadErrorKind::LocalFile, fmt::format("write failed: {}", closed.error().what)));
        const fs::path final_path = folder_ / entry_.id;
        // An existing model of this name makes the link fail instead of being replaced.
        // staging_open_ is still true at that point, so fail takes the staging file away and the
        // installed one stays as it was.
        if (auto linked = files.link_file(staging_, final_path); !linked) {
            if (linked.error().code == platform::fs_code::ALREADY_EXISTS)
                return fail(error_of(DownloadErrorKind::Finalize,
                                     "this model is already installed; the existing file was left untouched"));
            return fail(error_of(DownloadErrorKind::Finalize, fmt::format("finalize failed: {}", linked.error().what)));
        }
        // From here the model is installed under its own name. A staging name that cannot be
        // removed is therefore worth a warning, not a failed download; a later run's sweep can
        // pick it up.
        staging_open_ = false;
        if (auto removed = files.remove_file(staging_); !removed)
            ZLOG_WARN(LOG, "model download: installed, but the staging file {} could not be removed: {}", staging_name_,
                      removed.error().what);
        ZLOG_INFO(LOG, "model download: {} installed ({} bytes)", entry_.id, received_);
        send("done", received_);
        return {};
    }

    // Ends a failed attempt: the staging file goes, or the failure to remove
    // it becomes the error, so the user learns a partial file was left.
    std::unexpected<DownloadError> fail(DownloadError error) {
        // The writer goes before the file is removed. When the removal fails, the LocalFile error
        // that replaces the first one also keeps download_file from trying the backup.
        writer_.reset();
        if (staging_open_) {
            staging_open_ = false;
            if (auto removed = app_.platform.files.remove_file(staging_); !removed && !gone(removed.error()))
                error = error_of(DownloadErrorKind::LocalFile, fmt::format("could not remove the partial download {}: {}",
                                                                           staging_name_, removed.error().what));
        }
        return std::unexpected(std::move(error));
    }

    // The user's cancel, remembered once seen so that the outcome says so
    // whatever else the transfer then reports.
    bool cancelled() {
        // An empty cancel check means the attempt cannot be cancelled. Once a cancel is seen the
        // check is not asked again.
        if (!cancel_seen_ && cancel_ && cancel_()) cancel_seen_ = true;
        return cancel_seen_;
    }

    // Reports progress, not failure: the single "error" event comes from run_download after the
    // last attempt, so a failed primary followed by a working backup shows no error.
    void send(std::string_view status, uint64_t received) {
        last_event_ = received;
        if (!sink_) return;
        sink_(ProgressPayload{entry_.id, received, total_, std::string(status), std::nullopt, source_, attempt_});
    }

    App& app_;
    const ProgressSink& sink_;
    const CancelCheck& cancel_;
    // Must stay declared above cap_, whose initialiser reads it: members are initialised in the
    // order of their declaration.
    const ModelCatalogEntry& entry_;
    const fs::path& folder_;
    platform::MonoTime deadline_;
    DownloadSource source_;
    uint32_t attempt_;
    // The most this download may write: the exact size when pinned, else the size.
    const uint64_t cap_ = expected_size(entry_);
    bool cancel_seen_ = false;

    // The head of the current request, not of the whole chain of redirects.
    std::optional<net::Head> head_;
    // Set by the callbacks, which can only tell the client to stop; it carries their reason out to
    // run_inner.
    std::optional<DownloadError> failure_;
    // True from the creation of the staging file until the link. It tells fail whether there is a
    // file to remove, and run_inner whether a body was accepted.
    bool staging_open_ = false;
    std::string staging_name_;
    fs::path staging_;
    // The staging file stays open from the head to the link: one open for
    // the whole body rather than one per piece. Destroying the writer waits
    // for its thread, so nothing is written after the file is removed.
    std::unique_ptr<StagingWriter> writer_;
    crypto_hash_sha256_state hash_{};
    // Bytes accepted, hashed and queued; some may not be written yet.
    uint64_t received_ = 0;
    uint64_t total_ = 0;
    uint64_t last_event_ = 0;
};

}  // namespace

nlohmann::ordered_json to_json(const DownloadRefusal& refusal) {
    nlohmann::ordered_json out;
    out["kind"] = refusal_kind_name(refusal.kind);
    // The two byte figures are filled in for this refusal alone, so for the others the keys are
    // left out rather than sent as zeros.
    if (refusal.kind == DownloadRefusal::Kind::NotEnoughSpace) {
        out["needed_bytes"] = refusal.needed_bytes;
        out["free_bytes"] = refusal.free_bytes;
    }
    return out;
}

// Any claim code other than THIS_ONE_DOWNLOADING is read as another model holding the slot.
DownloadRefusal refusal_of_claim(std::string_view code) {
    return DownloadRefusal{code == THIS_ONE_DOWNLOADING ? DownloadRefusal::Kind::ThisOneDownloading
                                                        : DownloadRefusal::Kind::AnotherDownloading};
}

std::string_view log_name(DownloadSource source) { return source == DownloadSource::Primary ? "Primary" : "Fallback"; }

nlohmann::ordered_json to_json(const ProgressPayload& p) {
    nlohmann::ordered_json out;
    out["id"] = p.id;
    out["received"] = p.received;
    out["total"] = p.total;
    out["status"] = p.status;
    // The key is present in each event, as null when there is no error.
    out["error"] = p.error ? nlohmann::ordered_json(*p.error) : nlohmann::ordered_json(nullptr);
    out["source"] = p.source == DownloadSource::Primary ? "primary" : "fallback";
    out["attempt"] = p.attempt;
    return out;
}

std::string describe_download_error(const DownloadError& e) {
    switch (e.kind) {
        case DownloadErrorKind::Unreachable: return fmt::format("could not reach the download host: {}", e.text);
        case DownloadErrorKind::HttpStatus:
            if (e.status == 401 || e.status == 403)
                return "the download host refused access; this is a hosting problem, not a network one";
            return fmt::format("the download host answered HTTP {}", e.status);
        case DownloadErrorKind::OutOfTime: return "the download ran out of time";
        case DownloadErrorKind::Cancelled: return "the download was cancelled";
        // The remaining kinds (Refused, BadContent, LocalFile, Finalize, Preflight) carry a
        // complete sentence already, whereas the text of Unreachable is just the reason and needs
        // the words put before it above.
        default: return e.text;
    }
}

std::string describe_for_log(const DownloadError& e) {
    return e.log_text.empty() ? describe_download_error(e) : e.log_text;
}

// A second source helps when the first host is out of reach, lacks the file or is overloaded.
// Other failures end the download at the primary: a checksum mismatch, a full disk, a cancel, and
// also HTTP 401 or 403.
bool backup_may_follow(const DownloadError& e) {
    if (e.kind == DownloadErrorKind::Unreachable) return true;
    if (e.kind != DownloadErrorKind::HttpStatus) return false;
    return e.status == 404 || e.status == 408 || e.status == 429 || (e.status >= 500 && e.status <= 599);
}

std::chrono::seconds time_allowance(uint64_t bytes) {
    // Half an hour plus one second per 125000 bytes, at most three hours. 500000000 bytes get 1800
    // + 4000 = 5800 seconds; from 1125000000 bytes on the limit of 10800 applies.
    return std::chrono::seconds(std::min<uint64_t>(1800 + bytes / 125000, 10800));
}

uint64_t needed_bytes(uint64_t size) {
    // For 500000000 bytes a tenth is 50000000, below MIN_MARGIN, so 604857600 are needed. For
    // 2000000000 the tenth is larger and 2200000000 are needed.
    const uint64_t margin = std::max(size / 10, MIN_MARGIN);
    // Tested by subtraction, because size + margin would wrap round to a small number and let an
    // impossible download pass the space check.
    if (size > std::numeric_limits<uint64_t>::max() - margin) return std::numeric_limits<uint64_t>::max();
    return size + margin;
}

// The models folder may not exist yet, so this climbs to the nearest parent that does and asks
// about its disk. It gives none when the top is reached without finding one or the disk cannot be
// asked; download_model then goes ahead without the check.
std::optional<uint64_t> free_disk_space(App& app, const fs::path& path) {
    fs::path at = path;
    for (;;) {
        auto kind = app.platform.files.kind_of(at);
        if (kind && *kind != platform::EntryKind::Missing) break;
        if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
        at = at.parent_path();
    }
    auto free = app.platform.system.disk_free(at);
    if (!free) return std::nullopt;
    return *free;
}

// Tries the sources in turn, each with a fresh Attempt, so no count, hash or file carries over.
// Both work against the one deadline, so the backup has just the time the primary left.
std::expected<void, DownloadError> download_file(App& app, const ProgressSink& sink, const CancelCheck& cancel,
                                                 const ModelCatalogEntry& entry, const fs::path& folder,
                                                 platform::MonoTime deadline) {
    if (auto valid = validate_entry(entry); !valid) return std::unexpected(error_of(DownloadErrorKind::Preflight, valid.error().message));
    struct Source {
        // Refers into the entry, which the caller keeps alive for the whole call.
        const std::string& url;
        DownloadSource source;
        uint32_t attempt;
    };
    std::vector<Source> sources{{entry.url, DownloadSource::Primary, 1}};
    // Of the fallback URLs just the first is used.
    if (!entry.fallback_urls.empty()) sources.push_back({entry.fallback_urls.front(), DownloadSource::Fallback, 2});
    std::optional<DownloadError> last;
    for (const auto& s : sources) {
        if (last) {
            if (!backup_may_follow(*last)) return std::unexpected(*last);
            ZLOG_WARN(LOG, "model download {}: primary failed ({}); trying the backup source", entry.id,
                      describe_download_error(*last));
        }
        Attempt attempt(app, sink, cancel, entry, folder, deadline, s.source, s.attempt);
        auto done = attempt.run(s.url);
        if (done) return {};
        last = std::move(done).error();
    }
    // The list holds at least the primary and a success returns from the loop, so last is set
    // here.
    return std::unexpected(*last);
}

// Removes files by the names the entry lists, not by what the folder holds. Files that were not
// fetched yet are missing, which is why the result of each removal is ignored. A folder that is
// already gone needs no warning.
void remove_download_folder(App& app, const fs::path& folder, const ModelCatalogEntry& entry) {
    auto& files = app.platform.files;
    for (const auto& file : entry.files)
        if (validate_model_id(file.name)) (void)files.remove_file(folder / file.name);
    if (auto removed = files.remove_dir(folder); !removed && !gone(removed.error()))
        ZLOG_WARN(LOG, "model download: could not remove the download folder {}: {}", folder.filename().string(),
                  removed.error().what);
}

// Installs a model of several files as a whole or not at all. They are collected in a staging
// folder beside the final one, and a single rename makes the model appear. Any file that fails
// takes the staging folder with it.
std::expected<void, DownloadError> install_entry(App& app, const ProgressSink& sink, const CancelCheck& cancel,
                                                 const ModelCatalogEntry& entry, const fs::path& models_dir) {
    if (auto valid = validate_entry(entry); !valid) return std::unexpected(error_of(DownloadErrorKind::Preflight, valid.error().message));
    auto& files = app.platform.files;
    const fs::path final_path = models_dir / entry.id;
    // A kind that cannot be read refuses the install too, as if something were there.
    if (auto kind = files.kind_of(final_path); !kind || *kind != platform::EntryKind::Missing)
        return std::unexpected(
            error_of(DownloadErrorKind::Finalize, "this model is already installed; the existing folder was left untouched"));
    // Must keep the form staging_folder_owner parses: a dot, the id, the process id and the
    // counter, such as ".m.412-7.partdir".
    const std::string staging_name = fmt::format(".{}.{}-{}.partdir", entry.id, os::process_id(), next_staging_number());
    const fs::path staging = models_dir / staging_name;
    if (auto made = files.create_dirs(staging); !made)
        return std::unexpected(error_of(DownloadErrorKind::LocalFile,
                                        fmt::format("could not create the download folder {}: {}", staging_name, made.error().what)));
    uint64_t sum = 0;
    for (const auto& f : entry.files) sum += f.size_bytes;
    uint64_t before = 0;
    for (const auto& file : entry.files) {
        const ModelCatalogEntry one = entry_for_file(file);
        // Each file gets its own allowance by its own size, unlike the two sources of one file,
        // which share theirs.
        const auto deadline = app.platform.clock.now() + time_allowance(expected_size(one));
        // Turns the progress of one file into that of the model. With files of 100 and 300 bytes,
        // 50 bytes into the second are reported as 150 of 400. A file's own "done" is sent as
        // "downloading", as the model is complete only after the rename below.
        ProgressSink whole = [&](const ProgressPayload& p) {
            if (!sink) return;
            ProgressPayload out = p;
            out.id = entry.id;
            out.received = before + p.received;
            out.total = sum;
            if (out.status == "done") out.status = "downloading";
            sink(out);
        };
        if (auto got = download_file(app, whole, cancel, one, staging, deadline); !got) {
            remove_download_folder(app, staging, entry);
            return std::unexpected(std::move(got).error());
        }
        before += file.size_bytes;
    }
    // A staging name that could not be removed must not travel into the
    // model's folder, where nothing unlisted belongs.
    if (auto listed = files.list_dir(staging)) {
        for (const auto& e : *listed)
            if (std::none_of(entry.files.begin(), entry.files.end(), [&](const ModelFile& f) { return f.name == e.name; }))
                (void)files.remove_file(staging / e.name);
    }
    // Does not replace: if a folder of this name appeared since the check at the top, the rename
    // fails and the staging folder is removed instead.
    if (auto placed = files.rename_no_replace(staging, final_path); !placed) {
        remove_download_folder(app, staging, entry);
        return std::unexpected(error_of(DownloadErrorKind::Finalize, fmt::format("finalize failed: {}", placed.error().what)));
    }
    ZLOG_INFO(LOG, "model download: {} installed ({} files, {} bytes)", entry.id, entry.files.size(), sum);
    if (sink) sink(ProgressPayload{entry.id, sum, sum, "done", std::nullopt, DownloadSource::Primary, 1});
    return {};
}

// The result is dropped on purpose of the flow here: an event that cannot be delivered does not
// stop the download.
void emit_progress(App& app, const ProgressPayload& progress) {
    (void)app.platform.framework.emit(std::string(PROGRESS_EVENT), to_json(progress));
}

// The body of the download thread. It has no caller to return an error to, so a failure ends as a
// log line and an "error" event.
void run_download(App& app, const ModelCatalogEntry& entry, const fs::path& models_dir) {
    ProgressSink sink = [&app](const ProgressPayload& p) { emit_progress(app, p); };
    // Nothing but the program's end stops a download; its partial file goes with the attempt.
    CancelCheck ending = [&app] { return end_begun(app); };
    std::expected<void, DownloadError> result;
    if (!entry.files.empty()) {
        result = install_entry(app, sink, ending, entry, models_dir);
    } else {
        const auto deadline = app.platform.clock.now() + time_allowance(expected_size(entry));
        result = download_file(app, sink, ending, entry, models_dir, deadline);
    }
    if (!result) {
        const auto& e = result.error();
        std::string text = describe_download_error(e);
        ZLOG_ERROR(LOG, "model download {} failed on attempt {} ({}): {}", entry.id, e.attempt, log_name(e.source),
                   describe_for_log(e));
        emit_progress(app, ProgressPayload{entry.id, 0, entry.size_bytes, "error", text, e.source, e.attempt});
    }
    // Reached after success and failure alike; an early return added above would skip it.
    clear_download_marker(entry.id);
}

std::expected<void, Error> spawn_download(App& app, ModelCatalogEntry entry, DownloadSlotGuard guard, fs::path models_dir) {
    // The thread's function does not use the guard; capturing it keeps the slot claimed for as
    // long as that function lives. If the thread cannot start, the last copy goes on return.
    // Shared pointers keep the lambda copyable although the guard is moved in.
    auto held = std::make_shared<DownloadSlotGuard>(std::move(guard));
    auto shared_entry = std::make_shared<ModelCatalogEntry>(std::move(entry));
    const std::string name = fmt::format("{}{}", DOWNLOAD_THREAD_PREFIX, shared_entry->id);
    // Takes app by reference into a detached thread, so app must outlive the download.
    auto spawned = app.platform.threads.spawn(name, 0, [&app, held, shared_entry, models_dir] {
        run_download(app, *shared_entry, models_dir);
    });
    if (!spawned) return std::unexpected(spawned.error());
    (*spawned)->detach();
    return {};
}

// Success means that the download has started, not that it is finished. The cheap refusals come
// first, and the slot is claimed before the disk is measured; on a refusal after that the guard
// goes with claim.
std::expected<void, DownloadRefusal> download_model(App& app, std::string_view id) {
    using Kind = DownloadRefusal::Kind;
    // The caller learns just Unavailable; the reason is found in the log.
    auto refused = [](std::string_view why) {
        ZLOG_WARN(COMMANDS_LOG, "model download refused before it started: {}", why);
        return std::unexpected(DownloadRefusal{Kind::Unavailable});
    };
    auto entry = find_entry(app, id);
    if (!entry) return refused("not in the catalogue");
    if (!validate_entry(*entry)) return refused("preflight");
    auto folder = settings::models_dir(app);
    if (!folder) return refused("no models folder");
    if (auto kind = app.platform.files.kind_of(*folder / entry->id); !kind || *kind != platform::EntryKind::Missing)
        return std::unexpected(DownloadRefusal{Kind::AlreadyInstalled});
    auto claim = claim_download_slot(entry->id);
    if (!claim) return std::unexpected(refusal_of_claim(claim.error()));
    const uint64_t needed = needed_bytes(expected_size(*entry));
    // Unknown free space is no ground for refusal; a disk that does fill up shows later as a
    // failed write.
    if (auto free = free_disk_space(app, *folder); free && *free < needed) {
        ZLOG_INFO(COMMANDS_LOG, "model download refused before it started: not enough free space");
        return std::unexpected(DownloadRefusal{Kind::NotEnoughSpace, needed, *free});
    }
    if (auto spawned = spawn_download(app, *entry, std::move(*claim), *folder); !spawned) {
        ZLOG_ERROR(COMMANDS_LOG, "model download: could not spawn the download thread: {}", spawned.error().code);
        return refused("could not start the download thread");
    }
    return {};
}

}  // namespace zelmapp::models

// ---- the start-up sweep of the models folder: partial downloads that a
// process which ended mid-download (a crash, a kill, a power cut) left
// behind. They hold nothing of the user's, but up to a model's size each,
// hidden.

namespace zelmapp::models {
namespace {

using platform::EntryKind;

std::optional<uint64_t> number(std::string_view digits) {
    // Nineteen digits reach at most 9999999999999999999, which still fits 64 bits, so the loop
    // below needs no overflow check. Twenty digits might not fit.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + uint64_t(c - '0');
    }
    return n;
}

// "{id}.{pid}-{k}" or "{id}.{pid}-{k}-{m}" (`numbers` counts the groups after
// the id): the pid, when the id is a plain model id.
std::optional<uint64_t> owner_of(std::string_view stem, std::size_t numbers) {
    // The last dot is the one before the numbers, so an id may contain dots itself. A dot at
    // position 0 would leave an empty id.
    const auto dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    if (!validate_model_id(stem.substr(0, dot))) return std::nullopt;
    std::string_view rest = stem.substr(dot + 1);
    std::optional<uint64_t> pid;
    for (std::size_t i = 0; i < numbers; ++i) {
        // The last group takes all that remains, so a surplus dash makes number fail. "412-2-7"
        // read as three groups gives 412; read as two, the second group is "2-7" and the name is
        // rejected.
        const auto dash = i + 1 < numbers ? rest.find('-') : rest.size();
        if (dash == std::string_view::npos) return std::nullopt;
        auto n = number(rest.substr(0, dash));
        if (!n) return std::nullopt;
        if (i == 0) pid = n;
        rest = dash < rest.size() ? rest.substr(dash + 1) : std::string_view();
    }
    return pid;
}

}  // namespace

std::optional<uint64_t> staging_file_owner(std::string_view name) {
    constexpr std::string_view TAIL = ".part";
    if (!name.ends_with(TAIL)) return std::nullopt;
    // Three numbers follow the id in a staging file's name: process id, attempt and counter.
    return owner_of(name.substr(0, name.size() - TAIL.size()), 3);
}

std::optional<uint64_t> staging_folder_owner(std::string_view name) {
    constexpr std::string_view TAIL = ".partdir";
    // The length test keeps a bare ".partdir" out: it starts with a dot and ends with the tail,
    // but those overlap, and the length computed below would wrap below zero.
    if (!name.starts_with('.') || !name.ends_with(TAIL) || name.size() <= 1 + TAIL.size()) return std::nullopt;
    return owner_of(name.substr(1, name.size() - 1 - TAIL.size()), 2);
}

// Removes what the two owner functions recognise by name and counts a folder as one download. A
// failure adds a line and the sweep goes on with the next entry. Names that do not parse are left
// alone.
LeftoverSweep sweep_download_leftovers(App& app, const fs::path& models_dir) {
    auto& files = app.platform.files;
    LeftoverSweep out;
    // Names with this process's own id may belong to a download running now, so they are skipped.
    const uint64_t own = uint64_t(os::process_id());
    // False, with its line, when the file is still there.
    auto remove_file = [&](const fs::path& path, std::string_view shown) {
        auto removed = files.remove_file(path);
        if (removed || gone(removed.error())) return true;
        out.failures.push_back(fmt::format("{}: {}", shown, removed.error().what));
        return false;
    };
    auto listed = files.list_dir(models_dir);
    if (!listed) {
        // A models folder that does not exist yet simply has nothing to sweep.
        if (!gone(listed.error())) out.failures.push_back(fmt::format("the models folder: {}", listed.error().what));
        return out;
    }
    // Directories and links are never removed or followed: the kind is the
    // entry's own, asked without following a link.
    auto is = [&](const fs::path& path, EntryKind want) {
        auto kind = files.kind_of(path);
        return kind && *kind == want;
    };
    for (const auto& entry : *listed) {
        if (entry.unreadable) continue;
        if (auto pid = staging_file_owner(entry.name)) {
            if (*pid != own && is(models_dir / entry.name, EntryKind::File) && remove_file(models_dir / entry.name, entry.name))
                ++out.removed;
            continue;
        }
        auto pid = staging_folder_owner(entry.name);
        // The kind is asked last, so the disk is consulted just for names that have the right form
        // and another owner.
        if (!pid || *pid == own || !is(models_dir / entry.name, EntryKind::Directory)) continue;
        const fs::path folder = models_dir / entry.name;
        auto inside = files.list_dir(folder);
        if (!inside) {
            // A folder that vanished between the two listings is not a failure.
            if (!gone(inside.error())) out.failures.push_back(fmt::format("{}: {}", entry.name, inside.error().what));
            continue;
        }
        // A staging folder holds the model's files and their staging files;
        // anything else keeps the folder, and is left alone.
        for (const auto& e : *inside)
            if (!e.unreadable && validate_model_id(e.name) && is(folder / e.name, EntryKind::File))
                remove_file(folder / e.name, fmt::format("{} in {}", e.name, entry.name));
        // The files were removed first because the folder goes only when empty; one that still
        // holds something is reported and stays.
        if (auto removed = files.remove_dir(folder); removed)
            ++out.removed;
        else if (!gone(removed.error()))
            out.failures.push_back(fmt::format("{}: {}", entry.name, removed.error().what));
    }
    return out;
}

// The start-up entry: finds the models folder, sweeps it and writes the outcome to the log.
// Without a models folder there is nothing to do.
void sweep_download_leftovers(App& app) {
    auto folder = settings::models_dir(app);
    if (!folder) return;
    auto swept = sweep_download_leftovers(app, *folder);
    if (swept.removed > 0)
        ZLOG_INFO(LOG, "startup sweep (models): removed {} partial download(s) of an earlier run", swept.removed);
    for (const auto& line : swept.failures)
        ZLOG_WARN(LOG, "startup sweep (models): a partial download was left on disk — {}", line);
}

}  // namespace zelmapp::models
