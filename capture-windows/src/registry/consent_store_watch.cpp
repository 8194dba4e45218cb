#include "registry/consent_store_watch.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "api/text.hpp"
#include "logging/log.hpp"
#include "registry/consent_store.hpp"
#include "registry/exe_name.hpp"
#include "sessions/active_session_users.hpp"

namespace recorder_capture_windows::registry {

namespace {

auto registry_log() { return recorder_core::logging::logger("recorder_capture_windows::registry"); }

struct Watcher {
    bool consent_store = false;
    std::string own_exe;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<MicUsageState> state;
    WatchPorts ports;
};

MicUsers session_users(const Watcher& w) {
    auto users = sessions::active_session_users(*w.ports.sessions, *w.ports.processes, w.own_exe);
    if (users) return std::move(*users);
    recorder_core::logging::logger("recorder_capture_windows::sessions")
        ->warn("aktivní záznamové sessions nelze zjistit: {}", sessions::describe(users.error()));
    return {};
}

MicUsers scan(const Watcher& w) {
    if (!w.consent_store) return session_users(w);
    if (auto users = consent_store_users(*w.ports.registry, w.own_exe)) return std::move(*users);
    registry_log()->warn("ConsentStore nelze přečíst, přepínám na IAudioSessionManager2");
    return session_users(w);
}

// Ends a cycle: waits up to CONSENT_WAIT_MS for a change anywhere in the consent store, or simply that long
// when no change can be waited for.
void wait_for_consent_change(const Watcher& w, ChangeEvent* event) {
    auto key = w.ports.registry->open_key(RegistryRoot::CurrentUser, CONSENT_STORE_KEY);
    if (!key || !event || !key->notify_change(*event)) {
        w.ports.clock->sleep_for(CONSENT_WAIT_MS);
        return;
    }
    if (event->wait(CONSENT_WAIT_MS) != ChangeWait::Changed) registry_log()->trace("ConsentStore se nezměnil");
}

void watch_microphone_users(const Watcher& w) {
    std::unique_ptr<ChangeEvent> event;
    try {
        event = w.ports.registry->create_change_event();
    } catch (const std::exception&) {
        // Goes on without one: every cycle then ends with the plain wait.
    }
    while (!w.stop->load()) {
        try {
            MicUsers users = scan(w);
            {
                std::lock_guard lock(w.state->mutex);
                w.state->users = std::move(users);
            }
            wait_for_consent_change(w, event.get());
        } catch (const std::exception& e) {
            // Only the stop flag ends the watcher; a cycle that could not finish is followed by the plain wait.
            registry_log()->warn("sledování mikrofonu: {}", e.what());
            w.ports.clock->sleep_for(CONSENT_WAIT_MS);
        }
    }
}

}  // namespace

std::string own_exe_name(const std::optional<std::string>& path) {
    if (!path) return {};
    const auto separator = path->find_last_of("\\/");
    return ascii_lower(recorder_core::api::replace_invalid_utf8(
        separator == std::string::npos ? std::string_view(*path) : std::string_view(*path).substr(separator + 1)));
}

std::expected<std::unique_ptr<ConsentStoreWatch>, std::string> ConsentStoreWatch::start(const WindowsVersion& version,
                                                                                        WatchPorts ports) {
    auto state = std::make_shared<MicUsageState>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::string own_exe = own_exe_name(ports.processes->own_image_path());
    registry_log()->info("sleduji {} kvůli detekci schůzky (vlastní proces {})", ports.watched, own_exe);
    Watcher watcher{version.consent_store, std::move(own_exe), stop, state, std::move(ports)};
    try {
        std::thread([watcher = std::move(watcher)] {
            // Named, so that `top -H` and a crash report say which thread woke; a nameless one works the same.
            (void)pthread_setname_np(pthread_self(), "mic-users");
            watch_microphone_users(watcher);
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return std::unique_ptr<ConsentStoreWatch>(new ConsentStoreWatch(std::move(state), std::move(stop)));
}

ConsentStoreWatch::~ConsentStoreWatch() { stop_->exchange(true); }

MicUsers ConsentStoreWatch::mic_users() const {
    std::lock_guard lock(state_->mutex);
    return state_->users;
}

}  // namespace recorder_capture_windows::registry
