#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "notify/notifier.hpp"

namespace norvexia_recorder_lib::linux {

// Desktop notifications through libnotify (the freedesktop notification service on the session bus).
class LibnotifyNotifier final : public notify::Notifier {
public:
    explicit LibnotifyNotifier(const std::string& app_name);

    // Texts are shown as they are: where the notification service reads markup in the body, the body is
    // escaped first, so that text from the server cannot format or hide anything.
    std::expected<void, std::string> show(std::string_view title, std::string_view body) override;

private:
    std::mutex mutex_;  // libnotify keeps global state and is not made for concurrent calls
};

}  // namespace norvexia_recorder_lib::linux
