#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tray/tray_icon_kind.hpp"

namespace norvexia_recorder_lib::tray {

// A 32 × 32 image, 4 bytes per pixel (red, green, blue, alpha), rows from the top.
struct TrayIconImage {
    static constexpr int width = 32;
    static constexpr int height = 32;
    std::array<std::uint8_t, std::size_t{width} * height * 4> rgba{};

    bool operator==(const TrayIconImage&) const = default;
};

// Draws the icon of a kind with 3 × 3 supersampling, so its edges are smooth at tray sizes without any
// image library or file.
TrayIconImage render_tray_icon(TrayIconKind kind);

}  // namespace norvexia_recorder_lib::tray
