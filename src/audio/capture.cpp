/*
 * Finds an input device, opens its stream and turns each block of samples into mono float packets.
 * build_input_stream makes two channels and the shared status, has open_input_stream pick the
 * device and build the stream, then starts it and returns the consumer's ends. From then on
 * CaptureCallback takes packets from its own pool, fills them and sends them out; the consumer
 * must send them back, or the pool runs dry and audio is dropped. Losses and failures reach the
 * consumer through the atomics in CaptureStatus.
 */
#include "audio/capture.h"

#include <algorithm>
#include <cstring>

#include "shell/diag.h"
#include "shell/redact.h"

namespace zelmapp::audio {

using platform::SampleFormat;

namespace {

constexpr const char* LOG = "zelmapp_lib::audio";
constexpr std::size_t PACKET_MIN = 2048;
constexpr std::size_t PACKET_MAX = 8192;

// ---- one frame of c channels to one mono sample; sums in single precision ----

template <class S>
S load(const void* block, std::size_t index) {
    S v;
    // Copying the bytes makes no demand on the block's alignment, which a cast to S* would.
    std::memcpy(&v, static_cast<const unsigned char*>(block) + index * sizeof(S), sizeof(S));
    return v;
}

void convert_i16(const void* block, std::size_t first, std::size_t frames, uint16_t c, float* out) {
    // Averaging and scaling are one factor: stereo 32767 and 0 gives 0.5. Dividing by 32767 makes
    // the positive peak exactly 1, so -32768 lands just below -1.
    const float scale = 1.0f / (static_cast<float>(c) * 32767.0f);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (uint16_t ch = 0; ch < c; ++ch) sum += static_cast<float>(load<int16_t>(block, (first + f) * c + ch));
        out[f] = sum * scale;
    }
}

// 24-bit samples in the low bits of 32-bit words; sign-extended here, since
// some systems leave the top byte clear.
void convert_i24(const void* block, std::size_t first, std::size_t frames, uint16_t c, float* out) {
    const float cf = static_cast<float>(c);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (uint16_t ch = 0; ch < c; ++ch) {
            const auto raw = static_cast<uint32_t>(load<int32_t>(block, (first + f) * c + ch));
            // The left shift throws the top byte away and the arithmetic right shift refills it
            // with the sign: 0x00FFFFFF becomes 0xFFFFFF00, then -1. Both a clear and a
            // sign-filled top byte give the same value.
            const int32_t v = static_cast<int32_t>(raw << 8) >> 8;
            sum += static_cast<float>(v) * 0x1p-23f;
        }
        out[f] = sum / cf;
    }
}

void convert_i32(const void* block, std::size_t first, std::size_t frames, uint16_t c, float* out) {
    const float cf = static_cast<float>(c);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        // The factor maps the full 32-bit range to -1..1: 0x40000000 becomes 0.5.
        for (uint16_t ch = 0; ch < c; ++ch) sum += static_cast<float>(load<int32_t>(block, (first + f) * c + ch)) * 0x1p-31f;
        out[f] = sum / cf;
    }
}

// Unsigned samples rest at 32768, so that is taken off before scaling: 0 becomes -1, 32768 becomes
// 0 and 49152 becomes 0.5.
void convert_u16(const void* block, std::size_t first, std::size_t frames, uint16_t c, float* out) {
    const float cf = static_cast<float>(c);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (uint16_t ch = 0; ch < c; ++ch)
            sum += (static_cast<float>(load<uint16_t>(block, (first + f) * c + ch)) - 32768.0f) * 0x1p-15f;
        out[f] = sum / cf;
    }
}

// Float samples are averaged as they come, with no clamp, so input beyond -1..1 stays beyond it.
void convert_f32(const void* block, std::size_t first, std::size_t frames, uint16_t c, float* out) {
    const float cf = static_cast<float>(c);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (uint16_t ch = 0; ch < c; ++ch) sum += load<float>(block, (first + f) * c + ch);
        out[f] = sum / cf;
    }
}

void convert_f64(const void* block, std::size_t first, std::size_t frames, uint16_t c, float* out) {
    const float cf = static_cast<float>(c);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (uint16_t ch = 0; ch < c; ++ch) sum += static_cast<float>(load<double>(block, (first + f) * c + ch));
        out[f] = sum / cf;
    }
}

// Text for the log: the name passes through redact::tag, and an unreadable description shows as a
// question mark.
std::string shown_name(const std::optional<platform::DeviceDescription>& d) {
    return d ? redact::tag(device_name(*d)) : std::string("?");
}

struct DeviceEntry {
    // Borrowed from the device vector in open_input_stream, which must not grow or go away while
    // entries are in use.
    const platform::InputDevice* device;
    std::string name;  // "" when the description cannot be read
    std::optional<std::string> earlier_name;
};

}  // namespace

std::string device_name(const platform::DeviceDescription& description) { return description.name; }

std::optional<std::string> legacy_device_name(const platform::DeviceDescription& description) {
    if (!description.interface_name) return std::nullopt;
    const std::string& name = description.name;
    const std::string suffix = " (" + *description.interface_name + ")";
    // The size test comes first: it keeps the subtraction from wrapping and refuses a name that is
    // nothing but the suffix. "Mic (USB)" with interface "USB" gives "Mic".
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    return name.substr(0, name.size() - suffix.size());
}

std::size_t packet_size_for(const platform::InputConfig& config) {
    if (!config.buffer_size) return PACKET_MIN;
    // A minimum of 480 frames gives 2048, 4096 stays as it is, and 20000 gives 8192.
    return std::clamp<std::size_t>(config.buffer_size->min_frames, PACKET_MIN, PACKET_MAX);
}

std::vector<InputDeviceEntry> enumerate_input_devices(platform::AudioHost& host) {
    std::optional<std::string> default_name;
    if (auto def = host.default_input_device(); def && def->description) default_name = device_name(*def->description);
    auto devices = host.input_devices();
    if (!devices) return {};
    std::vector<InputDeviceEntry> rows;
    for (const platform::InputDevice& d : *devices) {
        // A device without a readable description has no name to show or store, so it gets no row.
        if (!d.description) continue;
        InputDeviceEntry row;
        row.name = device_name(*d.description);
        row.earlier_name = legacy_device_name(*d.description);
        // The default is matched by name, not identifier, so two devices sharing the default's
        // name are both marked.
        row.is_default = default_name && *default_name == row.name;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Only a lost device or an unlisted error sets failure, and nothing here sets it back to running.
// An overrun is just counted, and the first two cases leave the status alone.
void on_stream_error(CaptureStatus& status, platform::StreamError error) {
    using E = platform::StreamError;
    switch (error) {
        case E::DefaultDeviceChanged:
        case E::RealtimeDenied:
            return;
        case E::DeviceNotAvailable:
            status.failure.store(CAPTURE_DEVICE_LOST);
            return;
        case E::Overrun:
            status.overruns.fetch_add(1);
            return;
        default:
            status.failure.store(CAPTURE_STREAM_FAILED);
            return;
    }
}

// ---- the capture callback ----

std::optional<CaptureCallback> CaptureCallback::make(SampleFormat format, uint16_t channels, std::size_t packet_size,
                                                     SpscSender<Packet> filled, SpscReceiver<Packet> emptied,
                                                     std::shared_ptr<CaptureStatus> status) {
    CaptureCallback cb;
    switch (format) {
        case SampleFormat::I16: cb.convert_ = convert_i16; break;
        case SampleFormat::I24: cb.convert_ = convert_i24; break;
        case SampleFormat::I32: cb.convert_ = convert_i32; break;
        case SampleFormat::U16: cb.convert_ = convert_u16; break;
        case SampleFormat::F32: cb.convert_ = convert_f32; break;
        case SampleFormat::F64: cb.convert_ = convert_f64; break;
        default: return std::nullopt;
    }
    // Zero channels is treated as one, because the callback divides by this number.
    cb.channels_ = std::max<uint16_t>(channels, 1);
    cb.packet_size_ = packet_size;
    cb.filled_ = std::move(filled);
    cb.emptied_ = std::move(emptied);
    cb.status_ = std::move(status);
    cb.pool_.reserve(PACKET_POOL_SIZE);
    for (std::size_t i = 0; i < PACKET_POOL_SIZE; ++i) {
        Packet p;
        // Room for a full packet is reserved now, so that the later resize to at most packet_size
        // does not allocate in the callback.
        p.reserve(packet_size);
        cb.pool_.push_back(std::move(p));
    }
    return cb;
}

// count covers all channels: 10000 stereo samples are 5000 frames, which with 2048-frame packets
// go out as 2048, 2048 and 904. Order matters: returned packets are collected first, so they can
// serve this same block.
void CaptureCallback::operator()(const void* samples, std::size_t count) {
    // Packets the consumer is done with go back on the pool first.
    for (Packet back; emptied_.try_recv(back) == RecvResult::Value;) pool_.push_back(std::move(back));

    const std::size_t frames = count / channels_;
    std::size_t done = 0;
    while (done < frames) {
        if (pool_.empty()) break;
        Packet p = std::move(pool_.back());
        pool_.pop_back();
        const std::size_t n = std::min(packet_size_, frames - done);
        p.resize(n);  // within the room the packet was made with
        convert_(samples, done, n, channels_, p.data());
        if (filled_.try_send(p) != SendResult::Sent) {
            // The refused packet returns to the pool, so a full channel does not use the pool up.
            // The loop then stops rather than trying later parts, which would leave a gap inside
            // the block.
            pool_.push_back(std::move(p));
            break;
        }
        done += n;
    }
    // Counts everything not sent: if the third packet of a 5000-frame block is refused, 904 frames
    // are added.
    if (done < frames) status_->dropped_frames.fetch_add(frames - done, std::memory_order_relaxed);
}

// ---- opening a stream ----

Result<OpenedInput> open_input_stream(platform::AudioHost& host, platform::Clock& clock,
                                      const std::optional<std::string>& stored_name, SpscSender<Packet> filled,
                                      SpscReceiver<Packet> emptied, std::shared_ptr<CaptureStatus> status,
                                      CaptureTimings& timings) {
    const platform::MonoTime lookup_start = clock.now();

    std::optional<std::string> default_id;
    // Taken before listing, so the default can later be picked out of the list by its identifier.
    if (auto def = host.default_input_device()) default_id = def->id;

    std::vector<platform::InputDevice> devices;
    if (auto listed = host.input_devices()) {
        devices = std::move(*listed);
    } else {
        // A failed listing is not the end: the list stays empty and the lookup goes on to the
        // system default.
        ZLOG_WARN(LOG, "audio: input_devices() failed ({})", listed.error().message);
    }
    std::vector<DeviceEntry> entries;
    entries.reserve(devices.size());
    for (const platform::InputDevice& d : devices) {
        DeviceEntry e{&d, d.description ? device_name(*d.description) : std::string(),
                      d.description ? legacy_device_name(*d.description) : std::nullopt};
        entries.push_back(std::move(e));
    }

    std::optional<platform::InputDevice> taken;
    bool fell_back = false;
    if (stored_name) {
        const DeviceEntry* by_earlier = nullptr;
        for (const DeviceEntry& e : entries) {
            // An exact display name wins even when an earlier name matched sooner in the list. The
            // description test keeps a device with no readable name from matching an empty stored
            // name.
            if (e.name == *stored_name && e.device->description) {
                taken = *e.device;
                break;
            }
            // Only remembered, not taken, since a later entry may still match exactly; the first
            // such match is kept.
            if (!by_earlier && e.earlier_name == *stored_name) by_earlier = &e;
        }
        if (!taken && by_earlier) {
            taken = *by_earlier->device;
            ZLOG_INFO(LOG, "audio: found the stored input device by the name an earlier version used");
        }
    }
    if (!taken) {
        const DeviceEntry* by_id = nullptr;
        // Without this test, a missing default identifier would compare equal to a listed device
        // that has none either.
        if (default_id)
            for (const DeviceEntry& e : entries)
                if (e.device->id == default_id) {
                    by_id = &e;
                    break;
                }
        if (stored_name) {
            ZLOG_WARN(LOG, "audio: input device '{}' not found — falling back to default", redact::tag(*stored_name));
            // Set only when a name was stored and not found; having no stored name is the normal
            // way to the default and is not reported as a fallback.
            fell_back = true;
        }
        if (by_id) {
            taken = *by_id->device;
        } else {
            ZLOG_WARN(LOG, "audio: the default input is not in the device list — opening it unpinned");
            // Asked again, since only the identifier was kept from the first call. This is the
            // last resort, and having no default here ends the lookup with no_device.
            taken = host.default_input_device();
            if (!taken) return fail("no_device", "no default input device");
        }
    }
    ZLOG_INFO(LOG, "audio: input device = '{}'", shown_name(taken->description));

    OpenedInput opened;
    opened.device_id = taken->id;
    // An unreadable description leaves opened_name empty while fallback_from is still set, so a
    // reader must allow for one without the other.
    if (fell_back) {
        opened.fallback_from = stored_name;
        if (taken->description) opened.opened_name = device_name(*taken->description);
    }

    auto config = host.default_input_config(*taken);
    if (!config) return std::unexpected(config.error());
    ZLOG_INFO(LOG, "audio: stream config = {} Hz / {} ch / {}", config->sample_rate, config->channels,
              platform::sample_format_name(config->format));
    const std::size_t packet_size = packet_size_for(*config);
    ZLOG_INFO(LOG, "audio: packet pool = {} × {} frames", PACKET_POOL_SIZE, packet_size);

    const platform::MonoTime build_start = clock.now();
    // The lookup time includes reading the device's configuration.
    timings.device_lookup = build_start - lookup_start;

    // The channel ends are moved in and are gone from here even if the format is refused. The
    // status is copied, because the error callback below needs it too.
    auto callback = CaptureCallback::make(config->format, config->channels, packet_size, std::move(filled),
                                          std::move(emptied), status);
    if (!callback)
        return fail("unsupported_format",
                    "unsupported sample format: " + std::string(platform::sample_format_name(config->format)));
    // Held through a shared pointer, so that copies of the lambda work on one pool and one pair of
    // channel ends, and the lambda itself keeps them alive as long as the stream has it.
    auto shared = std::make_shared<CaptureCallback>(std::move(*callback));
    auto stream = host.build_input_stream(
        *taken, *config, [shared](const void* samples, std::size_t count) { (*shared)(samples, count); },
        [status](platform::StreamError error) { on_stream_error(*status, error); });
    if (!stream) return std::unexpected(stream.error());
    timings.stream_build = clock.now() - build_start;

    opened.stream = std::move(*stream);
    opened.sample_rate = config->sample_rate;
    return opened;
}

Result<CaptureStream> build_input_stream(platform::AudioHost& host, platform::Clock& clock,
                                         const std::optional<std::string>& stored_name) {
    // The emptied channel has room for all 264 packets of the pool, so returning one finds a place
    // even if the callback has not run for a while.
    auto filled = make_spsc_channel<Packet>(FILLED_CHANNEL_CAPACITY);
    auto emptied = make_spsc_channel<Packet>(EMPTIED_CHANNEL_CAPACITY);
    auto status = std::make_shared<CaptureStatus>();
    CaptureStream capture;
    auto opened = open_input_stream(host, clock, stored_name, std::move(filled.sender), std::move(emptied.receiver),
                                    status, capture.timings);
    if (!opened) {
        ZLOG_ERROR(LOG, "audio: failed to build input stream: {}", opened.error().message);
        return std::unexpected(opened.error());
    }
    const platform::MonoTime start = clock.now();
    // Audio may start arriving during this call, before the ends are moved into capture; packets
    // sent by then wait in the filled channel.
    if (auto played = opened->stream->play(); !played) {
        ZLOG_ERROR(LOG, "audio: stream.play() failed: {}", played.error().message);
        opened->stream.reset();
        return std::unexpected(played.error());
    }
    capture.timings.stream_start = clock.now() - start;
    capture.stream = std::move(opened->stream);
    // The consumer gets the opposite ends from the callback: it receives filled packets and sends
    // emptied ones.
    capture.filled = std::move(filled.receiver);
    capture.emptied = std::move(emptied.sender);
    capture.status = std::move(status);
    capture.sample_rate = opened->sample_rate;
    capture.fallback_from = std::move(opened->fallback_from);
    capture.opened_name = std::move(opened->opened_name);
    capture.device_id = std::move(opened->device_id);
    return capture;
}

}  // namespace zelmapp::audio
