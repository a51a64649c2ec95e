/*
 * Asks the sound server about its sources and records from them. A device query first calls
 * connection(), which reuses a ready connection or makes a new one, then sends a request with the
 * loop's lock held and sleeps until a callback on the loop's thread signals. Recorded blocks
 * travel the other way, from that thread straight into the caller's data callback. A stream shares
 * ownership of its connection, so the loop outlives the stream even when the host has since
 * replaced the connection. stop_queries() ends waiting queries, after which connection() refuses
 * new work.
 */
#include "platform/linux/pulse_audio.h"

#include <pulse/pulseaudio.h>

#include <string>
#include <vector>

namespace zelmapp::platform::lnx {

namespace {

constexpr const char* CLIENT_NAME = "ZelmApp";
// A sound server that takes the connection but never answers would otherwise
// hold every audio call for the library's own 30 s.
constexpr pa_usec_t CONNECT_BOUND_USEC = 5 * PA_USEC_PER_SEC;
// About 40 ms per block. The server's own default for a recording stream
// would be far longer; each block is a wake-up of the sound server's thread
// here, and at 20 ms that thread cost more than half what the voice detector
// does. The listen worker looks for packets once per 100 ms, so shorter blocks
// reach it no sooner. What the server holds when the stream closes, up to a
// block, is lost at the stop: 40 ms is well inside the pause between the
// last word and the press that ends it.
constexpr uint32_t FRAGMENT_MS = 40;

// Takes a library error code, not a negative return value. Callers read the code with
// pa_context_errno before they release the loop's lock, since a later call on the same context may
// overwrite it.
std::unexpected<Error> pulse_error(int code) {
    return fail("audio_service", pa_strerror(code));
}

std::unexpected<Error> stopped_error() { return fail("stopped", "The program is ending: the sound server is asked no more."); }

// The server's format as one of ours, and the format to ask the server for.
struct FormatChoice {
    SampleFormat ours;
    pa_sample_format_t ask;
};

// Keeps the sample type of the source but asks for it in this machine's byte order. A big-endian
// S16 source, for example, gives I16 and S16NE, so the server swaps the bytes and the data
// callback gets native values. Formats outside the list give nullopt.
std::optional<FormatChoice> choose_format(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            return FormatChoice{SampleFormat::I16, PA_SAMPLE_S16NE};
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return FormatChoice{SampleFormat::F32, PA_SAMPLE_FLOAT32NE};
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
            return FormatChoice{SampleFormat::I32, PA_SAMPLE_S32NE};
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return FormatChoice{SampleFormat::I24, PA_SAMPLE_S24_32NE};
        case PA_SAMPLE_U8:
            return FormatChoice{SampleFormat::U8, PA_SAMPLE_U8};
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
            // Companded 8-bit: the server expands it to linear 16-bit.
            return FormatChoice{SampleFormat::I16, PA_SAMPLE_S16NE};
        default:
            return std::nullopt;
    }
}

// The way back from our format to the server's. It has to agree with choose_format: a
// configuration that reports I24 must be recorded as 24 bits in a 32-bit word, or the sample size
// used to count samples would no longer fit the data.
std::optional<pa_sample_format_t> ask_for(SampleFormat f) {
    switch (f) {
        case SampleFormat::I16: return PA_SAMPLE_S16NE;
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::I24: return PA_SAMPLE_S24_32NE;
        case SampleFormat::U8: return PA_SAMPLE_U8;
        default: return std::nullopt;
    }
}

// A copy of the fields needed from pa_source_info. The library's record and its strings are valid
// only during the callback, while these rows are read after the wait has ended.
struct SourceRow {
    std::string name;
    std::string description;
    pa_sample_spec sample_format{};
    bool monitor = false;
    bool mute = false;
};

SourceRow row_of(const pa_source_info* i) {
    SourceRow r;
    r.name = i->name ? i->name : "";
    r.description = i->description ? i->description : r.name;
    r.sample_format = i->sample_spec;
    // A monitor source carries the index of the output it listens to; an ordinary input has
    // PA_INVALID_INDEX there.
    r.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    r.mute = i->mute != 0;
    return r;
}

// Key and id are both the source's name, so sources() can look a device up again by either one.
InputDevice device_of(const SourceRow& r) {
    InputDevice d;
    d.key = r.name;
    d.description = DeviceDescription{r.description, std::nullopt};
    d.id = r.name;
    return d;
}

}  // namespace

// One connection: its own loop thread; every call into the library is made
// with the loop's lock held, and waiting calls sleep in the loop's wait.
struct PulseAudioHost::Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // The host's stop: a query waiting on the server gives up when it is set
    // (stop_queries sets it, then wakes the loop's waiters).
    std::shared_ptr<std::atomic<bool>> stopped;

    // The order matters: stopping the loop joins its thread, so no callback runs while the context
    // is taken down, and the context still uses the loop until it is released. The last owner must
    // therefore let go without holding the loop's lock and never on the loop's own thread. Null
    // members are skipped because connection() may give up half way.
    ~Connection() {
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }

    bool ready() {
        pa_threaded_mainloop_lock(loop);
        const bool ok = pa_context_get_state(context) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(loop);
        return ok;
    }

    // Runs an operation to its end, or cancels it when the host is stopped
    // first (its callback then never runs); false when it was cancelled. The
    // loop's lock must be held.
    bool finish(pa_operation* op) {
        // A request that could not be sent counts as finished, not as cancelled, so the caller
        // goes on to report the library's error instead of a stop.
        if (!op) return true;
        bool cancelled = false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (stopped->load()) {
                pa_operation_cancel(op);
                cancelled = true;
                break;
            }
            // The wait releases the lock while asleep and may wake for another signal on the same
            // loop, so the operation's state is tested again each time.
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(op);
        return !cancelled;
    }

    struct SourceQuery {
        Connection* self;
        std::vector<SourceRow> rows;
        bool failed = false;
    };

    // Called once per source with eol 0, then once more with a positive eol at the end or a
    // negative one on failure. Three sources thus mean four calls, and only the last one wakes the
    // waiter.
    static void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* q = static_cast<SourceQuery*>(user);
        if (eol < 0) q->failed = true;
        if (info && eol == 0) q->rows.push_back(row_of(info));
        if (eol != 0) pa_threaded_mainloop_signal(q->self->loop, 0);
    }

    // Lists all sources when name is null, otherwise looks up that one. The query record lives on
    // this stack frame, which works because finish() returns only once the operation has ended or
    // been cancelled. Both error codes are read before the lock is released.
    Result<std::vector<SourceRow>> sources(const std::string* name) {
        SourceQuery q{this, {}, false};
        pa_threaded_mainloop_lock(loop);
        pa_operation* op = name ? pa_context_get_source_info_by_name(context, name->c_str(), on_source, &q)
                                : pa_context_get_source_info_list(context, on_source, &q);
        const int err = op ? 0 : pa_context_errno(context);
        const bool answered = finish(op);
        const int late = q.failed ? pa_context_errno(context) : 0;
        pa_threaded_mainloop_unlock(loop);
        if (!answered) return stopped_error();
        if (!op) return pulse_error(err);
        if (q.failed) return pulse_error(late);
        return std::move(q.rows);
    }

    struct ServerQuery {
        Connection* self;
        std::optional<std::string> default_source;
    };

    // Gives nullopt when the host is stopped, when the request fails and when the server names no
    // default source; the caller cannot tell these apart. The name is copied inside the callback
    // because the server's record does not outlive it.
    std::optional<std::string> default_source() {
        ServerQuery q{this, std::nullopt};
        pa_threaded_mainloop_lock(loop);
        pa_operation* op = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* user) {
                auto* q = static_cast<ServerQuery*>(user);
                if (info && info->default_source_name) q->default_source = info->default_source_name;
                pa_threaded_mainloop_signal(q->self->loop, 0);
            },
            &q);
        const bool answered = finish(op);
        pa_threaded_mainloop_unlock(loop);
        if (!answered) return std::nullopt;
        return q.default_source;
    }
};

namespace {

// A recording stream. The read callback is the real-time side: it hands the
// server's buffer to the data callback as it is, without copying.
class PulseInputStream final : public InputStream {
public:
    PulseInputStream(std::shared_ptr<PulseAudioHost::Connection> conn, InputDataCallback on_data,
                     StreamErrorCallback on_error, std::size_t sample_bytes)
        : conn_(std::move(conn)), on_data_(std::move(on_data)), on_error_(std::move(on_error)),
          sample_bytes_(sample_bytes) {}

    // Holding the lock keeps callbacks from running, and clearing them first means the disconnect
    // cannot call back into a half-destroyed object. Must not be run from one of the stream's own
    // callbacks: those run on the loop's thread, where the library forbids taking this lock.
    ~PulseInputStream() override {
        pa_threaded_mainloop_lock(conn_->loop);
        if (stream_) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        pa_threaded_mainloop_unlock(conn_->loop);
    }

    // Opens the stream and waits until the server has accepted or refused it. The callbacks are
    // set before connecting so that no state change is missed. On failure stream_ may stay set;
    // the destructor releases it.
    Status connect(const std::string& source, const pa_sample_spec& sample_format) {
        pa_threaded_mainloop_lock(conn_->loop);
        stream_ = pa_stream_new(conn_->context, "ZelmApp capture", &sample_format, nullptr);
        if (!stream_) {
            const int err = pa_context_errno(conn_->context);
            pa_threaded_mainloop_unlock(conn_->loop);
            return pulse_error(err);
        }
        pa_stream_set_state_callback(stream_, on_state, this);
        pa_stream_set_read_callback(stream_, on_read, this);
        pa_stream_set_overflow_callback(stream_, on_overflow, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        // The block length in bytes follows from the format: 40 ms at 48000 Hz is 1920 frames, so
        // 3840 bytes for 16-bit mono and 15360 for 32-bit stereo.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FRAGMENT_MS * 1000, &sample_format));
        // Corked means that no audio flows until play(). DONT_MOVE ties the stream to the chosen
        // source, and ADJUST_LATENCY lets the server set the source's latency to suit the block
        // length asked for above.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_ADJUST_LATENCY);
        int err = 0;
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
            err = pa_context_errno(conn_->context);
        } else {
            for (;;) {
                const pa_stream_state_t st = pa_stream_get_state(stream_);
                if (st == PA_STREAM_READY) break;
                if (!PA_STREAM_IS_GOOD(st)) {
                    err = pa_context_errno(conn_->context);
                    // Zero means success below, so a failed stream without a code still needs an
                    // error value.
                    if (err == 0) err = PA_ERR_UNKNOWN;
                    break;
                }
                pa_threaded_mainloop_wait(conn_->loop);
            }
        }
        pa_threaded_mainloop_unlock(conn_->loop);
        if (err) return pulse_error(err);
        return {};
    }

    // Uncorks the stream and waits for the server's answer. When the host is stopped first, the
    // callback never runs, success stays 0 and the call ends as an error, so the result of
    // finish() needs no test of its own.
    Status play() override {
        struct Done {
            pa_threaded_mainloop* loop;
            int success = 0;
        } done{conn_->loop};
        pa_threaded_mainloop_lock(conn_->loop);
        pa_operation* op = pa_stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* user) {
                auto* d = static_cast<Done*>(user);
                d->success = success;
                pa_threaded_mainloop_signal(d->loop, 0);
            },
            &done);
        const int err = op ? 0 : pa_context_errno(conn_->context);
        conn_->finish(op);
        const int late = done.success ? 0 : pa_context_errno(conn_->context);
        pa_threaded_mainloop_unlock(conn_->loop);
        if (!op) return pulse_error(err);
        if (!done.success) return pulse_error(late ? late : PA_ERR_UNKNOWN);
        return {};
    }

private:
    // Runs on the loop's thread with its lock held, which is why ready_seen_ needs no atomic. A
    // failure before the stream was ready is reported by connect() alone; only a later one goes to
    // the error callback. The signal at the end is what wakes connect().
    static void on_state(pa_stream* s, void* user) {
        auto* self = static_cast<PulseInputStream*>(user);
        const pa_stream_state_t st = pa_stream_get_state(s);
        if (st == PA_STREAM_FAILED && self->ready_seen_ && self->on_error_) {
            const int err = pa_context_errno(pa_stream_get_context(s));
            StreamError kind = StreamError::Backend;
            if (err == PA_ERR_NOENTITY || err == PA_ERR_KILLED) kind = StreamError::DeviceNotAvailable;
            else if (err == PA_ERR_CONNECTIONTERMINATED) kind = StreamError::ServiceUnavailable;
            else if (err == PA_ERR_BUSY) kind = StreamError::DeviceBusy;
            self->on_error_(kind);
        }
        if (st == PA_STREAM_READY) self->ready_seen_ = true;
        pa_threaded_mainloop_signal(self->conn_->loop, 0);
    }

    // Empties the stream's queue, one block per turn. The pointer is valid only until
    // pa_stream_drop, so the data callback must use or copy the samples before it returns. It gets
    // a count over all channels: 3840 bytes of 16-bit stereo are 1920 samples, or 960 frames. A
    // hole has a length but no data and must still be dropped, or the next peek would return it
    // again; an empty queue must not be dropped.
    static void on_read(pa_stream* s, std::size_t, void* user) {
        auto* self = static_cast<PulseInputStream*>(user);
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (data && self->on_data_) self->on_data_(data, bytes / self->sample_bytes_);  // a hole has no data
            pa_stream_drop(s);
        }
    }

    // The stream is left running; the callback is only told that samples were lost.
    static void on_overflow(pa_stream*, void* user) {
        auto* self = static_cast<PulseInputStream*>(user);
        if (self->on_error_) self->on_error_(StreamError::Overrun);
    }

    std::shared_ptr<PulseAudioHost::Connection> conn_;
    InputDataCallback on_data_;
    StreamErrorCallback on_error_;
    std::size_t sample_bytes_;
    pa_stream* stream_ = nullptr;
    bool ready_seen_ = false;
};

}  // namespace

PulseAudioHost::PulseAudioHost() = default;
PulseAudioHost::~PulseAudioHost() = default;

// Holds mu_ throughout, so callers that arrive together share one attempt instead of each making a
// connection. A connection that is no longer ready is let go first, though streams that still hold
// it keep it alive. The new one is stored only after it is ready, so a failed attempt leaves
// nothing behind and the next call starts afresh.
Result<std::shared_ptr<PulseAudioHost::Connection>> PulseAudioHost::connection() {
    if (stopped_->load()) return stopped_error();
    std::lock_guard lock(mu_);
    if (connection_ && connection_->ready()) return connection_;
    connection_.reset();

    auto conn = std::make_shared<Connection>();
    conn->stopped = stopped_;
    conn->loop = pa_threaded_mainloop_new();
    if (!conn->loop) return fail("audio_service", "The sound server's client could not start.");
    pa_threaded_mainloop_set_name(conn->loop, "zelmapp-pulse");
    conn->context = pa_context_new(pa_threaded_mainloop_get_api(conn->loop), CLIENT_NAME);
    if (!conn->context) return fail("audio_service", "The sound server's client could not start.");
    pa_context_set_state_callback(
        conn->context,
        [](pa_context*, void* user) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0); },
        conn->loop);
    if (pa_threaded_mainloop_start(conn->loop) < 0) return fail("audio_service", "The sound server's client could not start.");
    {
        // Published before the first wait below. stop_queries() sets the flag before it looks
        // here, so it either finds this connection and wakes it, or came too early and the loop
        // below sees the flag before sleeping.
        std::lock_guard wake(wake_mu_);
        waking_ = conn;
    }

    pa_threaded_mainloop_lock(conn->loop);
    int err = 0;
    if (pa_context_connect(conn->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        err = pa_context_errno(conn->context);
    } else {
        struct Bound {
            pa_threaded_mainloop* loop;
            bool passed = false;
        } bound{conn->loop};
        // Runs on the loop's thread and only sets a flag and signals; the waiting loop turns that
        // into PA_ERR_TIMEOUT. The event points at bound on this stack, so it is freed below while
        // the lock is still held.
        pa_time_event* timer = pa_context_rttime_new(
            conn->context, pa_rtclock_now() + CONNECT_BOUND_USEC,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
                auto* b = static_cast<Bound*>(user);
                b->passed = true;
                pa_threaded_mainloop_signal(b->loop, 0);
            },
            &bound);
        for (;;) {
            const pa_context_state_t st = pa_context_get_state(conn->context);
            if (st == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(st)) {
                err = pa_context_errno(conn->context);
                if (err == 0) err = PA_ERR_CONNECTIONREFUSED;
                break;
            }
            if (bound.passed) {
                err = PA_ERR_TIMEOUT;
                break;
            }
            // Leaves err at 0 on purpose: the test after the unlock then answers with the stop
            // error, and also catches a stop that came just as the context got ready.
            if (stopped_->load()) break;
            pa_threaded_mainloop_wait(conn->loop);
        }
        if (timer) pa_threaded_mainloop_get_api(conn->loop)->time_free(timer);
    }
    pa_threaded_mainloop_unlock(conn->loop);
    if (err) return pulse_error(err);
    if (stopped_->load()) return stopped_error();
    connection_ = conn;
    return conn;
}

// Two round trips, one for the default source's name and one for its row. A failure in either
// gives nullopt, with no reason passed on.
std::optional<InputDevice> PulseAudioHost::default_input_device() {
    auto conn = connection();
    if (!conn) return std::nullopt;
    auto name = (*conn)->default_source();
    if (!name) return std::nullopt;
    auto rows = (*conn)->sources(&*name);
    if (!rows || rows->empty()) return std::nullopt;
    return device_of(rows->front());
}

Result<std::vector<InputDevice>> PulseAudioHost::input_devices() {
    auto conn = ZELM_TRY(connection());
    auto rows = ZELM_TRY(conn->sources(nullptr));
    std::vector<InputDevice> out;
    for (const SourceRow& r : rows)
        if (!r.monitor) out.push_back(device_of(r));
    return out;
}

// Asks the server afresh, so a source that has vanished since it was listed gives an error. Rate
// and channel count are the source's own.
Result<InputConfig> PulseAudioHost::default_input_config(const InputDevice& device) {
    auto conn = ZELM_TRY(connection());
    auto rows = ZELM_TRY(conn->sources(&device.key));
    if (rows.empty()) return pulse_error(PA_ERR_NOENTITY);
    const pa_sample_spec& sample_format = rows.front().sample_format;
    auto format = choose_format(sample_format.format);
    if (!format) return fail("unsupported_format", std::string("unsupported sample format: ") + pa_sample_format_to_string(sample_format.format));
    return InputConfig{sample_format.rate, sample_format.channels, format->ours, std::nullopt};
}

// The returned stream is connected but corked, so the caller must call play() on it. If connecting
// fails, the unique_ptr destroys the stream on the way out.
Result<std::unique_ptr<InputStream>> PulseAudioHost::build_input_stream(const InputDevice& device,
                                                                        const InputConfig& config,
                                                                        InputDataCallback on_data,
                                                                        StreamErrorCallback on_error) {
    auto conn = ZELM_TRY(connection());
    const auto format = ask_for(config.format);
    if (!format) return fail("unsupported_format", std::string("unsupported sample format: ") + std::string(sample_format_name(config.format)));
    pa_sample_spec sample_format{*format, config.sample_rate, static_cast<uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&sample_format)) return pulse_error(PA_ERR_INVALID);
    auto stream = std::make_unique<PulseInputStream>(conn, std::move(on_data), std::move(on_error),
                                                     sample_format_bytes(config.format));
    ZELM_TRY_VOID(stream->connect(device.key, sample_format));
    return std::unique_ptr<InputStream>(std::move(stream));
}

Result<bool> PulseAudioHost::is_muted(const std::string& device_id) {
    auto conn = ZELM_TRY(connection());
    auto rows = ZELM_TRY(conn->sources(&device_id));
    if (rows.empty()) return pulse_error(PA_ERR_NOENTITY);
    return rows.front().mute;
}

// The flag must be set before the wake-up, or a woken waiter would find nothing changed and sleep
// again. The shared_ptr taken here keeps the loop alive until it is unlocked.
void PulseAudioHost::stop_queries() {
    stopped_->store(true);
    std::lock_guard wake(wake_mu_);
    auto conn = waking_.lock();
    if (!conn) return;
    // A waiter tests the flag with the loop's lock held before each wait, so
    // taking the lock here means it has either seen the flag or now hears this.
    pa_threaded_mainloop_lock(conn->loop);
    pa_threaded_mainloop_signal(conn->loop, 0);
    pa_threaded_mainloop_unlock(conn->loop);
}

}  // namespace zelmapp::platform::lnx
