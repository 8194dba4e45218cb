#include "linux/pulse_capture_sessions.hpp"

#include <pulse/pulseaudio.h>

#include <charconv>

#include "linux/pulse_connection.hpp"

namespace recorder_capture_windows::linux {

namespace {

constexpr const char* CLIENT_NAME = "Norvexia Recorder (detekce schůzky)";
// A thread name libpulse's loop keeps (15 bytes at most).
constexpr const char* WATCH_THREAD_NAME = "pulse-mic-users";

// The process id a client declares for itself; 0 when it declares none that reads as a number.
std::uint32_t declared_process_id(const pa_proplist* properties) {
    const char* text = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text) return 0;
    const std::string_view digits(text);
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return pid;
}

struct SourceIndex {
    PulseConnection* connection;
    std::optional<std::uint32_t> index;
};

struct SourceOutputs {
    PulseConnection* connection;
    std::uint32_t source;
    std::vector<sessions::CaptureSession> sessions;
    bool failed = false;
};

}  // namespace

PulseCaptureSessions::PulseCaptureSessions() = default;

// The connection's thread ends before anything its events touch.
PulseCaptureSessions::~PulseCaptureSessions() { connection_.reset(); }

void PulseCaptureSessions::server_event(pa_subscription_event_type_t, std::uint32_t) { changed_.store(true); }

std::expected<std::vector<sessions::CaptureSession>, std::string> PulseCaptureSessions::list_sessions() {
    auto server = connection_->server_info();
    if (!server) return std::unexpected(server.error());
    if (server->default_source.empty()) return std::unexpected(std::string("PulseAudio: výchozí vstup není nastaven"));

    PulseConnection::Lock lock(*connection_);
    SourceIndex source{connection_.get(), std::nullopt};
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* found = static_cast<SourceIndex*>(userdata);
        if (info) found->index = info->index;
        if (eol != 0) found->connection->signal();
    };
    if (auto done = connection_->wait(
            pa_context_get_source_info_by_name(connection_->context(), server->default_source.c_str(), on_source, &source));
        !done) {
        return std::unexpected(done.error());
    }
    if (!source.index) return std::unexpected(connection_->error_text());

    SourceOutputs outputs{connection_.get(), *source.index, {}, false};
    auto on_output = [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
        auto* list = static_cast<SourceOutputs*>(userdata);
        if (eol < 0) list->failed = true;
        if (info && info->source == list->source) {
            try {
                list->sessions.push_back({info->corked ? sessions::SessionState::Inactive : sessions::SessionState::Active,
                                          declared_process_id(info->proplist)});
            } catch (...) {
                list->failed = true;
            }
        }
        if (eol != 0) list->connection->signal();
    };
    if (auto done = connection_->wait(pa_context_get_source_output_info_list(connection_->context(), on_output, &outputs));
        !done) {
        return std::unexpected(done.error());
    }
    if (outputs.failed) return std::unexpected(connection_->error_text());
    return std::move(outputs.sessions);
}

std::expected<std::vector<sessions::CaptureSession>, sessions::SessionError> PulseCaptureSessions::default_capture_sessions() {
    if (connection_ && connection_->lost()) {
        connection_.reset();
        sessions_.reset();
    }
    if (!connection_) {
        auto opened = PulseConnection::open(CLIENT_NAME, WATCH_THREAD_NAME);
        if (!opened) return std::unexpected(sessions::SessionError{opened.error(), std::nullopt});
        changed_.store(true);
        {
            PulseConnection::Lock lock(**opened);
            (*opened)->add_listener(this);
        }
        auto subscribed = (*opened)->subscribe(static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER));
        if (!subscribed) return std::unexpected(sessions::SessionError{subscribed.error(), std::nullopt});
        connection_ = std::move(*opened);
    }
    // Taken before the server is asked: a change while it answers is seen by the next call.
    if (changed_.exchange(false) || !sessions_) {
        auto listed = list_sessions();
        if (!listed) {
            changed_.store(true);
            return std::unexpected(sessions::SessionError{listed.error(), std::nullopt});
        }
        sessions_ = std::move(*listed);
    }
    return *sessions_;
}

}  // namespace recorder_capture_windows::linux
