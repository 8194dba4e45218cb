#include "notify/notify.hpp"

#include "logging/log.hpp"

namespace norvexia_recorder_lib::notify {

void notify(Notifier& notifier, std::string_view title, std::string_view body) {
    auto shown = notifier.show(title, body);
    if (!shown) {
        recorder_core::logging::logger("norvexia_recorder_lib::events")
            ->warn("notifikaci nelze zobrazit: {}", shown.error());
    }
}

}  // namespace norvexia_recorder_lib::notify
