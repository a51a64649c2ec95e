#include "platform/linux/cue_player.h"

#include <pulse/pulseaudio.h>

#include <optional>

namespace zelmapp::platform::lnx {

namespace {

// The library's description of a stream's samples: their encoding, rate and channels.
using SampleFormat = pa_sample_spec;

constexpr const char* CLIENT_NAME = "ZelmApp";
constexpr const char* STREAM_NAME = "ZelmApp sound cues";
// A server that takes the connection but never answers is given up on after this.
constexpr pa_usec_t CONNECT_BOUND_USEC = 5 * PA_USEC_PER_SEC;
// The stream's target latency: a cue starts at most about this long after it is written.
constexpr pa_usec_t TARGET_LATENCY_USEC = 40 * PA_USEC_PER_MSEC;
// What the stream asks of the output while it rests. A corked stream's
// latency still holds its output to it: the output plays in blocks of about
// a quarter of the shortest latency its streams ask for, and at the target's
// 10 ms blocks it wakes the server, and every recording of what it plays (a
// monitor, and a microphone made of one), a hundred times a second. Resting,
// the stream leaves the output blocks of about 50 ms, no shorter than a
// capture's; no longer either, since an output with nothing to play renders
// its silence a block ahead, and a recording of it that starts then waits
// for that block to pass.
constexpr pa_usec_t RESTING_LATENCY_USEC = 200 * PA_USEC_PER_MSEC;
// The stream is corked again this long after a cue's last sample was written,
// so an idle program keeps no output open (the server may then let the device
// sleep); the slack covers the output's own latency.
constexpr pa_usec_t REST_AFTER_USEC = PA_USEC_PER_SEC;

void forget(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

}  // namespace

// Everything below runs with the loop's lock held: the public calls take it,
// and the library holds it while it calls back on its own thread.
struct CuePlayer::State {
    std::function<void(const std::string&)> warn;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* connect_bound = nullptr;
    pa_stream* stream = nullptr;
    SampleFormat format{PA_SAMPLE_S16NE, 44100, 1};
    pa_time_event* rest = nullptr;
    std::optional<CueSound> pending;  // asked for before the stream was ready
    bool warned = false;              // since the stream was last ready
    bool reached = false;             // the current context was once ready
    bool resting = false;             // the stream asks for its resting latency

    void say(const std::string& what, int error) {
        pending.reset();
        if (warned || !warn) return;
        warned = true;
        warn("sound cues: " + what + " (" + pa_strerror(error) + "); the cues stay silent until it answers");
    }

    void free_timer(pa_time_event*& timer) {
        if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
        timer = nullptr;
    }

    void drop_stream() {
        free_timer(rest);
        if (!stream) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    void drop_context() {
        drop_stream();
        free_timer(connect_bound);
        if (!context) return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    void prepare() {
        if (context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            if (pa_context_get_state(context) == PA_CONTEXT_READY && !stream) open_stream();
            return;
        }
        drop_context();
        reached = false;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), CLIENT_NAME);
        if (!context) return say("the sound server's client could not start", PA_ERR_INTERNAL);
        pa_context_set_state_callback(context, on_context_state, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            const int error = pa_context_errno(context);
            drop_context();
            return say("the sound server cannot be reached", error);
        }
        connect_bound = pa_context_rttime_new(context, pa_rtclock_now() + CONNECT_BOUND_USEC, on_connect_bound, this);
    }

    static void on_connect_bound(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
        auto* self = static_cast<State*>(user);
        self->free_timer(self->connect_bound);
        if (pa_context_get_state(self->context) == PA_CONTEXT_READY) return;
        self->say("the sound server did not answer", PA_ERR_TIMEOUT);
        pa_context_disconnect(self->context);
    }

    static void on_context_state(pa_context* c, void* user) {
        auto* self = static_cast<State*>(user);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
                self->reached = true;
                self->free_timer(self->connect_bound);
                self->open_stream();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                // Let go of at the next cue: a context is not freed inside its own callback.
                self->drop_stream();
                self->say(self->reached ? "the sound server went away" : "the sound server cannot be reached",
                          pa_context_errno(c));
                break;
            default: break;
        }
    }

    pa_buffer_attr buffer_for(pa_usec_t latency) const {
        pa_buffer_attr attr;
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(latency, &format));
        return attr;
    }

    // The stream is made resting; the first cue brings it to its target.
    void open_stream() {
        stream = pa_stream_new(context, STREAM_NAME, &format, nullptr);
        if (!stream) return say("the sound server refused the cues' stream", pa_context_errno(context));
        pa_stream_set_state_callback(stream, on_stream_state, this);
        const pa_buffer_attr attr = buffer_for(RESTING_LATENCY_USEC);
        resting = true;
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            const int error = pa_context_errno(context);
            drop_stream();
            say("the sound server refused the cues' stream", error);
        }
    }

    static void on_stream_state(pa_stream* s, void* user) {
        auto* self = static_cast<State*>(user);
        switch (pa_stream_get_state(s)) {
            case PA_STREAM_READY:
                self->warned = false;
                if (self->pending) self->start();
                break;
            case PA_STREAM_FAILED: {
                const int error = pa_context_errno(pa_stream_get_context(s));
                // Made again at the next cue.
                pa_stream_set_state_callback(s, nullptr, nullptr);
                self->stream = nullptr;
                self->free_timer(self->rest);
                pa_stream_unref(s);
                self->say("the sound server dropped the cues' stream", error);
                break;
            }
            default: break;
        }
    }

    // Plays the pending cue on the ready stream: what was left of the last
    // cue is thrown away, the new one is written where the server reads next.
    void start() {
        CueSound sound = std::move(*pending);
        pending.reset();
        const size_t bytes = sound.samples.size() * sizeof(int16_t);
        // The server takes the stream's requests in order: the target latency
        // holds before the cue is written.
        if (resting) {
            const pa_buffer_attr attr = buffer_for(TARGET_LATENCY_USEC);
            forget(pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr));
            resting = false;
        }
        forget(pa_stream_flush(stream, nullptr, nullptr));
        if (bytes > 0 && pa_stream_write(stream, sound.samples.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE_ON_READ) < 0)
            return say("the sound server refused a cue", pa_context_errno(context));
        forget(pa_stream_cork(stream, 0, nullptr, nullptr));
        // A cue shorter than the stream's prebuffer would otherwise wait for more.
        forget(pa_stream_trigger(stream, nullptr, nullptr));
        const pa_usec_t lasts = pa_bytes_to_usec(bytes, &format);
        if (rest) pa_context_rttime_restart(context, rest, pa_rtclock_now() + lasts + REST_AFTER_USEC);
        else rest = pa_context_rttime_new(context, pa_rtclock_now() + lasts + REST_AFTER_USEC, on_rest, this);
    }

    static void on_rest(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
        auto* self = static_cast<State*>(user);
        self->free_timer(self->rest);
        if (self->stream && pa_stream_get_state(self->stream) == PA_STREAM_READY) {
            forget(pa_stream_cork(self->stream, 1, nullptr, nullptr));
            const pa_buffer_attr attr = self->buffer_for(RESTING_LATENCY_USEC);
            forget(pa_stream_set_buffer_attr(self->stream, &attr, nullptr, nullptr));
            self->resting = true;
        }
    }

    void play(CueSound sound) {
        if (sound.rate != format.rate || sound.channels != format.channels) {
            // Another format than the stream's: a stream of its own, once.
            drop_stream();
            format = SampleFormat{PA_SAMPLE_S16NE, sound.rate, sound.channels};
        }
        pending = std::move(sound);
        if (stream && pa_stream_get_state(stream) == PA_STREAM_READY) return start();
        prepare();
    }
};

CuePlayer::CuePlayer(std::function<void(const std::string& line)> warn) : state_(std::make_unique<State>()) {
    state_->warn = std::move(warn);
    state_->loop = pa_threaded_mainloop_new();
    if (!state_->loop) return;
    pa_threaded_mainloop_set_name(state_->loop, "zelmapp-cues");
    if (pa_threaded_mainloop_start(state_->loop) < 0) {
        pa_threaded_mainloop_free(state_->loop);
        state_->loop = nullptr;
    }
}

CuePlayer::~CuePlayer() {
    if (!state_->loop) return;
    pa_threaded_mainloop_stop(state_->loop);
    state_->drop_context();
    pa_threaded_mainloop_free(state_->loop);
}

void CuePlayer::prepare() {
    if (!state_->loop) return;
    pa_threaded_mainloop_lock(state_->loop);
    state_->prepare();
    pa_threaded_mainloop_unlock(state_->loop);
}

void CuePlayer::play(CueSound sound) {
    if (!state_->loop) return;
    pa_threaded_mainloop_lock(state_->loop);
    state_->play(std::move(sound));
    pa_threaded_mainloop_unlock(state_->loop);
}

}  // namespace zelmapp::platform::lnx
