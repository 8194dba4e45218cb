#include "linux/pulse_connection.hpp"

#include <exception>
#include <optional>

namespace recorder_capture_windows::linux {

namespace {

std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// What a query's callback collects, and the connection it wakes.
template <class Info> struct Query {
    PulseConnection* connection = nullptr;
    std::optional<Info> info;
    bool failed = false;
};

PulseDeviceInfo device_info(const pa_source_info& i) {
    PulseDeviceInfo info;
    info.name = text_or_empty(i.name);
    info.description = text_or_empty(i.description);
    info.sample_spec = i.sample_spec;
    info.channel_map = i.channel_map;
    info.monitor = i.monitor_of_sink != PA_INVALID_INDEX;
    return info;
}

PulseDeviceInfo device_info(const pa_sink_info& i) {
    PulseDeviceInfo info;
    info.name = text_or_empty(i.name);
    info.description = text_or_empty(i.description);
    info.sample_spec = i.sample_spec;
    info.channel_map = i.channel_map;
    info.monitor_source = text_or_empty(i.monitor_source_name);
    return info;
}

template <class RawInfo> void on_device_info(pa_context*, const RawInfo* raw, int eol, void* userdata) {
    auto* query = static_cast<Query<PulseDeviceInfo>*>(userdata);
    if (eol < 0) query->failed = true;
    if (raw && !query->info) {
        try {
            query->info = device_info(*raw);
        } catch (...) {
            query->failed = true;
        }
    }
    if (eol != 0) query->connection->signal();
}

}  // namespace

PulseConnection::Lock::Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) {
    pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(mainloop_); }

std::expected<std::unique_ptr<PulseConnection>, std::string> PulseConnection::open(const std::string& client_name) {
    std::unique_ptr<PulseConnection> self(new PulseConnection());
    self->mainloop_ = pa_threaded_mainloop_new();
    if (!self->mainloop_) return std::unexpected(std::string("PulseAudio: mainloop nelze vytvořit"));
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, client_name.c_str());
    self->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(self->mainloop_), client_name.c_str(),
                                                  properties);
    pa_proplist_free(properties);
    if (!self->context_) return std::unexpected(std::string("PulseAudio: kontext nelze vytvořit"));
    pa_context_set_state_callback(self->context_, &PulseConnection::on_state, self.get());
    if (pa_threaded_mainloop_start(self->mainloop_) < 0) {
        return std::unexpected(std::string("PulseAudio: vlákno spojení nelze spustit"));
    }
    Lock lock(*self);
    if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(self->error_text());
    }
    auto ready = self->wait_until([&] { return pa_context_get_state(self->context_) == PA_CONTEXT_READY; });
    if (!ready) return std::unexpected(ready.error());
    return self;
}

PulseConnection::~PulseConnection() {
    if (mainloop_) {
        {
            Lock lock(*this);
            if (context_) {
                closing_ = true;
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_set_subscribe_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
                context_ = nullptr;
            }
        }
        pa_threaded_mainloop_stop(mainloop_);
        pa_threaded_mainloop_free(mainloop_);
    } else if (context_) {
        pa_context_unref(context_);
    }
}

void PulseConnection::on_state(pa_context* context, void* self_pointer) {
    auto* self = static_cast<PulseConnection*>(self_pointer);
    const pa_context_state_t state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !self->closing_ && !self->lost_.exchange(true)) {
        if (self->on_lost_) {
            try {
                self->on_lost_(self->error_text());
            } catch (...) {
                // A callback of the library must not throw; the loss is already visible through `lost`.
            }
        }
    }
    self->signal();
}

void PulseConnection::on_subscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                                      void* self_pointer) {
    auto* self = static_cast<PulseConnection*>(self_pointer);
    if (!self->on_event_) return;
    try {
        self->on_event_(type, index);
    } catch (...) {
        // Nothing may leave a callback of the library; an event that could not be handled is lost.
    }
}

void PulseConnection::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }

std::string PulseConnection::error_text() const {
    return std::string("PulseAudio: ") + pa_strerror(pa_context_errno(context_));
}

std::expected<void, std::string> PulseConnection::wait_until(const std::function<bool()>& done) {
    while (!done()) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return std::unexpected(error_text());
        pa_threaded_mainloop_wait(mainloop_);
    }
    return {};
}

std::expected<void, std::string> PulseConnection::wait(pa_operation* operation) {
    if (!operation) return std::unexpected(error_text());
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(mainloop_);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    if (!done) return std::unexpected(error_text());
    return {};
}

std::expected<PulseServerInfo, std::string> PulseConnection::server_info() {
    Query<PulseServerInfo> query{this, std::nullopt, false};
    Lock lock(*this);
    auto callback = [](pa_context*, const pa_server_info* raw, void* userdata) {
        auto* q = static_cast<Query<PulseServerInfo>*>(userdata);
        if (raw) {
            try {
                q->info = PulseServerInfo{text_or_empty(raw->server_name), text_or_empty(raw->server_version),
                                          text_or_empty(raw->default_sink_name),
                                          text_or_empty(raw->default_source_name)};
            } catch (...) {
                q->failed = true;
            }
        }
        q->connection->signal();
    };
    if (auto done = wait(pa_context_get_server_info(context_, callback, &query)); !done) {
        return std::unexpected(done.error());
    }
    if (!query.info) return std::unexpected(error_text());
    return *query.info;
}

template <class RawInfo, class Start>
std::expected<PulseDeviceInfo, std::string> PulseConnection::device(const std::string& name, Start start) {
    Query<PulseDeviceInfo> query{this, std::nullopt, false};
    Lock lock(*this);
    if (auto done = wait(start(context_, name.c_str(), on_device_info<RawInfo>, &query)); !done) {
        return std::unexpected(done.error());
    }
    if (!query.info) return std::unexpected(error_text());
    return *query.info;
}

std::expected<PulseDeviceInfo, std::string> PulseConnection::source(const std::string& name) {
    return device<pa_source_info>(name, pa_context_get_source_info_by_name);
}

std::expected<PulseDeviceInfo, std::string> PulseConnection::sink(const std::string& name) {
    return device<pa_sink_info>(name, pa_context_get_sink_info_by_name);
}

std::expected<void, std::string> PulseConnection::subscribe(
    pa_subscription_mask_t mask, std::function<void(pa_subscription_event_type_t, std::uint32_t)> on_event) {
    Lock lock(*this);
    on_event_ = std::move(on_event);
    pa_context_set_subscribe_callback(context_, &PulseConnection::on_subscription, this);
    auto on_done = [](pa_context*, int, void* userdata) { static_cast<PulseConnection*>(userdata)->signal(); };
    return wait(pa_context_subscribe(context_, mask, on_done, this));
}

void PulseConnection::set_on_lost(std::function<void(const std::string&)> on_lost) { on_lost_ = std::move(on_lost); }

}  // namespace recorder_capture_windows::linux
