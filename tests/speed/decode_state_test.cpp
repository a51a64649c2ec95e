// A decoding state kept from one decode to the next must decode exactly as a
// fresh one: the same text, segments, token timings and detected language,
// whatever the language plan and the priming prompt of the decodes before.
#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recognition/support.h"

namespace zelmapp::transcribe {
namespace {

using namespace recognition_test;

const WhisperApi& api() {
    auto opened = whisper_api();
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return **opened;
}

// Everything of a result the rest of the program reads.
std::string describe(const DecodeAnswer& r) {
    if (!r) return "error: " + r.error();
    std::string out = "text=[" + r->text + "] prompt=[" + r->prompt.text + "] lang=" +
                      r->detected_language.value_or("-") + " outcome=" + std::to_string(int(r->outcome));
    for (const auto& s : r->segments)
        out += " seg(" + std::to_string(s.end) + "," + std::to_string(s.start_ms) + "," + std::to_string(s.end_ms) + ")";
    for (const auto& t : r->tokens)
        out += " tok(" + std::to_string(t.start) + "," + std::to_string(t.end) + "," + std::to_string(t.start_ms) + "," +
               std::to_string(t.end_ms) + ")";
    for (float p : r->no_speech_probs) out += " nsp(" + std::to_string(p) + ")";
    return out;
}

struct Case {
    const char* what;
    std::size_t samples;
    LanguagePlan plan;
    const char* prompt;
    bool retry;
};

TEST(DecodeState, AReusedStateDecodesAsAFreshOne) {
    auto loaded = load_whisper_buffer(api(), as_bytes(tiny_model(true)));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(loaded->states);
    // The same context without a pool: every decode makes its own state.
    WhisperModel fresh{loaded->api, loaded->context, nullptr};

    const Case cases[] = {
        {"English, primed", 48000, {std::string("en"), std::nullopt, 1}, "Kubernetes, Grafana, ZelmApp", false},
        {"German, unprimed", 40000, {std::string("de"), std::nullopt, 1}, "", false},
        {"detected, long prompt", 48000, {std::nullopt, std::nullopt, 3}, "alpha beta gamma delta epsilon", false},
        {"short chunk with a hint", 24000, {std::nullopt, std::string("fr"), 2}, "bonjour", false},
        {"the context-free retry", 48000, {std::string("en"), std::nullopt, 1}, "Kubernetes", true},
        {"French, other audio", 64000, {std::string("fr"), std::nullopt, 1}, "merci beaucoup", false},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        auto audio = tone(c.samples, 2000 + double(c.samples) / 20);
        DecodeInputs in{audio, c.plan, PrimingPrompt{c.prompt, split_words(c.prompt), {}}, false, true};
        expected.push_back(describe(decode_chunk(fresh, false, all_speech(), in, c.retry)));
        ASSERT_FALSE(expected.back().starts_with("error")) << c.what << ": " << expected.back();
    }
    // Twice through on the kept state, the second time backwards, so that each
    // case follows decodes of other languages and prompts.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t n = 0; n < std::size(cases); ++n) {
            std::size_t i = pass == 0 ? n : std::size(cases) - 1 - n;
            const Case& c = cases[i];
            auto audio = tone(c.samples, 2000 + double(c.samples) / 20);
            DecodeInputs in{audio, c.plan, PrimingPrompt{c.prompt, split_words(c.prompt), {}}, false, true};
            EXPECT_EQ(describe(decode_chunk(*loaded, false, all_speech(), in, c.retry)), expected[i])
                << c.what << " (pass " << pass << ")";
            EXPECT_EQ(loaded->states->idle(), 1u) << "one decode at a time keeps one state";
        }
    }
}

// Counts the states the pool makes and frees, through the real library.
std::atomic<int> made{0}, freed{0};
const WhisperApi* real = nullptr;
whisper_state* counted_init(whisper_context* c) {
    ++made;
    return real->init_state(c);
}
void counted_free(whisper_state* s) {
    ++freed;
    real->free_state(s);
}

TEST(DecodeState, OneStatePerDecodeAtATimeFreedWithTheModel) {
    real = &api();
    WhisperApi counting = *real;
    counting.init_state = counted_init;
    counting.free_state = counted_free;
    made = 0;
    freed = 0;
    {
        auto loaded = load_whisper_buffer(counting, as_bytes(tiny_model()));
        ASSERT_TRUE(loaded.has_value());
        auto audio = tone(24000);
        DecodeInputs in{audio, LanguagePlan{std::string("en"), std::nullopt, 1}, {}, false, true};
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(decode_chunk(*loaded, false, all_speech(), in, false));
        EXPECT_EQ(made.load(), 1);
        EXPECT_EQ(freed.load(), 0);

        // Two decodes at once each have their own state; both are kept.
        std::vector<std::thread> both;
        for (int i = 0; i < 2; ++i)
            both.emplace_back([&] {
                for (int k = 0; k < 3; ++k) EXPECT_TRUE(decode_chunk(*loaded, false, all_speech(), in, false));
            });
        for (auto& t : both) t.join();
        EXPECT_LE(made.load(), 2);
        EXPECT_EQ(loaded->states->idle(), std::size_t(made.load()));
        EXPECT_EQ(freed.load(), 0);
    }
    // The model went, and its states with it.
    EXPECT_EQ(freed.load(), made.load());
}

}  // namespace
}  // namespace zelmapp::transcribe
