// Writes small whisper models for tests and benchmarks: the file format
// whisper.cpp reads (magic, hyper-parameters, mel filters, vocabulary, named
// tensors), with random or zero weights. The text such a model produces is
// meaningless, but loading, encoding and decoding run the real code paths.
//
// A speaking model (Shape::words) says the given words for any audio. Its
// decoder blocks are zero, so each step's output depends on the last token
// alone, through the tied token embedding and the final layer norm: every
// token of the prompt (start, task, timestamps) leads to the first word, each
// word to the next, the last word to the end of text.
// Header-only so that the tests, the benchmark and the command-line tool
// share one writer without a library of their own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zelmapp::test_model {

struct Shape {
    int32_t n_vocab = 51864;  // 51865 and more: multilingual
    int32_t n_audio_ctx = 1500;
    int32_t n_audio_state = 64;
    int32_t n_audio_head = 2;
    int32_t n_audio_layer = 1;
    int32_t n_text_ctx = 448;
    int32_t n_text_state = 64;
    int32_t n_text_head = 2;
    int32_t n_text_layer = 1;
    int32_t n_mels = 80;
    int32_t ftype = 1;         // 1: f16 weights (the encoder's convolutions need them), 0: f32
    bool zero_weights = false; // zeros are enough for timing and quick to write
    bool with_tensors = true;
    uint64_t seed = 1;
    // Words the model says for any audio, in any language it is asked for:
    // English words, each once, at most MAX_WORDS, letters and digits only.
    std::vector<std::string> words;
};

inline constexpr std::size_t MAX_WORDS = 12;

// The base-sized English model: state 512, 6 layers, f16 weights.
inline Shape base_sized() {
    Shape s;
    s.n_audio_state = 512;
    s.n_audio_head = 8;
    s.n_audio_layer = 6;
    s.n_text_state = 512;
    s.n_text_head = 8;
    s.n_text_layer = 6;
    s.ftype = 1;
    s.zero_weights = true;
    return s;
}

namespace detail {

class Writer {
public:
    explicit Writer(const Shape& shape) : shape_(shape), rng_(shape.seed ? shape.seed : 1) {}
    std::vector<unsigned char> bytes;

    void i32(int32_t v) { raw(&v, 4); }
    void u32(uint32_t v) { raw(&v, 4); }
    void f32(float v) { raw(&v, 4); }
    void raw(const void* p, std::size_t n) {
        auto* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }

    // One tensor: dims as ggml counts them (ne0 first); type 0 f32, 1 f16.
    // Its values: `values` when given (ne0 varies fastest), zeros when
    // `zeros`, else the shape's random or zero weights.
    void tensor(const std::string& name, std::vector<int32_t> ne, int32_t type, const std::vector<float>* values = nullptr,
                bool zeros = false) {
        i32(int32_t(ne.size()));
        i32(int32_t(name.size()));
        i32(type);
        std::size_t count = 1;
        for (int32_t d : ne) {
            i32(d);
            count *= std::size_t(d);
        }
        raw(name.data(), name.size());
        std::size_t width = type == 1 ? 2 : 4;
        std::size_t at = bytes.size();
        bytes.resize(at + count * width, 0);
        if (!values && (zeros || shape_.zero_weights)) return;
        for (std::size_t i = 0; i < count; ++i) {
            float v = values ? (*values)[i] : next_weight();
            if (type == 1) {
                uint16_t h = to_half(v);
                std::memcpy(&bytes[at + i * 2], &h, 2);
            } else {
                std::memcpy(&bytes[at + i * 4], &v, 4);
            }
        }
    }

private:
    float next_weight() {
        rng_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = rng_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (float(z >> 40) / float(1 << 24) - 0.5f) * 0.2f;
    }
    static uint16_t to_half(float f) {
        uint32_t x;
        std::memcpy(&x, &f, 4);
        uint32_t sign = (x >> 16) & 0x8000u;
        int32_t exp = int32_t((x >> 23) & 0xff) - 127 + 15;
        uint32_t mant = (x >> 13) & 0x3ffu;
        if (exp <= 0) return uint16_t(sign);
        if (exp >= 31) return uint16_t(sign | 0x7c00u);
        return uint16_t(sign | (uint32_t(exp) << 10) | mant);
    }
    const Shape& shape_;
    uint64_t rng_;
};

// `zero`: every weight and bias zero, so the block adds nothing to its input.
inline void block(Writer& w, const std::string& p, int32_t s, int32_t wtype, bool cross, bool zero = false) {
    auto t = [&](const std::string& name, std::vector<int32_t> ne, int32_t type) {
        w.tensor(name, std::move(ne), type, nullptr, zero);
    };
    auto norm = [&](const std::string& n) {
        t(p + n + ".weight", {s}, 0);
        t(p + n + ".bias", {s}, 0);
    };
    auto attn = [&](const std::string& n) {
        t(p + n + ".query.weight", {s, s}, wtype);
        t(p + n + ".query.bias", {s}, 0);
        t(p + n + ".key.weight", {s, s}, wtype);
        t(p + n + ".value.weight", {s, s}, wtype);
        t(p + n + ".value.bias", {s}, 0);
        t(p + n + ".out.weight", {s, s}, wtype);
        t(p + n + ".out.bias", {s}, 0);
    };
    norm("mlp_ln");
    t(p + "mlp.0.weight", {s, 4 * s}, wtype);
    t(p + "mlp.0.bias", {4 * s}, 0);
    t(p + "mlp.2.weight", {4 * s, s}, wtype);
    t(p + "mlp.2.bias", {s}, 0);
    norm("attn_ln");
    attn("attn");
    if (cross) {
        norm("cross_attn_ln");
        attn("cross_attn");
    }
}

// The speaking decoder's tied token embedding and final norm. Token classes
// form a chain c0 (every token after the end of text: start, task,
// timestamps) -> word 1 -> ... -> word k -> end of text. Class j embeds as
// s (f_j - f_(j+1)), with f_m a unit vector on coordinates 2m and 2m+1 of
// opposite signs, so every embedding has mean zero and the same norm and the
// norm scales it by 8/(s sqrt 2). With the norm's weight -1 the logit of class
// t after class i is K (d(t,i+1) + d(t,i-1) - 2 d(t,i)) + b_t, K = 4 s sqrt 2;
// the bias term b_t (the norm's bias against each embedding) rises along the
// chain, so the next class beats the one before, and is very low for c0, so
// that no timestamp outweighs a word.
struct SpeakingDecoder {
    std::vector<float> embedding;  // n_vocab rows of n_text_state
    std::vector<float> norm_weight, norm_bias;
};

inline SpeakingDecoder speaking_decoder(const Shape& shape, int32_t first_word_token) {
    const int32_t d = shape.n_text_state;
    const int32_t eot = shape.n_vocab >= 51865 ? 50257 : 50256;  // multilingual and English models
    const auto k = static_cast<int32_t>(shape.words.size());
    const float scale = 12.0f;
    const float root_half = 0.70710678f;
    SpeakingDecoder out;
    out.embedding.assign(std::size_t(shape.n_vocab) * std::size_t(d), 0.0f);
    out.norm_weight.assign(std::size_t(d), -1.0f);
    out.norm_bias.assign(std::size_t(d), 0.0f);
    auto feature = [&](std::vector<float>& v, std::size_t at, int32_t m, float amount) {
        v[at + std::size_t(2 * m)] += amount * root_half;
        v[at + std::size_t(2 * m + 1)] -= amount * root_half;
    };
    auto embed = [&](int32_t token, int32_t cls) {
        const std::size_t row = std::size_t(token) * std::size_t(d);
        feature(out.embedding, row, cls, scale);
        feature(out.embedding, row, cls + 1, -scale);
    };
    for (int32_t t = eot + 1; t < shape.n_vocab; ++t) embed(t, 0);
    for (int32_t j = 1; j <= k; ++j) embed(first_word_token + j - 1, j);
    embed(eot, k + 1);
    // The norm's bias: coefficients c_m on f_m with s (c_t - c_(t+1)) = b_t.
    float c = 0.0f;
    for (int32_t t = 0; t <= k + 1; ++t) {
        feature(out.norm_bias, 0, t, c);
        const float b = t == 0 ? -40.0f : 3.0f * float(t);
        c -= b / scale;
    }
    feature(out.norm_bias, 0, k + 2, c);
    return out;
}

}  // namespace detail

// The whole model file.
inline std::vector<unsigned char> write(const Shape& s) {
    detail::Writer w(s);
    w.u32(0x67676d6c);
    for (int32_t v : {s.n_vocab, s.n_audio_ctx, s.n_audio_state, s.n_audio_head, s.n_audio_layer, s.n_text_ctx,
                      s.n_text_state, s.n_text_head, s.n_text_layer, s.n_mels, s.ftype})
        w.i32(v);
    // Mel filters: a plain triangular bank is enough.
    const int32_t n_fft = 201;
    w.i32(s.n_mels);
    w.i32(n_fft);
    for (int32_t m = 0; m < s.n_mels; ++m)
        for (int32_t k = 0; k < n_fft; ++k) w.f32(k == (m * n_fft) / s.n_mels ? 1.0f : 0.0f);
    // A short vocabulary of letters and syllables; the loader fills the rest.
    // " " must be there: blank suppression looks it up by text.
    std::vector<std::string> tokens = {" "};
    for (char c = 'a'; c <= 'z'; ++c) tokens.push_back(std::string(1, c));
    for (char c = 'a'; c <= 'z'; ++c) tokens.push_back(std::string(" ") + c + "o");
    for (char c = '0'; c <= '9'; ++c) tokens.push_back(std::string(1, c));
    tokens.push_back(".");
    tokens.push_back(",");
    const auto first_word_token = int32_t(tokens.size());
    for (const auto& word : s.words) tokens.push_back(" " + word);
    w.i32(int32_t(tokens.size()));
    for (const auto& t : tokens) {
        w.u32(uint32_t(t.size()));
        w.raw(t.data(), t.size());
    }
    if (!s.with_tensors) return std::move(w.bytes);
    const int32_t wt = s.ftype == 1 ? 1 : 0;
    const int32_t as = s.n_audio_state, ts = s.n_text_state;
    w.tensor("encoder.positional_embedding", {as, s.n_audio_ctx}, 0);
    w.tensor("encoder.conv1.weight", {3, s.n_mels, as}, wt);
    w.tensor("encoder.conv1.bias", {1, as}, 0);
    w.tensor("encoder.conv2.weight", {3, as, as}, wt);
    w.tensor("encoder.conv2.bias", {1, as}, 0);
    w.tensor("encoder.ln_post.weight", {as}, 0);
    w.tensor("encoder.ln_post.bias", {as}, 0);
    for (int32_t i = 0; i < s.n_audio_layer; ++i)
        detail::block(w, "encoder.blocks." + std::to_string(i) + ".", as, wt, false);
    if (s.words.empty()) {
        w.tensor("decoder.positional_embedding", {ts, s.n_text_ctx}, 0);
        w.tensor("decoder.token_embedding.weight", {ts, s.n_vocab}, wt);
        w.tensor("decoder.ln.weight", {ts}, 0);
        w.tensor("decoder.ln.bias", {ts}, 0);
    } else {
        const auto speaking = detail::speaking_decoder(s, first_word_token);
        w.tensor("decoder.positional_embedding", {ts, s.n_text_ctx}, 0, nullptr, true);
        w.tensor("decoder.token_embedding.weight", {ts, s.n_vocab}, wt, &speaking.embedding);
        w.tensor("decoder.ln.weight", {ts}, 0, &speaking.norm_weight);
        w.tensor("decoder.ln.bias", {ts}, 0, &speaking.norm_bias);
    }
    for (int32_t i = 0; i < s.n_text_layer; ++i)
        detail::block(w, "decoder.blocks." + std::to_string(i) + ".", ts, wt, true, !s.words.empty());
    return std::move(w.bytes);
}

}  // namespace zelmapp::test_model
