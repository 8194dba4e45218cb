#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "links/link_opener.hpp"

namespace norvexia_recorder_lib::linux {

// Opens addresses, and folders given as absolute paths, with the desktop's default application for them
// (the XDG MIME associations, read through GIO). The address is one argument of the started program, never
// part of a shell line, so nothing in it is interpreted. The started program inherits none of our
// descriptors, nor the environment variables named at construction (settings the program made for itself).
class XdgLinkOpener final : public links::LinkOpener {
public:
    explicit XdgLinkOpener(std::vector<std::string> withheld = {}) : withheld_(std::move(withheld)) {}

    // The error is GIO's text when no application handles the address or the one that does cannot be
    // started. Any thread; returns once the application was started, without waiting for it to end.
    std::expected<void, std::string> open(std::string_view address) override;

private:
    std::vector<std::string> withheld_;
};

}  // namespace norvexia_recorder_lib::linux
