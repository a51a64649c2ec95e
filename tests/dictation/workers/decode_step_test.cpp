// The decode step both workers share hands a failed decode on whole: the code
// says what failed, and the message is the sentence the workers log.

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dictation/decode_step.h"
#include "recognition/decode.h"
#include "recognition/transcribe.h"
#include "dictation/workers/support.h"

namespace zelmapp::worker_testing {
namespace {

// Ignores the samples, plan, prompt and flags and answers with the one error it was built with, so
// whatever the decode step returns can be compared with exactly what went in.
class FailingDecoder final : public transcribe::SpeechDecoder {
public:
    explicit FailingDecoder(Error error) : error_(std::move(error)) {}
    bool is_multilingual() const override { return false; }
    transcribe::DecodeAnswer transcribe(std::span<const int16_t>, const transcribe::LanguagePlan&,
                                        const transcribe::PrimingPrompt&, bool, bool) const override {
        // The method is const, so the error is copied out and a second call gives the same answer
        // as the first.
        return std::unexpected(error_);
    }

private:
    Error error_;
};

TEST(DecodeForSession, AFailedDecodeKeepsTheDecodersCodeAndSentence) {
    namespace code = transcribe::decode_code;
    const Error cases[] = {
        {std::string(code::STOPPED), "the decode was stopped: the program is ending"},
        {std::string(code::NO_DETECTOR), "speech detector unavailable: vad_weights"},
        {std::string(code::NO_STATE), "create_state failed: whisper could not allocate a decoding state"},
        {std::string(code::INFERENCE), "whisper inference failed: code -3"},
    };
    TestApp t;
    // By the 16 samples per millisecond that FixedWords counts with, 16'000 samples are one second
    // of audio.
    const std::vector<int16_t> samples(16'000, 100);
    for (const Error& failure : cases) {
        SCOPED_TRACE(failure.code);
        const transcribe::LoadedModel model{{}, std::make_shared<FailingDecoder>(failure)};
        // The same decoder fails once with live false and once with live true; neither path may
        // reword the error.
        for (const bool live : {false, true}) {
            auto step = worker::decode_for_session(t.app(), model, samples, 7, live);
            // Must stop the test on failure, because error() may not be read from a result that
            // holds a value.
            ASSERT_FALSE(step.has_value());
            EXPECT_EQ(step.error(), failure);
        }
    }
}

}  // namespace
}  // namespace zelmapp::worker_testing
