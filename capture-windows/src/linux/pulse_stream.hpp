#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "linux/pulse_connection.hpp"
#include "wasapi/audio_host.hpp"

namespace recorder_capture_windows::linux {

// A record or playback stream of PulseAudio on a connection it may share with other streams (and so
// their one thread). It starts corked; `play` uncorks it. The error callback hears of every change of the
// server's default sink or source (RouteChanged), and once of the stream's end when its device or the
// server goes away (DeviceLost).
class PulseStream final : public wasapi::AudioStream, private PulseListener {
public:
    // Records from `source` (a sink's monitor source captures what the sink plays).
    static std::expected<std::unique_ptr<PulseStream>, wasapi::AudioError> record(
        std::shared_ptr<PulseConnection> connection, const PulseDeviceInfo& device, const std::string& source,
        const wasapi::StreamConfig& config, wasapi::InputCallback data, wasapi::ErrorCallback error);
    // Plays into `sink`.
    static std::expected<std::unique_ptr<PulseStream>, wasapi::AudioError> playback(
        std::shared_ptr<PulseConnection> connection, const PulseDeviceInfo& device, const std::string& sink,
        const wasapi::StreamConfig& config, wasapi::OutputCallback data, wasapi::ErrorCallback error);

    // Takes the stream off the server; the last stream of a connection also ends the connection's thread.
    ~PulseStream() override;
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    std::expected<void, wasapi::AudioError> play() override;

private:
    enum class Direction { Record, Playback };

    PulseStream(std::shared_ptr<PulseConnection> connection, Direction direction, wasapi::ErrorCallback error);
    template <class Callback>
    static std::expected<std::unique_ptr<PulseStream>, wasapi::AudioError> create(
        Direction direction, std::shared_ptr<PulseConnection> connection, const PulseDeviceInfo& device,
        const std::string& target, const wasapi::StreamConfig& config, Callback data, wasapi::ErrorCallback error);

    // Connects the stream (corked); with the lock held.
    std::expected<void, wasapi::AudioError> connect(const PulseDeviceInfo& device, const std::string& target,
                                                     const wasapi::StreamConfig& config, pa_sample_format_t format,
                                                     std::size_t sample_bytes);

    void defaults_changed() override;
    void connection_lost(const std::string& text) override;

    static void on_state(pa_stream* stream, void* self);
    static void on_read(pa_stream* stream, std::size_t bytes, void* self);
    static void on_write(pa_stream* stream, std::size_t bytes, void* self);
    // Sizes the delivery buffer of a record stream; before it connects, so that the library's thread
    // never allocates for a delivery.
    void reserve_delivery(const pa_sample_spec& spec);
    void deliver(std::span<const unsigned char> bytes);
    void fill(std::size_t bytes);
    void report(wasapi::AudioError error);
    void report_lost(const std::string& text);

    std::shared_ptr<PulseConnection> connection_;
    Direction direction_;
    pa_stream* stream_ = nullptr;
    wasapi::InputCallback input_;
    wasapi::OutputCallback output_;
    wasapi::ErrorCallback error_;
    std::size_t frame_bytes_ = 0;
    std::size_t sample_bytes_ = 0;
    // What a record stream hands to its data callback, in the callback's sample type (only that one is
    // sized): whole frames, at most the buffer's size at a time.
    std::tuple<std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<std::uint16_t>, std::vector<float>>
        delivery_;
    // Bytes at the front of the delivery buffer: a frame that a fragment split, completed by the next one.
    std::size_t carried_ = 0;
    bool listening_ = false;
    bool playing_ = false;
    bool closed_ = false;
    bool lost_ = false;
};

}  // namespace recorder_capture_windows::linux
