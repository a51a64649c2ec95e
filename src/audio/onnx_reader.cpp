/*
 * Pulls float weights out of protocol-buffer bytes by walking nested messages. read_initializers
 * finds the graph, then hands each initializer in it to read_tensor, and both step through fields
 * with Reader. Field and RawTensor hold spans into the caller's bytes, while names, shapes and
 * values are copied, so the returned map does not depend on that buffer. The first malformed field
 * met on the way ends the whole read with an error.
 */
#include "audio/onnx_reader.h"

#include <cstring>
#include <string_view>

namespace zelmapp::audio::onnx {

namespace {

// Field numbers of the ONNX schema on the path to the weights.
constexpr uint32_t MODEL_GRAPH = 7;
constexpr uint32_t GRAPH_INITIALIZER = 5;
constexpr uint32_t TENSOR_DIMS = 1;
constexpr uint32_t TENSOR_DATA_TYPE = 2;
constexpr uint32_t TENSOR_FLOAT_DATA = 4;
constexpr uint32_t TENSOR_NAME = 8;
constexpr uint32_t TENSOR_RAW_DATA = 9;
constexpr uint32_t TENSOR_DATA_LOCATION = 14;
constexpr uint64_t DATA_TYPE_FLOAT = 1;
constexpr uint64_t LOCATION_EXTERNAL = 1;

// Wire types 3 and 4, the format's old group markers, have no entry here, and Reader::next refuses
// them.
enum class Wire : uint32_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

// One decoded field. Only the member that suits `wire` is filled; the other keeps its zero or
// empty default, so code that does not check `wire` sees 0 or an empty span.
struct Field {
    uint32_t number = 0;
    Wire wire = Wire::Varint;
    uint64_t value = 0;                // varint and fixed-width values
    std::span<const std::byte> bytes;  // length-delimited values
};

std::unexpected<Error> malformed(std::string_view why) {
    return fail("onnx_format", "The voice-activity model file is damaged (" + std::string(why) + ").");
}

// Walks the fields of one message, in order.
class Reader {
public:
    explicit Reader(std::span<const std::byte> data) : data_(data) {}

    bool done() const { return pos_ >= data_.size(); }

    // Decodes the key and the whole value, so a caller skips a field simply by ignoring the
    // result.
    Result<Field> next() {
        Field f;
        const uint64_t key = ZELM_TRY(varint());
        // The key holds the field number above three bits of wire type: 0x3A is 58, which gives
        // number 7 and wire type 2, the model's graph.
        f.number = static_cast<uint32_t>(key >> 3);
        const auto wire = static_cast<uint32_t>(key & 7);
        if (f.number == 0) return malformed("field number 0");
        switch (wire) {
            case 0:
                f.wire = Wire::Varint;
                f.value = ZELM_TRY(varint());
                break;
            case 1:
                f.wire = Wire::Fixed64;
                f.value = ZELM_TRY(fixed(8));
                break;
            case 5:
                f.wire = Wire::Fixed32;
                f.value = ZELM_TRY(fixed(4));
                break;
            case 2: {
                f.wire = Wire::Bytes;
                const uint64_t len = ZELM_TRY(varint());
                // Compared with the bytes left rather than as pos_ + len, because a 64-bit length
                // from the file could overflow that sum.
                if (len > data_.size() - pos_) return malformed("a field runs past the end");
                f.bytes = data_.subspan(pos_, static_cast<std::size_t>(len));
                pos_ += static_cast<std::size_t>(len);
                break;
            }
            default:
                return malformed("unknown wire type");
        }
        return f;
    }

    // Reads seven bits per byte, lowest group first, until a byte without the top bit. AC 02 gives
    // 44 + (2 << 7) = 300. The shift limit allows ten bytes at most. Public because packed lists
    // hold bare numbers without keys.
    Result<uint64_t> varint() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= data_.size()) return malformed("a number runs past the end");
            const auto b = static_cast<uint8_t>(data_[pos_++]);
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return v;
        }
        return malformed("a number is too long");
    }

private:
    Result<uint64_t> fixed(std::size_t n) {
        if (n > data_.size() - pos_) return malformed("a field runs past the end");
        uint64_t v = 0;
        // Built byte by byte, so the little-endian value comes out the same on any host.
        for (std::size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
        pos_ += n;
        return v;
    }

    std::span<const std::byte> data_;
    // Never passes data_.size(): each read checks what is left before moving on, so the
    // subtraction data_.size() - pos_ cannot wrap.
    std::size_t pos_ = 0;
};

// Assembling the bits first and copying them with memcpy avoids any need for alignment in the
// file. Bytes 00 00 80 3F give 0x3F800000, which is 1.0.
float float_from_le(const std::byte* p) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

struct RawTensor {
    std::string name;
    Tensor tensor;
    uint64_t data_type = 0;
    bool external = false;
    std::span<const std::byte> raw;
    // Tells raw data that is present but empty, which is right for a shape with a zero dimension,
    // from no raw data at all.
    bool has_raw = false;
};

// Only collects. Fields may come in any order, so the type, location and shape are judged by
// read_initializers once the whole tensor has been read.
Result<RawTensor> read_tensor(std::span<const std::byte> bytes) {
    RawTensor t;
    Reader r(bytes);
    while (!r.done()) {
        const Field f = ZELM_TRY(r.next());
        switch (f.number) {
            case TENSOR_DIMS:
                // A repeated number may be written one field per value or packed into a single
                // block; both forms are accepted, and so are both forms of float data below.
                if (f.wire == Wire::Varint) {
                    t.tensor.dims.push_back(static_cast<int64_t>(f.value));
                } else if (f.wire == Wire::Bytes) {
                    Reader packed(f.bytes);
                    while (!packed.done()) t.tensor.dims.push_back(static_cast<int64_t>(ZELM_TRY(packed.varint())));
                }
                break;
            case TENSOR_DATA_TYPE:
                t.data_type = f.value;
                break;
            case TENSOR_NAME:
                t.name.assign(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
                break;
            case TENSOR_RAW_DATA:
                t.raw = f.bytes;
                t.has_raw = true;
                break;
            case TENSOR_FLOAT_DATA:
                if (f.wire == Wire::Fixed32) {
                    const auto bits = static_cast<uint32_t>(f.value);
                    float v;
                    std::memcpy(&v, &bits, sizeof v);
                    t.tensor.values.push_back(v);
                } else if (f.wire == Wire::Bytes) {
                    // Checked up front so that float_from_le, which reads four bytes without a
                    // bound, stays inside the block.
                    if (f.bytes.size() % 4 != 0) return malformed("packed floats of odd length");
                    for (std::size_t i = 0; i < f.bytes.size(); i += 4) t.tensor.values.push_back(float_from_le(&f.bytes[i]));
                }
                break;
            case TENSOR_DATA_LOCATION:
                t.external = f.value == LOCATION_EXTERNAL;
                break;
            default:
                break;
        }
    }
    return t;
}

}  // namespace

Result<std::map<std::string, Tensor>> read_initializers(std::span<const std::byte> model) {
    std::span<const std::byte> graph;
    bool have_graph = false;
    Reader m(model);
    while (!m.done()) {
        const Field f = ZELM_TRY(m.next());
        // The walk goes on after the graph is found, so damage in a later field still fails the
        // read.
        if (f.number == MODEL_GRAPH && f.wire == Wire::Bytes) {
            graph = f.bytes;
            have_graph = true;
        }
    }
    if (!have_graph) return malformed("no graph");

    std::map<std::string, Tensor> out;
    Reader g(graph);
    while (!g.done()) {
        const Field f = ZELM_TRY(g.next());
        if (f.number != GRAPH_INITIALIZER || f.wire != Wire::Bytes) continue;
        RawTensor t = ZELM_TRY(read_tensor(f.bytes));
        // Comes before the location and shape checks, so a tensor of another type is skipped even
        // where those would have failed it.
        if (t.data_type != DATA_TYPE_FLOAT) continue;
        if (t.external) return malformed("weights stored outside the file");

        // Starts at 1 because a tensor without dimensions is a scalar with one value.
        uint64_t count = 1;
        for (int64_t d : t.tensor.dims) {
            // Keeps count at or below 2^40, so neither this product nor count * 4 can overflow.
            // Testing d > 0 first avoids dividing by zero; a zero dimension makes the count 0.
            if (d < 0 || (d > 0 && count > (uint64_t{1} << 40) / static_cast<uint64_t>(d)))
                return malformed("a tensor has an impossible shape");
            count *= static_cast<uint64_t>(d);
        }
        if (t.has_raw) {
            // Runs before the resize, so a shape that claims more than the file holds allocates
            // nothing. Dimensions {2, 3, 4} make 24 values and need 96 bytes.
            if (t.raw.size() != count * 4) return malformed("a tensor's data does not match its shape");
            t.tensor.values.resize(static_cast<std::size_t>(count));
            for (std::size_t i = 0; i < count; ++i) t.tensor.values[i] = float_from_le(&t.raw[4 * i]);
        } else if (t.tensor.values.size() != count) {
            return malformed("a tensor's data does not match its shape");
        }
        // When a name occurs twice, the later tensor replaces the earlier one.
        out[t.name] = std::move(t.tensor);
    }
    return out;
}

}  // namespace zelmapp::audio::onnx
