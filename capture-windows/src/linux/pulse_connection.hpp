#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace recorder_capture_windows::linux {

struct PulseServerInfo {
    std::string server_name;
    std::string server_version;
    // Empty when the server has none.
    std::string default_sink;
    std::string default_source;
};

// A sink or a source as the server describes it.
struct PulseDeviceInfo {
    std::string name;
    std::string description;
    pa_sample_spec sample_spec{};
    pa_channel_map channel_map{};
    // A source that is the monitor of a sink (what the sink plays), not a microphone.
    bool monitor = false;
    // For a sink: the name of its monitor source.
    std::string monitor_source;
};

// One connection to the user's PulseAudio server (or PipeWire's PulseAudio server) with a thread of its
// own, libpulse's threaded mainloop. Everything that touches the context, or a stream made on it, runs
// with the connection's lock held; the connection's callbacks run on its thread with the lock held.
class PulseConnection {
public:
    // Connects as `client_name`. A missing server is not spawned: the call fails with the library's text.
    static std::expected<std::unique_ptr<PulseConnection>, std::string> open(const std::string& client_name);
    // Disconnects and ends the thread. Must not run on the connection's own thread.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the connection's lock while it lives.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    pa_context* context() const { return context_; }

    // With the lock held: waits until `operation` is done, then releases it. Its callback must call
    // `signal`. Fails when the connection fails meanwhile.
    std::expected<void, std::string> wait(pa_operation* operation);
    // With the lock held: waits until `done` holds, checking it after every `signal` and every change of
    // the connection's state. Fails when the connection fails first.
    std::expected<void, std::string> wait_until(const std::function<bool()>& done);
    // From a callback on the connection's thread: wakes the waits.
    void signal();

    // The server ended the connection or it failed.
    bool lost() const { return lost_.load(); }
    // The library's text for the connection's last error.
    std::string error_text() const;

    // Queries; each takes the lock itself.
    std::expected<PulseServerInfo, std::string> server_info();
    std::expected<PulseDeviceInfo, std::string> source(const std::string& name);
    std::expected<PulseDeviceInfo, std::string> sink(const std::string& name);

    // Events of `mask` go to `on_event` on the connection's thread from now on. Takes the lock itself.
    std::expected<void, std::string> subscribe(
        pa_subscription_mask_t mask, std::function<void(pa_subscription_event_type_t, std::uint32_t)> on_event);
    // Called once, on the connection's thread, when the server ends the connection or it fails. Set it
    // with the lock held or before anything can fail.
    void set_on_lost(std::function<void(const std::string&)> on_lost);

private:
    PulseConnection() = default;
    template <class RawInfo, class Start>
    std::expected<PulseDeviceInfo, std::string> device(const std::string& name, Start start);
    static void on_state(pa_context* context, void* self);
    static void on_subscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<bool> lost_{false};
    bool closing_ = false;
    std::function<void(const std::string&)> on_lost_;
    std::function<void(pa_subscription_event_type_t, std::uint32_t)> on_event_;
};

}  // namespace recorder_capture_windows::linux
