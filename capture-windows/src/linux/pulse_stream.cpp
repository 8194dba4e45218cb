#include "linux/pulse_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <type_traits>

namespace recorder_capture_windows::linux {

using wasapi::AudioError;
using wasapi::AudioErrorKind;

namespace {

// Capture streams hand over 20 ms at a time, the writer's frame: they also ask their source (and so, for a
// monitor, its sink) for that latency, which sets how often the sound arrives. The silent output only has to
// keep its sink running, never the pace: it keeps half a second of silence queued and is asked for more
// every 200 ms, so its own latency request ((500 - 2 * 200) / 2 = 50 ms) stays above the capture's.
constexpr pa_usec_t RECORD_FRAGMENT_US = 20'000;
constexpr pa_usec_t PLAYBACK_TARGET_US = 500'000;
constexpr pa_usec_t PLAYBACK_REQUEST_US = 200'000;
// A record stream hands at most 100 ms to its data callback at a time, five of the fragments it asks for:
// only a source that cannot go that low (a pipe, a device of a fixed latency) has its fragments split.
constexpr pa_usec_t DELIVERY_US = 100'000;

template <class Callback> struct SampleOf;
template <class T> struct SampleOf<std::function<void(std::span<const T>)>> {
    using type = T;
};
template <class T> struct SampleOf<std::function<void(std::span<T>)>> {
    using type = T;
};

// The server's format for a stream of samples of type T; U16 has none.
template <class T> std::optional<pa_sample_format_t> pulse_format() {
    if constexpr (std::is_same_v<T, std::int16_t>) return PA_SAMPLE_S16NE;
    if constexpr (std::is_same_v<T, std::int32_t>) return PA_SAMPLE_S32NE;
    if constexpr (std::is_same_v<T, float>) return PA_SAMPLE_FLOAT32NE;
    return std::nullopt;
}

template <class Variant> std::expected<std::pair<pa_sample_format_t, std::size_t>, AudioError> stream_format(
    const Variant& callback) {
    return std::visit(
        [](const auto& fn) -> std::expected<std::pair<pa_sample_format_t, std::size_t>, AudioError> {
            using T = typename SampleOf<std::decay_t<decltype(fn)>>::type;
            const auto format = pulse_format<T>();
            if (!format) {
                return std::unexpected(AudioError{AudioErrorKind::UnsupportedConfiguration,
                                                  "PulseAudio neumí vzorky bez znaménka po 16 bitech (U16)"});
            }
            return std::pair{*format, sizeof(T)};
        },
        callback);
}

std::string pulse_text(pa_context* context) { return std::string("PulseAudio: ") + pa_strerror(pa_context_errno(context)); }

}  // namespace

PulseStream::PulseStream(std::shared_ptr<PulseConnection> connection, Direction direction, wasapi::ErrorCallback error)
    : connection_(std::move(connection)), direction_(direction), error_(std::move(error)) {}

template <class Callback>
std::expected<std::unique_ptr<PulseStream>, AudioError> PulseStream::create(
    Direction direction, std::shared_ptr<PulseConnection> connection, const PulseDeviceInfo& device,
    const std::string& target, const wasapi::StreamConfig& config, Callback data, wasapi::ErrorCallback error) {
    auto format = stream_format(data);
    if (!format) return std::unexpected(format.error());
    if (auto followed = connection->follow_defaults(); !followed) {
        return std::unexpected(AudioError{AudioErrorKind::Backend, followed.error()});
    }
    std::unique_ptr<PulseStream> self(new PulseStream(std::move(connection), direction, std::move(error)));
    if constexpr (std::is_same_v<Callback, wasapi::InputCallback>) {
        self->input_ = std::move(data);
    } else {
        self->output_ = std::move(data);
    }
    PulseConnection::Lock lock(*self->connection_);
    if (self->connection_->lost()) {
        return std::unexpected(AudioError{AudioErrorKind::Backend, self->connection_->error_text()});
    }
    self->connection_->add_listener(self.get());
    self->listening_ = true;
    if (auto connected = self->connect(device, target, config, format->first, format->second); !connected) {
        return std::unexpected(connected.error());
    }
    return self;
}

std::expected<std::unique_ptr<PulseStream>, AudioError> PulseStream::record(
    std::shared_ptr<PulseConnection> connection, const PulseDeviceInfo& device, const std::string& source,
    const wasapi::StreamConfig& config, wasapi::InputCallback data, wasapi::ErrorCallback error) {
    return create(Direction::Record, std::move(connection), device, source, config, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<PulseStream>, AudioError> PulseStream::playback(
    std::shared_ptr<PulseConnection> connection, const PulseDeviceInfo& device, const std::string& sink,
    const wasapi::StreamConfig& config, wasapi::OutputCallback data, wasapi::ErrorCallback error) {
    return create(Direction::Playback, std::move(connection), device, sink, config, std::move(data), std::move(error));
}

PulseStream::~PulseStream() {
    {
        PulseConnection::Lock lock(*connection_);
        closed_ = true;
        if (listening_) connection_->remove_listener(this);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    // Outside the lock: when this was the connection's last holder, its thread ends here.
    connection_.reset();
}

void PulseStream::defaults_changed() {
    if (!closed_) report(AudioError{AudioErrorKind::RouteChanged, std::nullopt});
}

void PulseStream::connection_lost(const std::string& text) { report_lost(text); }

std::expected<void, AudioError> PulseStream::connect(const PulseDeviceInfo& device, const std::string& target,
                                                      const wasapi::StreamConfig& config, pa_sample_format_t format,
                                                      std::size_t sample_bytes) {
    pa_sample_spec spec{};
    spec.format = format;
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (!pa_sample_spec_valid(&spec) || config.channels > PA_CHANNELS_MAX) {
        return std::unexpected(AudioError{AudioErrorKind::UnsupportedConfiguration, std::nullopt});
    }
    // The device's own channel order when the channel count is its own, so that nothing is remixed.
    pa_channel_map map = device.channel_map;
    if (map.channels != spec.channels) pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    sample_bytes_ = sample_bytes;
    frame_bytes_ = sample_bytes * spec.channels;
    if (direction_ == Direction::Record) reserve_delivery(spec);

    pa_context* context = connection_->context();
    stream_ = pa_stream_new(context, direction_ == Direction::Record ? "Norvexia Recorder záznam" : "Norvexia Recorder ticho",
                            &spec, &map);
    if (!stream_) return std::unexpected(AudioError{AudioErrorKind::Backend, pulse_text(context)});
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    int connected = 0;
    if (direction_ == Direction::Record) {
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(RECORD_FRAGMENT_US, &spec));
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        connected = pa_stream_connect_record(stream_, target.c_str(), &attr, flags);
    } else {
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(PLAYBACK_TARGET_US, &spec));
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(PLAYBACK_REQUEST_US, &spec));
        // Plays as soon as it is uncorked, whatever is queued.
        attr.prebuf = 0;
        pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
        connected = pa_stream_connect_playback(stream_, target.c_str(), &attr, flags, nullptr, nullptr);
    }
    if (connected < 0) return std::unexpected(AudioError{AudioErrorKind::Backend, pulse_text(context)});
    auto settled = connection_->wait_until([&] {
        const auto state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    });
    if (!settled) return std::unexpected(AudioError{AudioErrorKind::Backend, settled.error()});
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return std::unexpected(AudioError{AudioErrorKind::Backend, pulse_text(context)});
    }
    return {};
}

std::expected<void, AudioError> PulseStream::play() {
    PulseConnection::Lock lock(*connection_);
    if (lost_ || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return std::unexpected(AudioError{AudioErrorKind::DeviceLost, pulse_text(connection_->context())});
    }
    struct Outcome {
        PulseConnection* connection;
        bool success = false;
    } outcome{connection_.get()};
    auto on_done = [](pa_stream*, int success, void* userdata) {
        auto* o = static_cast<Outcome*>(userdata);
        o->success = success != 0;
        o->connection->signal();
    };
    if (auto done = connection_->wait(pa_stream_cork(stream_, 0, on_done, &outcome)); !done || !outcome.success) {
        return std::unexpected(AudioError{AudioErrorKind::Backend, pulse_text(connection_->context())});
    }
    playing_ = true;
    if (direction_ == Direction::Playback) {
        const std::size_t writable = pa_stream_writable_size(stream_);
        if (writable != static_cast<std::size_t>(-1) && writable > 0) fill(writable);
    }
    return {};
}

void PulseStream::on_state(pa_stream* stream, void* self_pointer) {
    auto* self = static_cast<PulseStream*>(self_pointer);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED && !self->closed_) {
        self->report_lost(pulse_text(pa_stream_get_context(stream)));
    }
    self->connection_->signal();
}

void PulseStream::on_read(pa_stream* stream, std::size_t, void* self_pointer) {
    auto* self = static_cast<PulseStream*>(self_pointer);
    const void* data = nullptr;
    std::size_t size = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
        // A hole (data missing in the server's buffer) carries no samples; the writer pads the gap.
        if (data && !self->closed_) self->deliver({static_cast<const unsigned char*>(data), size});
        pa_stream_drop(stream);
    }
}

void PulseStream::on_write(pa_stream*, std::size_t bytes, void* self_pointer) {
    auto* self = static_cast<PulseStream*>(self_pointer);
    // Before `play` the stream asks for its first fill; it gets it when it is uncorked.
    if (self->playing_ && !self->closed_) self->fill(bytes);
}

void PulseStream::reserve_delivery(const pa_sample_spec& spec) {
    const std::size_t frames = std::max<std::size_t>(pa_usec_to_bytes(DELIVERY_US, &spec) / frame_bytes_, 1);
    std::visit(
        [&](const auto& callback) {
            using T = typename SampleOf<std::decay_t<decltype(callback)>>::type;
            std::get<std::vector<T>>(delivery_).assign(frames * spec.channels, T{});
        },
        input_);
}

void PulseStream::deliver(std::span<const unsigned char> in) {
    try {
        std::visit(
            [&](const auto& callback) {
                using T = typename SampleOf<std::decay_t<decltype(callback)>>::type;
                auto& samples = std::get<std::vector<T>>(delivery_);
                // Whole frames: a frame split at its end waits at the front for the rest.
                const std::span<unsigned char> buffer(reinterpret_cast<unsigned char*>(samples.data()),
                                                      samples.size() * sizeof(T));
                while (!in.empty()) {
                    const std::size_t taken = std::min(in.size(), buffer.size() - carried_);
                    std::memcpy(buffer.data() + carried_, in.data(), taken);
                    in = in.subspan(taken);
                    const std::size_t held = carried_ + taken;
                    const std::size_t whole = held / frame_bytes_ * frame_bytes_;
                    if (whole > 0) callback(std::span<const T>(samples.data(), whole / sizeof(T)));
                    carried_ = held - whole;
                    std::memmove(buffer.data(), buffer.data() + whole, carried_);
                }
            },
            input_);
    } catch (...) {
        // Nothing may leave the library's callback; a buffer that could not be handed over is lost.
        carried_ = 0;
    }
}

void PulseStream::fill(std::size_t bytes) {
    bool writing = false;
    try {
        std::visit(
            [&](const auto& callback) {
                using T = typename SampleOf<std::decay_t<decltype(callback)>>::type;
                std::size_t left = bytes / frame_bytes_ * frame_bytes_;
                while (left > 0) {
                    // The callback writes straight into the library's buffer, which goes to the server
                    // without a copy; the library may offer less than asked for.
                    void* data = nullptr;
                    std::size_t size = left;
                    if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data) return;
                    writing = true;
                    size = std::min(size, left) / frame_bytes_ * frame_bytes_;
                    // Its buffers start at least pointer-aligned, which suits every sample type; one that did
                    // not would be given back unwritten.
                    if (size == 0 || reinterpret_cast<std::uintptr_t>(data) % alignof(T) != 0) {
                        pa_stream_cancel_write(stream_);
                        return;
                    }
                    callback(std::span<T>(static_cast<T*>(data), size / sizeof(T)));
                    writing = false;
                    if (pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
                    left -= size;
                }
            },
            output_);
    } catch (...) {
        // Nothing may leave the library's callback; the server plays what it still holds.
        if (writing) pa_stream_cancel_write(stream_);
    }
}

void PulseStream::report(AudioError error) {
    if (!error_) return;
    try {
        error_(std::move(error));
    } catch (...) {
        // The error callback must not throw into the library; what it did not handle is lost.
    }
}

void PulseStream::report_lost(const std::string& text) {
    if (lost_ || closed_) return;
    lost_ = true;
    report(AudioError{AudioErrorKind::DeviceLost, text});
}

}  // namespace recorder_capture_windows::linux
