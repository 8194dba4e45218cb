#pragma once

#include <expected>
#include <string>

namespace norvexia_recorder_lib::autostart {

// The desktop's start-at-login facility for this program (started with "--minimized").
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual std::expected<void, std::string> enable() = 0;
    virtual std::expected<void, std::string> disable() = 0;
    virtual std::expected<bool, std::string> is_enabled() const = 0;
};

}  // namespace norvexia_recorder_lib::autostart
