#pragma once

#include <optional>
#include <string>

namespace norvexia_recorder_lib::pairing {

// The account this computer is paired with, as the window shows it.
struct Account {
    std::string email;
    std::optional<std::string> name;

    bool operator==(const Account&) const = default;
};

}  // namespace norvexia_recorder_lib::pairing
