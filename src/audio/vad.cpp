#include "audio/vad.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/kernels.h"
#include "audio/onnx_reader.h"
#include "audio/spectrum.h"

namespace zelmapp::audio {

namespace {

// The network, layer by layer:
//   input 64 context + 512 window samples, reflect-padded by 64 on the right
//   STFT magnitude: periodic-Hann windowed 256-point DFT, stride 128 -> 4 columns of 129 bins
//   encoder: four 3-tap convolutions with ReLU, 129->128 (stride 1), ->64 (2), ->64 (2), ->128 (1)
//   LSTM cell of 128, then ReLU, a 1x1 convolution to one value and a sigmoid.
constexpr std::size_t CONTEXT = 64;
constexpr std::size_t WINDOW = 512;
constexpr std::size_t INPUT = CONTEXT + WINDOW;  // 576
constexpr std::size_t PAD = 64;
constexpr std::size_t PADDED = INPUT + PAD;      // 640
constexpr std::size_t FFT = 256;
constexpr std::size_t HOP = 128;
constexpr std::size_t BINS = 129;
constexpr std::size_t COLUMNS = (PADDED - FFT) / HOP + 1;  // 4
constexpr std::size_t HIDDEN = 128;
constexpr std::size_t HISTORY = INPUT - VAD_FRAME;         // 320 samples kept between frames

constexpr std::size_t round8(std::size_t n) { return (n + 7) / 8 * 8; }

std::unexpected<Error> not_this_model(const std::string& why) {
    return fail("vad_model", "The voice-activity model file is not the expected network (" + why + ").");
}

struct Conv {
    std::size_t in_ch = 0, out_ch = 0, stride = 1;
    std::size_t k = 0, ld = 0;  // im2col length (in_ch * 3) and its padded row stride
    std::vector<float> w;       // out_ch rows of ld
    std::vector<float> b;
};

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
// Through the sigmoid: about three times faster than std::tanh, and exact to
// a few units of 1e-7, far below what the scores can show.
float fast_tanh(float x) { return 2.0f * sigmoid(2.0f * x) - 1.0f; }

}  // namespace

class VadModel {
public:
    std::optional<Spectrum256> spectrum;
    Conv enc[4];
    std::vector<float> lstm_w;  // 512 x 256: [W_ih | W_hh], gates in the order i, f, g, o
    std::vector<float> lstm_b;  // b_ih + b_hh
    std::vector<float> out_w;   // 128
    float out_b = 0.0f;
};

namespace {

using Tensors = std::map<std::string, onnx::Tensor>;

Result<const onnx::Tensor*> take(const Tensors& t, const std::string& name, std::vector<int64_t> dims) {
    auto it = t.find(name);
    if (it == t.end()) return not_this_model("no " + name);
    if (it->second.dims != dims) return not_this_model(name + " has another shape");
    return &it->second;
}

Result<Conv> take_conv(const Tensors& t, int index, std::size_t in_ch, std::size_t out_ch, std::size_t stride) {
    const std::string base = "model.encoder." + std::to_string(index) + ".reparam_conv.";
    const onnx::Tensor* w = ZELM_TRY(take(t, base + "weight", {int64_t(out_ch), int64_t(in_ch), 3}));
    const onnx::Tensor* b = ZELM_TRY(take(t, base + "bias", {int64_t(out_ch)}));
    Conv c;
    c.in_ch = in_ch;
    c.out_ch = out_ch;
    c.stride = stride;
    c.k = in_ch * 3;
    c.ld = round8(c.k);
    c.w.assign(out_ch * c.ld, 0.0f);
    for (std::size_t o = 0; o < out_ch; ++o)
        std::copy_n(w->values.begin() + static_cast<std::ptrdiff_t>(o * c.k), c.k, c.w.begin() + static_cast<std::ptrdiff_t>(o * c.ld));
    c.b = b->values;
    return c;
}

}  // namespace

Result<std::shared_ptr<const VadModel>> load_vad_model(std::span<const std::byte> onnx_bytes) {
    const Tensors t = ZELM_TRY(onnx::read_initializers(onnx_bytes));
    auto m = std::make_shared<VadModel>();

    const onnx::Tensor* basis = ZELM_TRY(take(t, "model.stft.forward_basis_buffer", {int64_t(2 * BINS), 1, int64_t(FFT)}));
    // The layer is a windowed DFT: row 0 is the window itself, row k its
    // product with cos(2 pi k n / 256) and row 129 + k with -sin. A file
    // whose first layer is anything else is another network.
    std::array<float, FFT> window;
    std::copy_n(basis->values.begin(), FFT, window.begin());
    for (std::size_t k = 0; k < BINS; ++k) {
        for (std::size_t n = 0; n < FFT; ++n) {
            const double a = 2.0 * std::numbers::pi * static_cast<double>(k * n % FFT) / FFT;
            const double re = window[n] * std::cos(a), im = -window[n] * std::sin(a);
            if (std::abs(basis->values[k * FFT + n] - re) > 1e-5 || std::abs(basis->values[(BINS + k) * FFT + n] - im) > 1e-5)
                return not_this_model("its first layer is not a windowed DFT");
        }
    }
    m->spectrum.emplace(window);

    m->enc[0] = ZELM_TRY(take_conv(t, 0, BINS, 128, 1));
    m->enc[1] = ZELM_TRY(take_conv(t, 1, 128, 64, 2));
    m->enc[2] = ZELM_TRY(take_conv(t, 2, 64, 64, 2));
    m->enc[3] = ZELM_TRY(take_conv(t, 3, 64, HIDDEN, 1));

    const onnx::Tensor* w_ih = ZELM_TRY(take(t, "model.decoder.rnn.weight_ih", {int64_t(4 * HIDDEN), int64_t(HIDDEN)}));
    const onnx::Tensor* w_hh = ZELM_TRY(take(t, "model.decoder.rnn.weight_hh", {int64_t(4 * HIDDEN), int64_t(HIDDEN)}));
    const onnx::Tensor* b_ih = ZELM_TRY(take(t, "model.decoder.rnn.bias_ih", {int64_t(4 * HIDDEN)}));
    const onnx::Tensor* b_hh = ZELM_TRY(take(t, "model.decoder.rnn.bias_hh", {int64_t(4 * HIDDEN)}));
    m->lstm_w.resize(4 * HIDDEN * 2 * HIDDEN);
    m->lstm_b.resize(4 * HIDDEN);
    for (std::size_t r = 0; r < 4 * HIDDEN; ++r) {
        float* row = m->lstm_w.data() + r * 2 * HIDDEN;
        std::copy_n(w_ih->values.data() + r * HIDDEN, HIDDEN, row);
        std::copy_n(w_hh->values.data() + r * HIDDEN, HIDDEN, row + HIDDEN);
        m->lstm_b[r] = b_ih->values[r] + b_hh->values[r];
    }

    const onnx::Tensor* ow = ZELM_TRY(take(t, "model.decoder.decoder.2.weight", {1, int64_t(HIDDEN), 1}));
    const onnx::Tensor* ob = ZELM_TRY(take(t, "model.decoder.decoder.2.bias", {1}));
    m->out_w = ow->values;
    m->out_b = ob->values[0];
    return std::shared_ptr<const VadModel>(std::move(m));
}

Result<std::shared_ptr<const VadModel>> embedded_vad_model() {
    static std::once_flag once;
    static Result<std::shared_ptr<const VadModel>> loaded = fail("vad_missing");
    std::call_once(once, [] {
        const auto bytes = embedded_vad_weights();
        if (bytes.empty())
            loaded = fail("vad_missing", "This build of ZelmApp carries no voice-activity model.");
        else
            loaded = load_vad_model(bytes);
    });
    return loaded;
}

struct RunWork;

// Every buffer one frame needs, made once per detector.
struct VoiceDetector::Work {
    std::array<float, HISTORY> history{};  // the 320 samples before the present frame
    std::array<float, HIDDEN> h{}, c{};
    std::array<float, PADDED> input{};
    std::array<float, BINS * COLUMNS> magnitude{};
    std::vector<float> cols;   // im2col columns, 4 x the longest padded length
    std::vector<float> act_a;  // layer outputs, [channels][time]
    std::vector<float> act_b;
    std::array<float, 2 * HIDDEN> xh{};
    std::array<float, 4 * HIDDEN> gates{};
    std::unique_ptr<RunWork> run;  // score_run's, made at its first call
};

namespace {

// The frames score_run takes through the layers before the recurrent cell at
// once, so that each weight row loaded serves many frames.
constexpr std::size_t BLOCK = 16;
// Frames whose cell inputs meet the cell's weights together.
constexpr std::size_t CELL_GROUP = 4;

// The layers' input and output lengths in time for one frame.
constexpr std::size_t T_IN[4] = {COLUMNS, 4, 2, 1};
constexpr std::size_t T_OUT[4] = {4, 2, 1, 1};

}  // namespace

struct RunWork {
    // Each buffer is written before it is read, so none is cleared first.
    template <class T>
    struct Buffer {
        std::unique_ptr<T[]> p;
        void make(std::size_t n) { p = std::make_unique_for_overwrite<T[]>(n); }
        T* data() { return p.get(); }
    };
    Buffer<float> magnitude;  // BLOCK x [BINS][COLUMNS]
    Buffer<float> cols;       // im2col columns of a whole block
    Buffer<float> act[4];     // each layer's output, BLOCK x [channels][time]
    Buffer<float> sums;       // the cell's input half, CELL_GROUP x [4 * HIDDEN][LANES]
    std::array<const float*, BLOCK * COLUMNS> col_ptrs{};
    std::array<float*, BLOCK * COLUMNS> out_ptrs{};

    explicit RunWork(const VadModel& m) {
        magnitude.make(BLOCK * BINS * COLUMNS);
        std::size_t longest = 0;
        for (std::size_t l = 0; l < 4; ++l) longest = std::max(longest, T_OUT[l] * m.enc[l].ld);
        cols.make(BLOCK * longest);
        for (std::size_t l = 0; l < 4; ++l) act[l].make(BLOCK * m.enc[l].out_ch * T_OUT[l]);
        sums.make(CELL_GROUP * 4 * HIDDEN * kernels::LANES);
    }
};

VoiceDetector::VoiceDetector(std::shared_ptr<const VadModel> model) : model_(std::move(model)), work_(std::make_unique<Work>()) {
    std::size_t longest = 0;
    for (const Conv& c : model_->enc) longest = std::max(longest, c.ld);
    work_->cols.assign(COLUMNS * longest, 0.0f);
    work_->act_a.assign(HIDDEN * COLUMNS, 0.0f);
    work_->act_b.assign(HIDDEN * COLUMNS, 0.0f);
}

VoiceDetector::~VoiceDetector() = default;
VoiceDetector::VoiceDetector(VoiceDetector&&) noexcept = default;
VoiceDetector& VoiceDetector::operator=(VoiceDetector&&) noexcept = default;

Result<VoiceDetector> VoiceDetector::create() {
    auto model = ZELM_TRY(embedded_vad_model());
    return VoiceDetector(std::move(model));
}

void VoiceDetector::reset() {
    work_->history.fill(0.0f);
    work_->h.fill(0.0f);
    work_->c.fill(0.0f);
}

namespace {

// Lays out the 3-tap windows of `in` ([in_ch][t_in]) for each output step,
// padding 1 on both sides; answers the output length.
std::size_t im2col(const Conv& conv, const float* in, std::size_t t_in, float* cols) {
    const std::size_t t_out = (t_in + 2 - 3) / conv.stride + 1;
    for (std::size_t t = 0; t < t_out; ++t) {
        float* col = cols + t * conv.ld;
        for (std::size_t ch = 0; ch < conv.in_ch; ++ch) {
            for (std::size_t k = 0; k < 3; ++k) {
                const std::ptrdiff_t src = static_cast<std::ptrdiff_t>(t * conv.stride + k) - 1;
                col[ch * 3 + k] = (src >= 0 && src < static_cast<std::ptrdiff_t>(t_in)) ? in[ch * t_in + static_cast<std::size_t>(src)] : 0.0f;
            }
        }
        std::fill(col + conv.k, col + conv.ld, 0.0f);
    }
    return t_out;
}

void relu(float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) v[i] = std::max(v[i], 0.0f);
}

// One 3-tap convolution (padding 1) with ReLU over `t_in` time steps of
// `in` ([in_ch][t_in]); answers the output length.
std::size_t conv_relu(const Conv& conv, const float* in, std::size_t t_in, float* cols, float* out) {
    const std::size_t t_out = im2col(conv, in, t_in, cols);
    const float* col_ptrs[COLUMNS];
    for (std::size_t t = 0; t < t_out; ++t) col_ptrs[t] = cols + t * conv.ld;
    kernels::matmul(conv.w.data(), conv.out_ch, conv.ld, conv.ld, col_ptrs, t_out, conv.b.data(), out);
    relu(out, conv.out_ch * t_out);
    return t_out;
}

// Context and window: the 320 samples kept from before, then this frame;
// the right edge is mirrored (without repeating the last sample).
void take_frame(std::array<float, HISTORY>& history, std::span<const int16_t, VAD_FRAME> frame,
                std::array<float, PADDED>& input) {
    std::copy(history.begin(), history.end(), input.begin());
    for (std::size_t i = 0; i < VAD_FRAME; ++i) input[HISTORY + i] = static_cast<float>(frame[i]) * (1.0f / 32768.0f);
    for (std::size_t i = 0; i < PAD; ++i) input[INPUT + i] = input[INPUT - 2 - i];
    std::copy(input.begin() + VAD_FRAME, input.begin() + INPUT, history.begin());
}

// The four columns' magnitudes, [BINS][COLUMNS].
void spectrum_of(const VadModel& m, const std::array<float, PADDED>& input, float* magnitude) {
    const float* columns[COLUMNS];
    for (std::size_t t = 0; t < COLUMNS; ++t) columns[t] = input.data() + t * HOP;
    m.spectrum->magnitudes4(columns, magnitude);
}

// The cell's step from its gates (i, f, g, o), and the score it gives.
float cell_step(const VadModel& m, const float* gates, float* h, float* c) {
    float logit = m.out_b;
    for (std::size_t j = 0; j < HIDDEN; ++j) {
        const float i_gate = sigmoid(gates[j]);
        const float f_gate = sigmoid(gates[HIDDEN + j]);
        const float g_gate = fast_tanh(gates[2 * HIDDEN + j]);
        const float o_gate = sigmoid(gates[3 * HIDDEN + j]);
        c[j] = f_gate * c[j] + i_gate * g_gate;
        h[j] = o_gate * fast_tanh(c[j]);
        logit += m.out_w[j] * std::max(h[j], 0.0f);
    }
    return sigmoid(logit);
}

}  // namespace

float VoiceDetector::score(std::span<const int16_t, VAD_FRAME> frame) {
    Work& w = *work_;
    const VadModel& m = *model_;

    take_frame(w.history, frame, w.input);
    spectrum_of(m, w.input, w.magnitude.data());

    std::size_t t = conv_relu(m.enc[0], w.magnitude.data(), COLUMNS, w.cols.data(), w.act_a.data());
    t = conv_relu(m.enc[1], w.act_a.data(), t, w.cols.data(), w.act_b.data());
    t = conv_relu(m.enc[2], w.act_b.data(), t, w.cols.data(), w.act_a.data());
    t = conv_relu(m.enc[3], w.act_a.data(), t, w.cols.data(), w.act_b.data());
    // One time step is left: the LSTM's input.

    std::copy_n(w.act_b.begin(), HIDDEN, w.xh.begin());
    std::copy(w.h.begin(), w.h.end(), w.xh.begin() + HIDDEN);
    const float* xh = w.xh.data();
    kernels::matmul(m.lstm_w.data(), 4 * HIDDEN, 2 * HIDDEN, 2 * HIDDEN, &xh, 1, m.lstm_b.data(), w.gates.data());
    return cell_step(m, w.gates.data(), w.h.data(), w.c.data());
}

void VoiceDetector::score_run(std::span<const int16_t> samples, std::span<float> scores) {
    Work& w = *work_;
    const VadModel& m = *model_;
    if (!w.run) w.run = std::make_unique<RunWork>(m);
    RunWork& r = *w.run;
    const std::size_t frames = std::min(samples.size() / VAD_FRAME, scores.size());

    for (std::size_t first = 0; first < frames; first += BLOCK) {
        const std::size_t n = std::min(BLOCK, frames - first);

        for (std::size_t j = 0; j < n; ++j) {
            take_frame(w.history, std::span<const int16_t, VAD_FRAME>(samples.data() + (first + j) * VAD_FRAME, VAD_FRAME),
                       w.input);
            spectrum_of(m, w.input, r.magnitude.data() + j * BINS * COLUMNS);
        }

        // The encoder, a layer at a time over the whole block.
        const float* in = r.magnitude.data();
        std::size_t in_frame = BINS * COLUMNS;
        for (std::size_t l = 0; l < 4; ++l) {
            const Conv& conv = m.enc[l];
            const std::size_t t_out = T_OUT[l], out_frame = conv.out_ch * t_out;
            for (std::size_t j = 0; j < n; ++j) {
                float* cols = r.cols.data() + j * t_out * conv.ld;
                im2col(conv, in + j * in_frame, T_IN[l], cols);
                for (std::size_t t = 0; t < t_out; ++t) {
                    r.col_ptrs[j * t_out + t] = cols + t * conv.ld;
                    r.out_ptrs[j * t_out + t] = r.act[l].data() + j * out_frame + t;
                }
            }
            kernels::matmul_into(conv.w.data(), conv.out_ch, conv.ld, conv.ld, r.col_ptrs.data(), n * t_out, conv.b.data(),
                                 r.out_ptrs.data(), t_out);
            relu(r.act[l].data(), n * out_frame);
            in = r.act[l].data();
            in_frame = out_frame;
        }

        // The cell: its input half for a few frames at once, then frame by
        // frame the half that waits on the state the frame before left.
        for (std::size_t g = 0; g < n; g += CELL_GROUP) {
            const std::size_t count = std::min(CELL_GROUP, n - g);
            for (std::size_t j = 0; j < count; ++j) r.col_ptrs[j] = r.act[3].data() + (g + j) * HIDDEN;
            kernels::matmul_begin(m.lstm_w.data(), 4 * HIDDEN, 2 * HIDDEN, HIDDEN, r.col_ptrs.data(), count, r.sums.data());
            for (std::size_t j = 0; j < count; ++j) {
                kernels::matmul_finish(m.lstm_w.data() + HIDDEN, 4 * HIDDEN, 2 * HIDDEN, HIDDEN, w.h.data(),
                                       r.sums.data() + j * 4 * HIDDEN * kernels::LANES, m.lstm_b.data(), w.gates.data());
                scores[first + g + j] = cell_step(m, w.gates.data(), w.h.data(), w.c.data());
            }
        }
    }
}

}  // namespace zelmapp::audio
