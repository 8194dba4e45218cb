#pragma once

#include <string_view>

#include "notify/notifier.hpp"

namespace norvexia_recorder_lib::notify {

// Shows a desktop notification. A notification is a courtesy: when it cannot be shown, a warning goes to
// the log and the caller carries on.
void notify(Notifier& notifier, std::string_view title, std::string_view body);

}  // namespace norvexia_recorder_lib::notify
