// The pill's sound cues on Linux, played by the program itself through the
// PulseAudio client library (which PipeWire also serves).
//
// WebKitGTK's media player sets up GStreamer and its own way to the sound
// server on an element's first play: the first cue after the pill loaded came
// a second or more late, and on a busy machine the start cue of the first
// dictation was lost to the done cue that replaced it mid-way. Here the
// connection and one playback stream are made as soon as the pill's window is,
// and stay ready: a cue is a flush, a write and an uncork on that stream.
//
// The page still decides which cue plays and when; it hands the cue file over
// and this plays it. A newer cue cuts off the one still playing. No call waits
// for the sound server: each takes the client library's lock for as long as
// it takes to queue its requests, and the server's answers come on the
// library's own thread. When the server cannot be reached, cues stay silent
// and one line says so; it is tried again at the next cue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform::lnx {

// A cue file's samples: 16-bit PCM, interleaved.
struct CueSound {
    uint32_t rate = 0;
    uint8_t channels = 0;
    std::vector<int16_t> samples;
};

// Reads a RIFF WAVE file of 16-bit PCM at any rate, mono or stereo; any other
// file fails with "bad_cue".
Result<CueSound> read_cue_wav(std::string_view bytes);

class CuePlayer {
public:
    // `warn` writes one line to the program's log; it is called on the client
    // library's thread.
    explicit CuePlayer(std::function<void(const std::string& line)> warn);
    ~CuePlayer();
    CuePlayer(const CuePlayer&) = delete;
    CuePlayer& operator=(const CuePlayer&) = delete;

    // Starts connecting to the sound server and opening the stream, unless
    // that is done or under way. Returns at once. Any thread.
    void prepare();
    // Plays `sound` from its start, in place of whatever cue is playing. When
    // the stream is not ready yet the cue plays once it is, unless a newer one
    // came first. Returns at once. Any thread.
    void play(CueSound sound);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace zelmapp::platform::lnx
