#include "linux/pulse_connection.hpp"

#include <exception>
#include <optional>
#include <vector>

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

std::expected<std::unique_ptr<PulseConnection>, std::string> PulseConnection::open(const std::string& client_name,
                                                                                  const char* thread_name) {
    std::unique_ptr<PulseConnection> self(new PulseConnection());
    self->mainloop_ = pa_threaded_mainloop_new();
    if (!self->mainloop_) return std::unexpected(std::string("PulseAudio: mainloop nelze vytvořit"));
    pa_threaded_mainloop_set_name(self->mainloop_, thread_name);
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
                listeners_.clear();
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_set_subscribe_callback(context_, nullptr, nullptr);
                // Cancels the queries still under way, so that none of their callbacks comes later.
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
        try {
            const std::string text = self->error_text();
            // A copy: a listener may take itself off the list while it hears.
            for (PulseListener* listener : std::vector<PulseListener*>(self->listeners_)) listener->connection_lost(text);
        } catch (...) {
            // A callback of the library must not throw; the loss is still visible through `lost`.
        }
    }
    self->signal();
}

void PulseConnection::on_subscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                                      void* self_pointer) {
    auto* self = static_cast<PulseConnection*>(self_pointer);
    try {
        if (self->following_defaults_ &&
            (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
            self->check_defaults();
        }
        for (PulseListener* listener : std::vector<PulseListener*>(self->listeners_)) listener->server_event(type, index);
    } catch (...) {
        // Nothing may leave a callback of the library; an event that could not be handled is lost.
    }
}

void PulseConnection::check_defaults() {
    if (pa_operation* op = pa_context_get_server_info(context_, &PulseConnection::on_defaults, this)) {
        pa_operation_unref(op);
    }
}

void PulseConnection::on_defaults(pa_context*, const pa_server_info* info, void* self_pointer) {
    auto* self = static_cast<PulseConnection*>(self_pointer);
    if (!info || self->closing_) return;
    try {
        const std::string sink = info->default_sink_name ? info->default_sink_name : "";
        const std::string source = info->default_source_name ? info->default_source_name : "";
        if (sink == self->default_sink_ && source == self->default_source_) return;
        self->default_sink_ = sink;
        self->default_source_ = source;
        for (PulseListener* listener : std::vector<PulseListener*>(self->listeners_)) listener->defaults_changed();
    } catch (...) {
        // Out of memory for two names: the change is not reported, the streams go on.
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

void PulseConnection::add_listener(PulseListener* listener) { listeners_.push_back(listener); }

void PulseConnection::remove_listener(PulseListener* listener) { std::erase(listeners_, listener); }

std::expected<void, std::string> PulseConnection::subscribe(pa_subscription_mask_t mask) {
    Lock lock(*this);
    const auto wanted = static_cast<pa_subscription_mask_t>(subscribed_ | mask);
    if (wanted == subscribed_) return {};
    pa_context_set_subscribe_callback(context_, &PulseConnection::on_subscription, this);
    auto on_done = [](pa_context*, int, void* userdata) { static_cast<PulseConnection*>(userdata)->signal(); };
    if (auto done = wait(pa_context_subscribe(context_, wanted, on_done, this)); !done) return done;
    subscribed_ = wanted;
    return {};
}

std::expected<void, std::string> PulseConnection::follow_defaults() {
    {
        Lock lock(*this);
        if (following_defaults_) return {};
    }
    // Asked after subscribing: a change made meanwhile is already in the answer.
    if (auto subscribed = subscribe(PA_SUBSCRIPTION_MASK_SERVER); !subscribed) return subscribed;
    auto server = server_info();
    if (!server) return std::unexpected(server.error());
    Lock lock(*this);
    if (!following_defaults_) {
        default_sink_ = server->default_sink;
        default_source_ = server->default_source;
        following_defaults_ = true;
    }
    return {};
}

}  // namespace recorder_capture_windows::linux
