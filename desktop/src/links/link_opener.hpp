#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace norvexia_recorder_lib::links {

// The system's facility that opens an address with its default program.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Hands the address to the default program; the error is the facility's own text.
    virtual std::expected<void, std::string> open(std::string_view address) = 0;
};

}  // namespace norvexia_recorder_lib::links
