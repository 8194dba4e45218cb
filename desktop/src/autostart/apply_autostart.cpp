#include "autostart/apply_autostart.hpp"

#include <fmt/format.h>

namespace norvexia_recorder_lib::autostart {

std::expected<bool, std::string> apply_autostart(Autostart& facility, Switch to) {
    auto switched = to == Switch::On ? facility.enable() : facility.disable();
    if (!switched) {
        return std::unexpected(fmt::format("Spuštění po přihlášení se nepodařilo nastavit: {}", switched.error()));
    }
    return facility.is_enabled().value_or(false);
}

}  // namespace norvexia_recorder_lib::autostart
