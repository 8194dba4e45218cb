#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// What hears of a connection's events. It is added and removed with the connection's lock held, and its
// calls come on the connection's thread with that lock held.
class PulseListener {
public:
    // An event of a kind the connection subscribed to.
    virtual void server_event(pa_subscription_event_type_t, std::uint32_t) {}
    // The server's default sink or default source changed (once the connection follows them).
    virtual void defaults_changed() {}
    // The server ended the connection or it failed; heard once.
    virtual void connection_lost(const std::string&) {}

protected:
    ~PulseListener() = default;
};

// One connection to the user's PulseAudio server (or PipeWire's PulseAudio server) with a thread of its
// own, libpulse's threaded mainloop. Everything that touches the context, or a stream made on it, runs
// with the connection's lock held; the connection's callbacks run on its thread with the lock held. Any
// number of streams may share one connection, and so one thread.
class PulseConnection {
public:
    // Connects as `client_name`; the thread is named `thread_name` (at most 15 bytes are kept). A missing
    // server is not spawned: the call fails with the library's text.
    static std::expected<std::unique_ptr<PulseConnection>, std::string> open(const std::string& client_name,
                                                                             const char* thread_name);
    // Disconnects and ends the thread. Must not run on the connection's own thread.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the connection's lock while it lives. The thread holding it may take it again, but a wait must
    // hold it only once: the wait lets go of one level of it.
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

    // With the lock held once: waits until `operation` is done, then releases it. Its callback must call
    // `signal`. Fails when the connection fails meanwhile.
    std::expected<void, std::string> wait(pa_operation* operation);
    // With the lock held once: waits until `done` holds, checking it after every `signal` and every change of
    // the connection's state. Fails when the connection fails first.
    std::expected<void, std::string> wait_until(const std::function<bool()>& done);
    // From a callback on the connection's thread: wakes the waits.
    void signal();

    // The server ended the connection or it failed.
    bool lost() const { return lost_.load(); }
    // The library's text for the connection's last error.
    std::string error_text() const;

    // Queries; each takes the lock itself, so the caller must not hold it (a wait releases the lock once).
    std::expected<PulseServerInfo, std::string> server_info();
    std::expected<PulseDeviceInfo, std::string> source(const std::string& name);
    std::expected<PulseDeviceInfo, std::string> sink(const std::string& name);

    // With the lock held. A listener stays until it is removed; it must be removed before it goes away.
    void add_listener(PulseListener* listener);
    void remove_listener(PulseListener* listener);

    // Events of `mask`, beside those subscribed to before, reach the listeners from now on. Takes the lock
    // itself.
    std::expected<void, std::string> subscribe(pa_subscription_mask_t mask);
    // From now on the listeners hear of every change of the server's default sink or source: the names
    // are asked again after each change of the server. Takes the lock itself; a second call does nothing.
    std::expected<void, std::string> follow_defaults();

private:
    PulseConnection() = default;
    template <class RawInfo, class Start>
    std::expected<PulseDeviceInfo, std::string> device(const std::string& name, Start start);
    void check_defaults();
    static void on_state(pa_context* context, void* self);
    static void on_subscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
    static void on_defaults(pa_context* context, const pa_server_info* info, void* self);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<bool> lost_{false};
    bool closing_ = false;
    std::vector<PulseListener*> listeners_;
    pa_subscription_mask_t subscribed_ = PA_SUBSCRIPTION_MASK_NULL;
    bool following_defaults_ = false;
    std::string default_sink_;
    std::string default_source_;
};

}  // namespace recorder_capture_windows::linux
