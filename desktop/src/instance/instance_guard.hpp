#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "instance/handover.hpp"

namespace norvexia_recorder_lib::instance {

// Held by the first instance for its whole life: receives the launches of later instances of the same user.
class InstanceListener {
public:
    virtual ~InstanceListener() = default;
    // Starts delivering each later launch to `on_handover`, on the main thread.
    virtual void listen(std::function<void(Handover)> on_handover) = 0;
    // Gives the instance up: the next launch becomes the running instance. Main thread; once is enough.
    virtual void release() = 0;
    // Takes the instance back after `release` and delivers launches as before; fails when another launch
    // became the running instance meanwhile, or with the system's reason. Main thread.
    virtual std::expected<void, std::string> reclaim() = 0;
};

// This process handed its launch to the running instance and has nothing more to do.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceListener>, HandedOver>;

}  // namespace norvexia_recorder_lib::instance
