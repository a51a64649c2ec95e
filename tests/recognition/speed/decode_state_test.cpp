// A decoding state kept from one decode to the next must decode exactly as a
// fresh one: the same text, segments, token timings and detected language,
// whatever the language plan, the priming prompt and the audio of the
// decodes before. Two things of a state outlast whisper_full_with_state (the
// last encoder context size and the fallback's random generator); the last
// tests show the library carrying them, the first ones that the pool never
// lends a state that carries either into a decode that would read it.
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

// A multilingual model that says these words for any audio, so its greedy
// decode never falls back and its state is kept.
const std::vector<unsigned char>& speaking_model() {
    static std::vector<unsigned char> bytes = [] {
        test_model::Shape s;
        s.n_vocab = 51865;
        s.words = {"zelm", "types", "these", "words"};
        return test_model::write(s);
    }();
    return bytes;
}

// Everything of a result the rest of the program reads.
std::string describe(const DecodeAnswer& r) {
    if (!r) return "error: " + r.error().message;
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
    bool live;  // short audio may cut the encoder's context
};

DecodeInputs inputs(const Case& c, const std::vector<int16_t>& audio) {
    return DecodeInputs{audio, c.plan, PrimingPrompt{c.prompt, split_words(c.prompt), {}}, false, c.live};
}
std::vector<int16_t> audio_of(const Case& c) { return tone(c.samples, 2000 + double(c.samples) / 20); }

struct ModelCase {
    const char* what;
    const std::vector<unsigned char>* bytes;
    std::vector<Case> cases;
};

TEST(DecodeState, AReusedStateDecodesAsAFreshOne) {
    const ModelCase models[] = {
        {"speaking model",
         &speaking_model(),
         {
             {"English, primed, cut context", 48000, {std::string("en"), std::nullopt, 1}, "Kubernetes, Grafana, ZelmApp", false, true},
             {"German, unprimed", 40000, {std::string("de"), std::nullopt, 1}, "", false, false},
             {"detected after a cut context", 48000, {std::nullopt, std::nullopt, 3}, "alpha beta gamma delta epsilon", false, true},
             {"short chunk with a hint", 24000, {std::nullopt, std::string("fr"), 2}, "bonjour", false, true},
             {"the context-free retry", 48000, {std::string("en"), std::nullopt, 1}, "Kubernetes", true, false},
         }},
        // Random weights: every decode falls back to sampling (slowly: one case).
        {"random multilingual model",
         &tiny_model(true),
         {
             {"detected, cut context", 24000, {std::nullopt, std::nullopt, 3}, "", false, true},
         }},
    };
    for (const ModelCase& m : models) {
        SCOPED_TRACE(m.what);
        auto loaded = load_whisper_buffer(api(), as_bytes(*m.bytes));
        ASSERT_TRUE(loaded.has_value());
        ASSERT_TRUE(loaded->states);
        // The same context without a pool: every decode makes its own state.
        WhisperModel fresh{loaded->api, loaded->context, nullptr};

        std::vector<std::string> expected;
        bool any_fell_back = false;
        for (const Case& c : m.cases) {
            auto audio = audio_of(c);
            DecodeTiming timing;
            expected.push_back(describe(decode_chunk(fresh, false, all_speech(), inputs(c, audio), c.retry, &timing)));
            ASSERT_FALSE(expected.back().starts_with("error")) << c.what << ": " << expected.back();
            any_fell_back |= timing.fell_back;
        }
        // Twice through on the kept state, the second time backwards, so that
        // each case follows decodes of other languages, prompts and contexts.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t n = 0; n < m.cases.size(); ++n) {
                const std::size_t i = pass == 0 ? n : m.cases.size() - 1 - n;
                const Case& c = m.cases[i];
                auto audio = audio_of(c);
                EXPECT_EQ(describe(decode_chunk(*loaded, false, all_speech(), inputs(c, audio), c.retry)), expected[i])
                    << c.what << " (pass " << pass << ")";
            }
        }
        // The speaking model's state was kept throughout; the random model's
        // fallbacks gave theirs up.
        EXPECT_EQ(loaded->states->idle(), any_fell_back ? 0u : 1u);
        EXPECT_EQ(any_fell_back, m.bytes == &tiny_model(true));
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
    auto audio = tone(24000);
    const DecodeInputs english{audio, LanguagePlan{std::string("en"), std::nullopt, 1}, {}, false, false};
    {
        auto loaded = load_whisper_buffer(counting, as_bytes(speaking_model()));
        ASSERT_TRUE(loaded.has_value());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(decode_chunk(*loaded, false, all_speech(), english, false));
        EXPECT_EQ(made.load(), 1);
        EXPECT_EQ(freed.load(), 0);

        // Two decodes at once each have their own state; both are kept.
        std::vector<std::thread> both;
        for (int i = 0; i < 2; ++i)
            both.emplace_back([&] {
                for (int k = 0; k < 3; ++k) EXPECT_TRUE(decode_chunk(*loaded, false, all_speech(), english, false));
            });
        for (auto& t : both) t.join();
        EXPECT_LE(made.load(), 2);
        EXPECT_EQ(loaded->states->idle(), std::size_t(made.load()));
        EXPECT_EQ(freed.load(), 0);
    }
    // The model went, and its states with it.
    EXPECT_EQ(freed.load(), made.load());

    made = 0;
    freed = 0;
    {
        auto loaded = load_whisper_buffer(counting, as_bytes(speaking_model()));
        ASSERT_TRUE(loaded.has_value());
        const DecodeInputs live{audio, LanguagePlan{std::string("en"), std::nullopt, 1}, {}, false, true};
        const DecodeInputs detecting{audio, LanguagePlan{std::nullopt, std::nullopt, 3}, {}, false, false};
        struct Step {
            const char* what;
            const DecodeInputs* in;
            int made, freed;
        };
        const Step steps[] = {
            {"a live chunk cuts the context", &live, 1, 0},
            {"a chosen language takes the cut state", &english, 1, 0},
            {"left at the full context, a detection takes it", &detecting, 1, 0},
            {"cut again", &live, 1, 0},
            {"a detection does not take a cut state: a fresh one replaces it", &detecting, 2, 1},
        };
        for (const Step& s : steps) {
            ASSERT_TRUE(decode_chunk(*loaded, false, all_speech(), *s.in, false)) << s.what;
            EXPECT_EQ(made.load(), s.made) << s.what;
            EXPECT_EQ(freed.load(), s.freed) << s.what;
            EXPECT_EQ(loaded->states->idle(), 1u) << s.what;
        }
    }
    EXPECT_EQ(freed.load(), made.load());
}

// ---- what whisper keeps in a state, shown on the library itself ----

whisper_full_params english_params(int audio_ctx, float temperature_inc) {
    whisper_full_params* d = api().full_default_params_by_ref(WHISPER_SAMPLING_GREEDY);
    whisper_full_params p = *d;
    api().free_params(d);
    p.n_threads = 2;
    p.greedy.best_of = 1;  // as the program decodes
    p.language = "en";
    p.no_context = true;
    p.audio_ctx = audio_ctx;
    p.temperature_inc = temperature_inc;
    p.print_progress = false;
    return p;
}

std::vector<float> pcm_of(std::size_t samples) {
    auto audio = tone(samples);
    std::vector<float> pcm(audio.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = float(audio[i]) / 32767.0f;
    return pcm;
}

std::vector<float> language_probs(whisper_context* ctx, whisper_state* state, const std::vector<float>& pcm) {
    std::vector<float> probs(std::size_t(api().lang_max_id() + 1), 0.0f);
    EXPECT_EQ(api().pcm_to_mel_with_state(ctx, state, pcm.data(), int(pcm.size()), 2), 0);
    EXPECT_GE(api().lang_auto_detect_with_state(ctx, state, 0, 2, probs.data()), 0);
    return probs;
}

std::vector<whisper_token> tokens_of(whisper_state* state) {
    std::vector<whisper_token> out;
    for (int i = 0; i < api().full_n_segments_from_state(state); ++i)
        for (int j = 0; j < api().full_n_tokens_from_state(state, i); ++j)
            out.push_back(api().full_get_token_data_from_state(state, i, j).id);
    return out;
}

TEST(DecodeState, WhisperDetectsAtTheContextSizeALastDecodeLeft) {
    auto loaded = load_whisper_buffer(api(), as_bytes(tiny_model(true)));
    ASSERT_TRUE(loaded.has_value());
    whisper_context* ctx = loaded->context.get();
    const auto pcm = pcm_of(24000);
    whisper_state* fresh = api().init_state(ctx);
    whisper_state* used = api().init_state(ctx);
    ASSERT_EQ(api().full_with_state(ctx, used, english_params(audio_ctx_for(pcm.size(), true, false), 0.0f), pcm.data(),
                                    int(pcm.size())),
              0);
    EXPECT_NE(language_probs(ctx, used, pcm), language_probs(ctx, fresh, pcm));
    // A decode at the full context puts it back.
    ASSERT_EQ(api().full_with_state(ctx, used, english_params(0, 0.0f), pcm.data(), int(pcm.size())), 0);
    EXPECT_EQ(language_probs(ctx, used, pcm), language_probs(ctx, fresh, pcm));
    api().free_state(fresh);
    api().free_state(used);
}

TEST(DecodeState, WhisperSamplesOnFromWhereTheLastFallbackLeftTheGenerator) {
    auto loaded = load_whisper_buffer(api(), as_bytes(tiny_model(true)));
    ASSERT_TRUE(loaded.has_value());
    whisper_context* ctx = loaded->context.get();
    const auto pcm = pcm_of(16000);
    // One fallback step at most: the greedy pass, then one sampled pass.
    const auto params = english_params(0, 1.0f);
    auto decode_fresh = [&] {
        whisper_state* s = api().init_state(ctx);
        EXPECT_EQ(api().full_with_state(ctx, s, params, pcm.data(), int(pcm.size())), 0);
        auto tokens = tokens_of(s);
        api().free_state(s);
        return tokens;
    };
    const auto first = decode_fresh();
    EXPECT_EQ(decode_fresh(), first) << "a fresh state samples the same way every time";
    whisper_state* kept = api().init_state(ctx);
    ASSERT_EQ(api().full_with_state(ctx, kept, params, pcm.data(), int(pcm.size())), 0);
    ASSERT_EQ(tokens_of(kept), first);
    ASSERT_EQ(api().full_with_state(ctx, kept, params, pcm.data(), int(pcm.size())), 0);
    EXPECT_NE(tokens_of(kept), first) << "the second decode on a kept state drew other samples";
    api().free_state(kept);
}

}  // namespace
}  // namespace zelmapp::transcribe
