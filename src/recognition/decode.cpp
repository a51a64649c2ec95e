/*
 * Turns a chunk of 16-bit, 16 kHz audio into text with whisper, and leaves the model alone when a
 * speech detector hears nothing. decode_chunk drives one decode: a pre-pass scores 256-sample
 * frames, a StateLease takes a decoding state from the model's StatePool, prompt and language are
 * settled, whisper runs, and its segments are collected before the lease ends. decode_with_retry
 * sits above it and decodes a second time, without prompt or carried text, when the first text
 * repeats itself. The pool is shared between decodes under its mutex, while a leased state belongs
 * to one decode. A stop flag, when given, is polled in the pre-pass and inside whisper, and ends
 * the decode with its own error.
 */
#include "recognition/decode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "audio/vad.h"
#include "base/guarded.h"
#include "base/os.h"
#include "base/utf8.h"
#include "shell/diag.h"

namespace zelmapp::transcribe {
namespace {

constexpr std::string_view TARGET = "zelmapp_lib::transcribe";
// Measured in detected speech, not in length of audio: a ten-second chunk with 1.5 s of speech is
// still decoded without a prompt.
constexpr uint32_t PRIMING_FLOOR_MS = 2000;
// Two seconds at 16 samples per millisecond.
constexpr std::size_t SHORT_AUDIO_SAMPLES = 32000;
constexpr uint32_t SHORT_SPEECH_MS = 2000;
// In units of 16-bit samples (full scale 32767), taken over the speech frames alone, so silence
// around quiet speech does not lower it further.
constexpr double QUIET_RMS = 100.0;
constexpr float CONFIDENT_DETECTION = 0.9f;
// An exclusive limit: 272000 samples, exactly 17 s, is the longest chunk that may get a shortened
// audio context.
constexpr std::size_t SHORT_CTX_LIMIT = 272001;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strips ASCII whitespace alone and returns a view into the argument, so the caller's string has
// to outlive the result.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Letters and numbers by Unicode category. Combining marks are in neither group, so a mark written
// as its own code point ends a word in split_words.
bool is_alnum(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

// The code point that ends just before `offset`, or -1.
UChar32 code_point_before(std::string_view s, std::size_t offset) {
    // Offset 0 has nothing before it. Bytes that are not well-formed UTF-8 also come out negative
    // from the ICU macro, so callers need a single test, c < 0, for both cases.
    if (offset == 0) return -1;
    int32_t i = static_cast<int32_t>(offset);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
    return c;
}
UChar32 code_point_at(std::string_view s, std::size_t offset) {
    if (offset >= s.size()) return -1;
    int32_t i = static_cast<int32_t>(offset);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

// Thai, the Japanese kana, Hangul syllables and the main block of CJK ideographs. Text in these
// scripts can run on without spaces, where split_words would see one long word and a repeat inside
// it would go unnoticed.
bool no_space_script(UChar32 c) {
    return (c >= 0x0E00 && c <= 0x0E7F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0x4E00 && c <= 0x9FFF);
}

// The fourth non-overlapping occurrence of a window of six with at least
// three distinct items.
template <class T>
bool windows_loop(const std::vector<T>& items) {
    constexpr std::size_t WINDOW = 6;
    // Four separate windows of six need 24 items, so a shorter text cannot hold a loop.
    if (items.size() < 24) return false;
    // The key is the window's content, so the repeats need not follow one another directly. The
    // stored end is what keeps overlapping occurrences from being counted twice.
    std::map<std::vector<T>, std::pair<int, std::size_t>> seen;  // count, end of the last counted occurrence
    for (std::size_t start = 0; start + WINDOW <= items.size(); ++start) {
        std::vector<T> window(items.begin() + start, items.begin() + start + WINDOW);
        std::set<T> distinct(window.begin(), window.end());
        // Leaves out plain stutter such as "no no no no no no", which has one distinct item, and
        // two-word alternation, which has two.
        if (distinct.size() < 3) continue;
        auto [it, fresh] = seen.try_emplace(std::move(window), 1, start + WINDOW);
        if (fresh) continue;
        // Counts an occurrence that begins at or after the end of the last counted one. For "a b
        // c" said eight times, the window "a b c a b c" appears at 0, 3, 6, 9, 12, 15 and 18, but
        // counts at 0, 6, 12 and 18; the fourth count, at 18, reports the loop.
        if (start >= it->second.second) {
            it->second.first += 1;
            it->second.second = start + WINDOW;
            if (it->second.first > 3) return true;
        }
    }
    return false;
}

// Fits the voice detector to the FrameScorer interface. It overrides score_run as well, so that a
// run of frames reaches the detector in one call in place of the base class's frame-by-frame loop.
class NeuralScorer final : public FrameScorer {
public:
    explicit NeuralScorer(audio::VoiceDetector d) : detector_(std::move(d)) {}
    float score(std::span<const int16_t, 256> frame) override { return detector_.score(frame); }
    void score_run(std::span<const int16_t> samples, std::span<float> scores) override {
        detector_.score_run(samples, scores);
    }

private:
    audio::VoiceDetector detector_;
};

// Whisper reports times in hundredths of a second. Values that would overflow when multiplied by
// ten are pinned to the ends of the range, since signed overflow is undefined.
int64_t centis_to_ms(int64_t t) {
    if (t > INT64_MAX / 10) return INT64_MAX;
    if (t < INT64_MIN / 10) return INT64_MIN;
    return t * 10;
}

// Decides whether a language code may be written to the log: one to eight ASCII letters or
// hyphens.
bool plausible_code(std::string_view code) {
    if (code.empty() || code.size() > 8) return false;
    return std::all_of(code.begin(), code.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; });
}

// The state one decode works on: borrowed from the model's pool and given
// back, or made and freed for this decode alone when the model has no pool.
struct StateLease {
    // Held by reference, so the model must outlive the lease; the destructor reads its pool and
    // its function table.
    const WhisperModel& model;
    whisper_state* state = nullptr;
    // Starts false so that an early return between taking the state and the end of a good decode
    // throws the state away.
    bool reusable = false;  // set once the decode ran through
    // The audio context the decode ran with, handed to the pool so that a later take knows whether
    // the state was left at a cut one. 0 means the full context.
    int audio_ctx = 0;
    // The state may come back null when whisper cannot allocate one. The caller has to test it
    // before use; the destructor then does nothing.
    StateLease(const WhisperModel& m, bool detects)
        : model(m), state(m.states ? m.states->take(detects) : m.api->init_state(m.context.get())) {}
    // A copy would return the same state twice.
    StateLease(const StateLease&) = delete;
    StateLease& operator=(const StateLease&) = delete;
    ~StateLease() {
        if (!state) return;
        // Without a pool the state was made by init_state directly and is freed the same way,
        // whatever reusable says.
        if (!model.states) model.api->free_state(state);
        else if (reusable) model.states->give_back(state, audio_ctx);
        else model.states->discard(state);
    }
};

// A null flag means that this decode cannot be stopped from outside.
bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }
// The library asks this between the steps of its computations.
bool abort_when_stopped(void* stop) { return stopped(static_cast<const std::atomic<bool>*>(stop)); }

constexpr std::string_view STOPPED = "the decode was stopped: the program is ending";

std::unexpected<Error> stopped_error() { return fail(std::string(decode_code::STOPPED), std::string(STOPPED)); }
template <class... Args>
std::unexpected<Error> inference_error(fmt::format_string<Args...> text, Args&&... args) {
    return fail(std::string(decode_code::INFERENCE), fmt::format(text, std::forward<Args>(args)...));
}

// Counts, over one whisper_full_with_state, the audio windows it encoded and
// the decoding attempts it began (each attempt's first step sees no tokens
// yet). More attempts than windows: a window was decoded again at a raised
// temperature, which draws from the state's random generator.
struct AttemptCount {
    const std::atomic<bool>* stop = nullptr;
    // Both counters are raised from whisper's callbacks while the decode runs, and are read once
    // it has returned.
    int windows = 0;
    int attempts = 0;
    // Two windows decoded once give 2 attempts for 2 windows: no fallback. If one of them had to
    // be decoded again there are 3 attempts, and the state has drawn random numbers.
    bool fell_back() const { return attempts > windows; }
};
bool count_window(whisper_context*, whisper_state*, void* user) {
    auto* count = static_cast<AttemptCount*>(user);
    ++count->windows;
    // False ends the decode before the next window is encoded.
    return !stopped(count->stop);
}
void count_attempt(whisper_context*, whisper_state*, const whisper_token_data*, int n_tokens, float*, void* user) {
    // A later step of the same attempt arrives with its tokens so far, so n_tokens is above 0 and
    // it is not counted again. The logits are left as they are.
    if (n_tokens == 0) ++static_cast<AttemptCount*>(user)->attempts;
}

}  // namespace

StatePool::StatePool(const WhisperApi* api, std::shared_ptr<whisper_context> context)
    : api_(api), context_(std::move(context)) {}

StatePool::~StatePool() {
    // The body runs before the members are destroyed, so context_ still keeps the whisper context
    // alive while its states are freed.
    for (const Kept& kept : idle_) api_->free_state(kept.state);
}

// Hands out an idle state or makes a new one; null when whisper cannot make one. With `detects`, a
// state whose last decode ran at a cut audio context is passed over, because language detection
// starts before the new decode has set a context of its own.
whisper_state* StatePool::take(bool detects) {
    whisper_state* unfit = nullptr;
    {
        std::lock_guard lock(mu_);
        // Searches from the state returned last. With idle contexts 0 and 384, in that order, a
        // detecting decode skips the 384 and takes the 0, while any other decode takes the 384.
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (detects && it->audio_ctx != 0) continue;
            whisper_state* state = it->state;
            // Erases the element the reverse iterator points at: base() of a reverse iterator lies
            // one place further on, hence the step with next first. The state pointer was copied
            // out beforehand, because `it` is no longer valid after this.
            idle_.erase(std::next(it).base());
            // Every kept state has decoded, so it has at least one row of logits.
            if (float* first_row = api_->get_logits_from_state(state))
                std::fill_n(first_row, std::size_t(api_->n_vocab(context_.get())), 0.0f);
            return state;
        }
        // Only states left at a cut context: one makes way for a fresh state,
        // so the pool does not grow past the decodes that run at once.
        if (!idle_.empty()) {
            // Removed from the list under the lock but freed after it, so that other decodes do
            // not wait on the library. The same goes for making the new state.
            unfit = idle_.back().state;
            idle_.pop_back();
        }
    }
    if (unfit) api_->free_state(unfit);
    return api_->init_state(context_.get());
}

// The caller must have finished reading segments and tokens from the state: once it is on the
// list, another thread may take it at once.
void StatePool::give_back(whisper_state* state, int audio_ctx) {
    std::lock_guard lock(mu_);
    idle_.push_back(Kept{state, audio_ctx});
}

void StatePool::discard(whisper_state* state) { api_->free_state(state); }

std::size_t StatePool::idle() const { return Guarded(idle_, mu_).with([](const auto& idle) { return idle.size(); }); }

WhisperModel own_context(const WhisperApi& api, whisper_context* context) {
    const WhisperApi* a = &api;
    // The deleter keeps a pointer to the function table, so `api` must outlive the model and
    // everything that shares its context.
    std::shared_ptr<whisper_context> owned(context, [a](whisper_context* c) { a->free(c); });
    // The pool becomes a second owner of the context. The context is therefore freed after both
    // the model's handle and the pool are gone, never under states that still need it.
    auto states = std::make_shared<StatePool>(a, owned);
    return WhisperModel{a, std::move(owned), std::move(states)};
}

std::string_view language_source_text(uint8_t source) {
    // Values 4 and 5 are set by settle_language. A value without a case of its own reads as
    // "detecting".
    switch (source) {
        case 0: return "the model is English-only";
        case 1: return "chosen in Settings";
        case 2: return "detected earlier in this dictation";
        case 4: return "detected with confidence on a short chunk";
        case 5: return "a weak detection on a short chunk was not trusted";
        default: return "detecting";
    }
}

std::string format_language(const LanguagePlan& plan) {
    // A plan without a code prints as "auto", for example "auto (detecting)".
    return fmt::format("{} ({})", plan.code ? *plan.code : std::string("auto"), language_source_text(plan.source));
}

ScorerFactory neural_scorer() {
    // A new detector is created for each call of the factory, and a failure to create one is
    // passed on as the factory's error.
    return []() -> Result<std::unique_ptr<FrameScorer>> {
        auto detector = audio::VoiceDetector::create();
        if (!detector) return std::unexpected(std::move(detector).error());
        return std::make_unique<NeuralScorer>(std::move(*detector));
    };
}

void FrameScorer::score_run(std::span<const int16_t> samples, std::span<float> scores) {
    // Bounded by both spans: samples past the last whole frame are not scored, and score slots
    // beyond the frames keep their values.
    const std::size_t frames = std::min(samples.size() / 256, scores.size());
    for (std::size_t k = 0; k < frames; ++k) scores[k] = score(std::span<const int16_t, 256>(samples.data() + k * 256, 256));
}

SpeechMeasure measure_speech(std::span<const int16_t> samples, FrameScorer& scorer) {
    // A tail shorter than a frame is left out: 1000 samples give 3 scores, and the last 232
    // samples count as neither speech nor silence.
    std::vector<float> scores(samples.size() / 256);
    scorer.score_run(samples, scores);
    return measure_scores(samples, scores);
}

namespace {
// The pre-pass, scored a stretch at a time so that the program's end stops
// it within moments (the detector takes a while over a long recording);
// none once stopped.
std::optional<SpeechMeasure> measure_speech_until_stopped(std::span<const int16_t> samples, FrameScorer& scorer,
                                                          const std::atomic<bool>* stop) {
    constexpr std::size_t STRETCH_FRAMES = 32;  // half a second
    const std::size_t frames = samples.size() / 256;
    std::vector<float> scores(frames);
    // Consecutive stretches of one scorer, in order and without gaps: 70 frames are scored as 32,
    // 32 and 6. The flag is read before each stretch, so a stop during the last one is not noticed
    // here.
    for (std::size_t at = 0; at < frames; at += STRETCH_FRAMES) {
        if (stopped(stop)) return std::nullopt;
        const std::size_t n = std::min(STRETCH_FRAMES, frames - at);
        scorer.score_run(samples.subspan(at * 256, n * 256), std::span<float>(scores).subspan(at, n));
    }
    return measure_scores(samples, scores);
}
}  // namespace

// Walks the frames once, and needs at least 256 samples for each score. A frame is 16 ms at 16
// kHz, which is where the factor 16 in the times comes from.
SpeechMeasure measure_scores(std::span<const int16_t> samples, std::span<const float> scores) {
    SpeechMeasure m;
    const std::size_t frames = scores.size();
    double sum = 0;
    std::size_t speech_frames = 0;
    std::optional<std::size_t> first_speech, silence_start;
    bool in_speech = false;
    for (std::size_t k = 0; k < frames; ++k) {
        std::span<const int16_t, 256> frame(samples.data() + k * 256, 256);
        bool speech = scores[k] >= audio::SPEECH_THRESHOLD;
        if (speech) {
            ++speech_frames;
            for (int16_t s : frame) sum += double(s) * double(s);
            if (!first_speech) first_speech = k;
            // A pause is stored when speech resumes, so silence before the first speech or after
            // the last is not one. With speech in frames 0, 1 and 5, silence starts at frame 2 and
            // the pause is 32 to 80 ms.
            if (silence_start) m.pauses.push_back(Pause{uint32_t(*silence_start * 16), uint32_t(k * 16)});
            silence_start.reset();
            in_speech = true;
        } else if (in_speech) {
            silence_start = k;
            in_speech = false;
        }
    }
    m.speech_ms = uint32_t(speech_frames * 16);
    // Without speech the whole measured length counts as leading silence.
    m.leading_silence_ms = uint32_t((first_speech ? *first_speech : frames) * 16);
    // Averaged over the samples of the speech frames alone; the guard avoids a division by zero
    // when there are none.
    m.speech_rms = speech_frames ? std::sqrt(sum / double(speech_frames * 256)) : 0.0;
    return m;
}

int decode_threads(std::optional<unsigned> cpus) {
    // An unknown processor count gets a middle value. Otherwise it is half the processors within 2
    // to 8: 1 gives 2, 12 gives 6, 32 gives 8.
    if (!cpus) return 4;
    return std::clamp(int(*cpus / 2), 2, 8);
}

int prompt_budget(int n_text_ctx) {
    if (n_text_ctx < 2) return 0;
    // One token less than half the text context: with a context of 448 it is 224 - 1 = 223. A
    // context of 2 gives 0, which priming_tokens takes as no room.
    return std::min(n_text_ctx / 2, 16384) - 1;
}

// The number of encoder positions to use, 0 for the full context. The retry gets the full context,
// so a loop that came with a shortened one is not decoded under the same conditions again.
int audio_ctx_for(std::size_t samples, bool allow_short, bool retry) {
    if (!allow_short || retry || samples >= SHORT_CTX_LIMIT) return 0;
    // One position covers 320 samples, rounded up, and 256 more are added as headroom. For 32000
    // samples: 100 + 256 = 356, rounded up to a multiple of 32, 384. At the limit of 272000 it is
    // 850 + 256 = 1106, giving 1120.
    std::size_t positions = (samples + 319) / 320 + 256;
    return int((positions + 31) / 32 * 32);
}

std::optional<unsigned> available_cpus() { return os::usable_processors(); }

// Splits into lower-case runs of letters and numbers. Punctuation, spaces and malformed bytes all
// end a word and are dropped: "Don't stop" gives "don", "t", "stop".
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0, n = int32_t(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(bytes, i, n, c);
        if (c >= 0 && is_alnum(c)) {
            UChar32 lower = u_tolower(c);
            // Four bytes hold any code point in UTF-8, so the append cannot run out of room.
            char buf[4];
            int32_t len = 0;
            UBool err = false;
            U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, lower, err);
            current.append(buf, size_t(len));
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // The moved-from string has unspecified content, so it is emptied before it is filled
            // again.
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::vector<std::vector<std::string>> dedupe_prompt_terms(std::span<const std::string> texts,
                                                          std::span<const std::string> sorted_words) {
    std::vector<std::vector<std::string>> out;
    // The limit applies before the filters below, so an empty or repeated text among the first
    // three still uses up a place.
    for (const auto& text : texts.first(std::min<std::size_t>(texts.size(), 3))) {
        auto seq = split_words(text);
        // Compared as word sequences, so texts that differ in case or punctuation alone count as
        // duplicates; the first one stays.
        if (seq.empty() || std::find(out.begin(), out.end(), seq) != out.end()) continue;
        // No word list means no filter. With one, a text stays if at least one of its words is
        // listed. The list has to be sorted and in lower case, because it is searched by bisection
        // with words from split_words.
        if (!sorted_words.empty()) {
            bool any = std::any_of(seq.begin(), seq.end(), [&](const std::string& w) {
                return std::binary_search(sorted_words.begin(), sorted_words.end(), w);
            });
            if (!any) continue;
        }
        out.push_back(std::move(seq));
    }
    return out;
}

bool detect_phrase_loop(std::string_view text) {
    // Words come first. Single characters of the no-space scripts are then checked by the same
    // rule, with other characters left out, so punctuation between repeats does not hide a loop.
    if (windows_loop(split_words(text))) return true;
    std::vector<UChar32> chars;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0, n = int32_t(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(bytes, i, n, c);
        if (c >= 0 && no_space_script(c)) chars.push_back(c);
    }
    return windows_loop(chars);
}

// Works out which part of the prompt the kept tokens carry, so the result reports what whisper was
// given. The prompt is returned as given when the token text is unknown, is not a prefix of the
// trimmed prompt, or covers all of it.
PrimingPrompt prompt_as_used(const PrimingPrompt& given, std::string_view trimmed, std::optional<std::string> kept_text) {
    if (!kept_text || !trimmed.starts_with(*kept_text) || *kept_text == trimmed) return given;
    std::size_t cut = kept_text->size();
    // Back to a character boundary, then out of a word cut in two.
    while (cut > 0 && cut < trimmed.size() && !utf8::is_boundary(trimmed, cut)) --cut;
    UChar32 before = code_point_before(trimmed, cut), after = code_point_at(trimmed, cut);
    // A letter or number on both sides means the cut fell inside a word. For "red apple pie" kept
    // up to "red app", the cut moves from 7 back to 4 and the used text is "red". Kept up to "red
    // apple", the cut at 9 is followed by a space and stays.
    if (before >= 0 && after >= 0 && is_alnum(before) && is_alnum(after)) {
        while (cut > 0) {
            UChar32 c = code_point_before(trimmed, cut);
            if (c < 0 || !is_alnum(c)) break;
            int32_t j = int32_t(cut);
            U8_BACK_1(reinterpret_cast<const uint8_t*>(trimmed.data()), 0, j);
            cut = std::size_t(j);
        }
    }
    std::string used(trim(trimmed.substr(0, cut)));
    if (used.empty()) return {};
    PrimingPrompt out;
    out.text = used;
    // The word list is carried over whole, while the phrases are made again from the shortened
    // text and filtered by that list.
    out.words = given.words;
    std::string texts[] = {used};
    out.phrases = dedupe_prompt_terms(texts, out.words);
    return out;
}

// Copies the defaults and sets this decode's choices. The language and prompt pointers are
// borrowed, so what they point to must stay alive until whisper returns.
whisper_full_params full_params(const whisper_full_params& defaults, const ParamChoice& c) {
    whisper_full_params p = defaults;
    p.greedy.best_of = 1;
    p.n_threads = c.n_threads;
    // On the retry no text is carried from one window to the next, which is one way a repeated
    // phrase keeps itself going.
    if (c.retry) p.n_max_text_ctx = 0;
    p.translate = false;
    // Keeps text from an earlier decode out of this one, which matters because pooled states are
    // used again.
    p.no_context = true;
    p.no_timestamps = c.no_timestamps;
    p.single_segment = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.token_timestamps = c.token_timestamps;
    p.audio_ctx = c.audio_ctx;
    p.suppress_blank = true;
    // The first attempt at a window takes the most likely token and draws nothing at random.
    // AttemptCount notices when whisper goes beyond that.
    p.temperature = 0.0f;
    p.prompt_tokens = c.prompt_n_tokens > 0 ? c.prompt_tokens : nullptr;
    p.prompt_n_tokens = c.prompt_n_tokens > 0 ? c.prompt_n_tokens : 0;
    p.language = c.language;
    return p;
}

namespace {

// The pre-pass over the chunk: from the scores handed over with it, or with
// a detector of its own.
Result<SpeechMeasure> prepass(const ScorerFactory& scorers, const DecodeInputs& in) {
    // Ready-made scores are used when there is exactly one for each whole frame. Any other count
    // cannot be matched to the audio, so it is scored again after a warning.
    if (in.scores && in.scores->size() == in.samples.size() / 256) {
        if (stopped(in.stop)) return stopped_error();
        return measure_scores(in.samples, *in.scores);
    }
    if (in.scores)
        ZLOG_WARN(TARGET, "transcribe: {} frame scores came with {} whole frames of audio — scoring it again",
                  in.scores->size(), in.samples.size() / 256);
    // Created after the check for ready-made scores, so a decode that brings its own does not need
    // a detector at all.
    auto scorer = scorers();
    if (!scorer) {
        return fail(std::string(decode_code::NO_DETECTOR),
                    fmt::format("speech detector unavailable: {}", scorer.error().code));
    }
    auto measured = measure_speech_until_stopped(in.samples, **scorer, in.stop);
    if (!measured) return stopped_error();
    return std::move(*measured);
}

void keep_speech_figures(DecodeResult& result, const SpeechMeasure& m) {
    result.speech_ms = m.speech_ms;
    result.speech_rms = m.speech_rms;
    result.leading_silence_ms = m.leading_silence_ms;
    result.pauses = m.pauses;
}

std::vector<float> pcm_of(std::span<const int16_t> samples) {
    std::vector<float> pcm(samples.size());
    // Scales to about -1.0 to 1.0, the floating-point range whisper takes.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = float(samples[i]) / 32767.0f;
    return pcm;
}

// The kept tokens' texts joined; none when one of them is not valid text.
std::optional<std::string> text_of_tokens(const WhisperApi& api, whisper_context* ctx,
                                          std::span<const whisper_token> tokens) {
    std::string joined;
    for (whisper_token t : tokens) {
        const char* piece = api.token_to_str(ctx, t);
        // A single token can hold part of a multi-byte character, and its text is then not valid
        // UTF-8. The caller receives none, and prompt_as_used reports the prompt as given.
        if (!piece || !utf8::valid(piece)) return std::nullopt;
        joined += piece;
    }
    return joined;
}

// The priming prompt's tokens within the budget, and in `used` what of the
// prompt they carry. None on the retry, under the floor of speech, without a
// prompt or room for one, or when the prompt cannot be tokenized.
std::vector<whisper_token> priming_tokens(const WhisperApi& api, whisper_context* ctx, const PrimingPrompt& prompt,
                                          uint32_t speech_ms, bool retry, PrimingPrompt& used) {
    std::string_view trimmed = trim(prompt.text);
    const int budget = prompt_budget(api.n_text_ctx(ctx));
    if (retry) return {};
    if (speech_ms < PRIMING_FLOOR_MS) {
        ZLOG_INFO(TARGET, "transcribe: {} ms of speech is under the {} ms floor — decoding unprimed", speech_ms,
                  PRIMING_FLOOR_MS);
        return {};
    }
    if (trimmed.empty() || budget == 0) return {};
    std::string text(trimmed);
    // One slot per byte and one to spare, since the tokens of a text do not outnumber its bytes.
    std::vector<whisper_token> tokens(text.size() + 1);
    // A NUL inside the text would end the C string early and drop the rest unnoticed, so such a
    // prompt is treated as one that cannot be tokenized.
    const int count = text.find('\0') == std::string::npos
                          ? api.tokenize(ctx, text.c_str(), tokens.data(), int(tokens.size()))
                          : -1;
    if (count < 0) {
        ZLOG_WARN(TARGET, "transcribe: priming prompt not tokenizable ({}); decoding unprimed",
                  count == -1 ? "the prompt could not be tokenized" : "too many tokens");
        return {};
    }
    // The front of the prompt is kept: 300 tokens with a budget of 223 lose their last 77.
    // prompt_as_used depends on this, because it looks for the kept text as a prefix.
    const int kept = std::min(count, budget);
    if (kept < count) ZLOG_INFO(TARGET, "transcribe: priming prompt clamped {} -> {} tokens", count, budget);
    tokens.resize(std::size_t(kept));
    used = prompt_as_used(prompt, trimmed, text_of_tokens(api, ctx, tokens));
    return tokens;
}

// Where whisper's own detection, over a whole chunk, is not trusted over the
// language kept from earlier.
bool short_or_quiet(std::size_t samples, const SpeechMeasure& m) {
    // One of the three is enough: under 2 s of audio, under 2 s of speech in it, or speech that is
    // very quiet.
    return samples < SHORT_AUDIO_SAMPLES || m.speech_ms < SHORT_SPEECH_MS || m.speech_rms < QUIET_RMS;
}

struct ShortDetection {
    std::string error;  // empty: detected
    int id = -1;
    float probability = 0.0f;
};

ShortDetection detect_on_short_chunk(const WhisperApi& api, whisper_context* ctx, whisper_state* state,
                                     const std::vector<float>& pcm, int threads) {
    ShortDetection d;
    const int max_id = api.lang_max_id();
    // One slot for each language id from 0 to the largest, and at least one in any case.
    std::vector<float> probs(std::size_t(std::max(max_id + 1, 1)), 0.0f);
    // Has to come before the detection, which reads the spectrogram this call stores in the state.
    if (api.pcm_to_mel_with_state(ctx, state, pcm.data(), int(pcm.size()), threads) != 0) {
        d.error = "pcm_to_mel failed: the audio could not be analysed";
        return d;
    }
    d.id = api.lang_auto_detect_with_state(ctx, state, 0, threads, probs.data());
    if (d.id < 0) {
        d.error = fmt::format("lang_detect failed: code {}", d.id);
        return d;
    }
    // Keeps an id beyond the table from reading past its end; such an id counts as probability 0
    // and so falls back to the hint.
    d.probability = d.id <= max_id ? probs[std::size_t(d.id)] : 0.0f;
    return d;
}

// The language whisper decodes in ("auto": it detects one itself); `plan`
// then says where the language came from.
std::string settle_language(const WhisperApi& api, whisper_context* ctx, whisper_state* state,
                            const std::vector<float>& pcm, int threads, const SpeechMeasure& m, LanguagePlan& plan) {
    // A chosen language needs no detection. Without a hint there is nothing to weigh a detection
    // against, and a long, clear chunk is left to whisper itself.
    if (plan.code) return *plan.code;
    if (!plan.hint || !short_or_quiet(pcm.size(), m)) return "auto";
    const ShortDetection d = detect_on_short_chunk(api, ctx, state, pcm, threads);
    if (!d.error.empty()) {
        ZLOG_WARN(TARGET, "transcribe: language detection on a short chunk failed ({}) — whisper detects in the decode",
                  d.error);
        // The plan is left unchanged here, so its hint does not stand in for a failed detection.
        return "auto";
    }
    const char* code = api.lang_str(d.id);
    // With a hint of "de", "en" detected at 0.95 decodes in "en" with source 4, while "en" at 0.62
    // decodes in "de" with source 5. An id without a known code counts as weak too.
    if (d.probability >= CONFIDENT_DETECTION && code) {
        plan.code = code;
        plan.source = 4;
    } else {
        plan.code = plan.hint;
        plan.source = 5;
    }
    ZLOG_INFO(TARGET, "transcribe: short chunk detected {} with probability {:.2f} — decoding in {}",
              code ? code : "an unknown language", d.probability, format_language(plan));
    return *plan.code;
}

// whisper's greedy defaults with this decode's choices, and the hooks that
// count its attempts and stop it at the program's end.
Result<whisper_full_params> decode_params(const WhisperApi& api, const ParamChoice& choice, AttemptCount& attempts) {
    whisper_full_params* defaults = api.full_default_params_by_ref(WHISPER_SAMPLING_GREEDY);
    if (!defaults) return inference_error("whisper inference failed: no default parameters");
    whisper_full_params params = full_params(*defaults, choice);
    // The library allocated the defaults. They are freed once their fields have been copied, and
    // before any later step could return early.
    api.free_params(defaults);
    // Without a flag whisper's own abort setting stays as it was.
    if (attempts.stop) {
        params.abort_callback = abort_when_stopped;
        // The C interface takes a plain void pointer. The callback turns it back to const and just
        // reads it.
        params.abort_callback_user_data = const_cast<std::atomic<bool>*>(attempts.stop);
    }
    params.encoder_begin_callback = count_window;
    // Whisper holds the address of the caller's counter, so that object must stay in place until
    // the decode has returned.
    params.encoder_begin_callback_user_data = &attempts;
    params.logits_filter_callback = count_attempt;
    params.logits_filter_callback_user_data = &attempts;
    return params;
}

// whisper_full_with_state over the chunk; `inside_ms` is the time it took.
Status run_inference(const WhisperApi& api, whisper_context* ctx, whisper_state* state,
                     const whisper_full_params& params, const std::vector<float>& pcm, const std::atomic<bool>* stop,
                     double& inside_ms) {
    auto t_inside = Clock::now();
    int rc = 0;
    // An exception from the library becomes an ordinary error here, so it does not pass through
    // the callers. inside_ms keeps its earlier value in that case.
    try {
        rc = api.full_with_state(ctx, state, params, pcm.data(), int(pcm.size()));
    } catch (const std::exception& e) {
        return inference_error("whisper inference failed: {}", e.what());
    } catch (...) {
        return inference_error("whisper inference failed: the library raised an error");
    }
    inside_ms = ms_since(t_inside);
    // Tested before the return code, because a decode ended by the callbacks may come back as a
    // failure and would then be reported as a broken one.
    if (stopped(stop)) return stopped_error();
    if (rc != 0) return inference_error("whisper inference failed: code {}", rc);
    return {};
}

// What whisper left in the state, before the text is trimmed: the segments'
// texts run together, each segment's end in it, each text token's span, and
// whether the token texts add up to the segment texts.
struct Collected {
    struct RawToken {
        // Byte offsets into the joined text, before the trim.
        std::size_t start, end;
        int64_t t0, t1;
    };
    struct RawSegment {
        std::size_t end;
        int64_t t0, t1;
    };
    std::string text;
    std::vector<RawSegment> segments;
    std::vector<RawToken> tokens;
    std::vector<float> no_speech_probs;
    // Turns false for the whole decode at the first segment that does not match, because later
    // spans could not be told from wrong ones.
    bool lined_up = true;
};

Collected collect_segments(const WhisperApi& api, whisper_context* ctx, whisper_state* state) {
    const whisper_token eot = api.token_eot(ctx);
    Collected c;
    // Advances by the lengths of the token texts, while c.text grows by whole segments. For "
    // Hello there" the tokens " Hello" and " there" give 0 to 6 and 6 to 12, equal to the
    // segment's 12 bytes.
    std::size_t token_offset = 0;
    const int n_segments = api.full_n_segments_from_state(state);
    for (int i = 0; i < n_segments; ++i) {
        c.no_speech_probs.push_back(api.full_get_segment_no_speech_prob_from_state(state, i));
        const char* seg_text = api.full_get_segment_text_from_state(state, i);
        if (seg_text && utf8::valid(seg_text)) {
            c.text += seg_text;
        } else {
            ZLOG_WARN(TARGET, "transcribe: segment {} text decode failed: {}", i, "not valid UTF-8");
        }
        const int n_tokens = api.full_n_tokens_from_state(state, i);
        for (int j = 0; j < n_tokens; ++j) {
            whisper_token_data data = api.full_get_token_data_from_state(state, i, j);
            // Ids from the end-of-text token upwards are control and timestamp tokens, which have
            // no part in the segment text.
            if (data.id >= eot) continue;
            const char* piece = api.full_get_token_text_from_state(ctx, state, i, j);
            // A piece that holds part of a character gets length 0. The sum then falls short of
            // the segment, and the check below marks the spans as unusable.
            std::size_t len = (piece && utf8::valid(piece)) ? std::char_traits<char>::length(piece) : 0;
            c.tokens.push_back(Collected::RawToken{token_offset, token_offset + len, data.t0, data.t1});
            token_offset += len;
        }
        // A segment without valid text is stored as well, with the same end as the one before it,
        // so segments and no_speech_probs stay in step.
        c.segments.push_back(Collected::RawSegment{c.text.size(), api.full_get_segment_t0_from_state(state, i),
                                                   api.full_get_segment_t1_from_state(state, i)});
        if (token_offset != c.text.size()) c.lined_up = false;
        // Starts the next segment at its true offset even after a mismatch.
        token_offset = c.text.size();
    }
    return c;
}

// The trimmed text, with the segment ends and token spans moved by what the
// trim took off its front; token spans only when they line up with the text.
void shape_result(DecodeResult& result, Collected c, bool segment_times, bool token_times) {
    std::string_view whole(c.text);
    std::size_t lead = 0;
    while (lead < whole.size() && is_space(whole[lead])) ++lead;
    result.text = std::string(trim(whole));
    result.no_speech_probs = std::move(c.no_speech_probs);
    // Moves an offset into the trimmed text and keeps it inside. For " Hi there ", lead is 1 and
    // the text has 8 bytes: the segment end 10 becomes 9, then 8, and the token " Hi" at 0 to 3
    // becomes 0 to 2.
    auto shift = [&](std::size_t off) -> uint64_t {
        std::size_t v = off > lead ? off - lead : 0;
        return std::min<uint64_t>(v, result.text.size());
    };
    if (segment_times) {
        for (const auto& s : c.segments)
            result.segments.push_back(SegmentSpan{shift(s.end), centis_to_ms(s.t0), centis_to_ms(s.t1)});
    }
    if (token_times && c.lined_up) {
        for (const auto& t : c.tokens) {
            TokenSpan span{shift(t.start), shift(t.end), centis_to_ms(t.t0), centis_to_ms(t.t1)};
            // Drops tokens that lay wholly in the trimmed whitespace or had no text, since their
            // span is empty after the shift.
            if (span.end > span.start) result.tokens.push_back(span);
        }
    }
}

// The language whisper detected in a decode that left it to whisper.
void note_detected_language(const WhisperApi& api, whisper_state* state, DecodeResult& result) {
    const int id = api.full_lang_id_from_state(state);
    const char* code = api.lang_str(id);
    if (!code) return;
    result.detected_language = code;
    // Affects the log line alone; the result holds the code either way.
    if (plausible_code(code)) {
        ZLOG_INFO(TARGET, "transcribe: auto-detected language {} (id {})", code, id);
    } else {
        ZLOG_INFO(TARGET, "transcribe: auto-detected language of an unrecognized code (id {})", id);
    }
}

// No segment after speech the detector heard for long enough: the model
// stayed silent over it, which is not the same as hearing nothing.
DecodeOutcome outcome_of(bool any_segment, uint32_t speech_ms) {
    if (any_segment) return DecodeOutcome::Text;
    return speech_ms >= SHORT_SPEECH_MS ? DecodeOutcome::SilentModel : DecodeOutcome::NothingHeard;
}

}  // namespace

DecodeAnswer decode_chunk(const WhisperModel& model, bool no_timestamps, const ScorerFactory& scorers,
                          const DecodeInputs& in, bool retry, DecodeTiming* timing) {
    auto t_start = Clock::now();
    DecodeResult result;
    // An empty chunk is a success with an untouched result, and neither detector nor model is
    // used.
    if (in.samples.empty()) return result;

    const SpeechMeasure m = ZELM_TRY(prepass(scorers, in));
    const double prepass_ms = ms_since(t_start);
    keep_speech_figures(result, m);
    // Without a speech frame the model is not asked, and the result still carries the speech
    // figures of the pre-pass.
    if (m.speech_ms == 0) {
        ZLOG_INFO(TARGET, "transcribe: the speech detector heard no speech in {} ms of audio — not decoded",
                  in.samples.size() / 16);
        return result;
    }

    const WhisperApi& api = *model.api;
    whisper_context* ctx = model.context.get();
    const std::vector<float> pcm = pcm_of(in.samples);

    auto t_state = Clock::now();
    // A decode without a language chosen detects one, on a short chunk here
    // and otherwise inside whisper_full_with_state.
    StateLease state(model, !in.plan.code);
    const double state_ms = ms_since(t_state);
    if (!state.state) {
        return fail(std::string(decode_code::NO_STATE),
                    "create_state failed: whisper could not allocate a decoding state");
    }

    // result.prompt is filled in here only when tokens are handed to whisper; otherwise it stays
    // empty, which tells the caller that the decode was unprimed.
    const std::vector<whisper_token> prompt_tokens =
        priming_tokens(api, ctx, in.prompt, m.speech_ms, retry, result.prompt);
    const int threads = decode_threads(available_cpus());
    // A copy, because settle_language records its decision in it and the inputs are const.
    LanguagePlan plan = in.plan;
    // Runs on the leased state before the decode. The string must live until run_inference has
    // returned, since choice.language points into it.
    const std::string language = settle_language(api, ctx, state.state, pcm, threads, m, plan);
    ZLOG_INFO(TARGET, "transcribe: language {} ({} samples, {:.2f}s)", format_language(plan), in.samples.size(),
              double(in.samples.size()) / 16000.0);

    ParamChoice choice;
    choice.n_threads = threads;
    choice.retry = retry;
    choice.no_timestamps = no_timestamps;
    // Token times are computed when the caller wants them and timestamps are on; shape_result is
    // given the same choice.
    choice.token_timestamps = !(in.skip_token_times || no_timestamps);
    choice.audio_ctx = audio_ctx_for(in.samples.size(), in.allow_short_audio_ctx, retry);
    choice.prompt_tokens = prompt_tokens.data();
    choice.prompt_n_tokens = int(prompt_tokens.size());
    choice.language = language.c_str();
    AttemptCount attempts;
    attempts.stop = in.stop;
    const whisper_full_params params = ZELM_TRY(decode_params(api, choice, attempts));
    double inside_ms = 0;
    // If the run fails or is stopped, reusable is still false and the lease discards the state in
    // whatever condition it was left.
    ZELM_TRY_VOID(run_inference(api, ctx, state.state, params, pcm, in.stop, inside_ms));
    // Kept only after a decode that reached the decoder (audio under a tenth
    // of a second is not decoded) and never sampled.
    state.reusable = attempts.attempts > 0 && !attempts.fell_back();
    state.audio_ctx = choice.audio_ctx;

    // Must happen while the lease holds the state, because the segments live inside it.
    Collected collected = collect_segments(api, ctx, state.state);
    // Read before the move on the next line empties the collection.
    const bool any_segment = !collected.segments.empty();
    shape_result(result, std::move(collected), !no_timestamps, choice.token_timestamps);
    // A language that was chosen, or settled on a short chunk, is already known and is not
    // reported as detected by whisper.
    if (language == "auto") note_detected_language(api, state.state, result);
    result.outcome = outcome_of(any_segment, m.speech_ms);
    // Filled in for a finished decode alone; the early returns leave the caller's timing as it
    // was.
    if (timing) *timing = DecodeTiming{inside_ms, ms_since(t_start), prepass_ms, state_ms, attempts.fell_back()};
    return result;
}

// Decodes at most twice. The second call passes retry as true, which in decode_chunk drops the
// prompt, the text carried between windows and the shortened audio context.
DecodeAnswer decode_with_retry(const DecodeFn& decode, const DecodeInputs& in) {
    auto first = decode(in, false);
    if (!first) return first;
    if (!detect_phrase_loop(first->text)) return first;
    ZLOG_WARN(TARGET, "transcribe: repeated phrase loop detected; retrying once without rolling context");
    auto second = decode(in, true);
    // A retry that fails, even because it was stopped, does not cost the caller the text already
    // in hand.
    if (!second) {
        ZLOG_WARN(TARGET, "transcribe: context-free retry failed; preserving the first decode: {}",
                  second.error().message);
        return first;
    }
    if (trim(second->text).empty()) {
        ZLOG_WARN(TARGET, "transcribe: context-free retry produced no text; preserving the first decode");
        return first;
    }
    // A loop in the second text is logged and accepted, so there is no third decode.
    if (detect_phrase_loop(second->text))
        ZLOG_WARN(TARGET, "transcribe: context-free retry still contains a repeated phrase loop");
    return second;
}

}  // namespace zelmapp::transcribe
