// The neural voice-activity detector: scores 16 ms frames (256 samples at
// 16 kHz) between 0 and 1, keeping its state from frame to frame. The model
// is the Silero VAD v5 16 kHz network, run by our own small inference; its
// weights are built into the program.
//
// The network scores 512-sample windows with the 64 samples before the window
// as context. Frame k is scored by the window that ends with it (frames k-1
// and k), and the recurrent state runs on from frame to frame, so every frame
// gets a score the moment it arrives. A fresh detector (or reset()) starts
// from silence: zero state, zero context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace zelmapp::audio {

inline constexpr std::size_t VAD_FRAME = 256;
inline constexpr float SPEECH_THRESHOLD = 0.5f;

// The network's weights, read once and shared read-only by every detector.
class VadModel;

// Reads a model from the bytes of its ONNX file. Fails with "onnx_format"
// for a damaged file and "vad_model" for a file that is not this network.
Result<std::shared_ptr<const VadModel>> load_vad_model(std::span<const std::byte> onnx);

// The model built into the program, read on first use. Fails with
// "vad_missing" when the build carried no weights.
Result<std::shared_ptr<const VadModel>> embedded_vad_model();

// The ONNX file built into the program; empty when the build carried none.
std::span<const std::byte> embedded_vad_weights();

// One session's detector. Not shared between threads.
class VoiceDetector {
public:
    // A detector on the built-in model.
    static Result<VoiceDetector> create();
    explicit VoiceDetector(std::shared_ptr<const VadModel> model);
    ~VoiceDetector();
    VoiceDetector(VoiceDetector&&) noexcept;
    VoiceDetector& operator=(VoiceDetector&&) noexcept;

    // The speech score of the next frame, 0..1. Never allocates.
    float score(std::span<const int16_t, VAD_FRAME> frame);

    // The scores of the next frames, whole frames of `samples` in order, into
    // `scores` (as many as both hold): the very scores score() would give
    // them one after another, and the state it would leave, with the layers
    // before the recurrent cell run over many frames at once. Its buffers are
    // made at the first call.
    void score_run(std::span<const int16_t> samples, std::span<float> scores);

    // Forgets everything heard: the next frame is scored as the first.
    void reset();

private:
    struct Work;
    std::shared_ptr<const VadModel> model_;
    std::unique_ptr<Work> work_;
};

}  // namespace zelmapp::audio
