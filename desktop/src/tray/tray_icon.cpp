#include "tray/tray_icon.hpp"

#include <cmath>

namespace norvexia_recorder_lib::tray {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

Rgb colour_of(TrayIconKind kind) {
    switch (kind) {
    case TrayIconKind::Recording:
        return {229, 72, 77};
    case TrayIconKind::Attention:
        return {245, 165, 36};
    case TrayIconKind::Idle:
    case TrayIconKind::Paused:
    case TrayIconKind::Busy:
        break;
    }
    return {208, 212, 217};
}

// Whether the sample point (x, y) of the unit square, y growing downwards, lies inside the shape.
bool inside(TrayIconKind kind, float x, float y) {
    const float dx = x - 0.5f;
    const float dy = y - 0.5f;
    const float r = std::sqrt(dx * dx + dy * dy);
    switch (kind) {
    case TrayIconKind::Idle:
        return r >= 0.27f && r <= 0.39f;
    case TrayIconKind::Recording:
        return r <= 0.34f;
    case TrayIconKind::Paused:
        return std::fabs(dx) >= 0.07f && std::fabs(dx) <= 0.19f && std::fabs(dy) <= 0.24f;
    case TrayIconKind::Busy: {
        const bool head = y >= 0.2f && y <= 0.46f && std::fabs(dx) <= (y - 0.2f) * 1.08f;
        const bool shaft = std::fabs(dx) <= 0.07f && y >= 0.42f && y <= 0.8f;
        return head || shaft;
    }
    case TrayIconKind::Attention: {
        const bool bar = std::fabs(dx) <= 0.075f && y >= 0.2f && y <= 0.58f;
        const float dot_dy = y - 0.73f;
        const bool dot = std::sqrt(dx * dx + dot_dy * dot_dy) <= 0.085f;
        return bar || dot;
    }
    }
    return false;
}

}  // namespace

TrayIconImage render_tray_icon(TrayIconKind kind) {
    constexpr int samples = 96;
    constexpr int per_pixel = samples / TrayIconImage::width;
    std::array<float, std::size_t{TrayIconImage::width} * TrayIconImage::height> hits{};
    for (int i = 0; i < samples; ++i) {
        for (int j = 0; j < samples; ++j) {
            const float x = (static_cast<float>(j) + 0.5f) / static_cast<float>(samples);
            const float y = (static_cast<float>(i) + 0.5f) / static_cast<float>(samples);
            if (inside(kind, x, y)) {
                hits[static_cast<std::size_t>((i / per_pixel) * TrayIconImage::width + j / per_pixel)] += 1.0f;
            }
        }
    }

    const Rgb colour = colour_of(kind);
    TrayIconImage image;
    for (std::size_t p = 0; p < hits.size(); ++p) {
        // Fully transparent pixels keep the colour too, so that scaling by the tray host does not bleed
        // black into the edges.
        const float alpha = std::round(hits[p] / static_cast<float>(per_pixel * per_pixel) * 255.0f);
        image.rgba[p * 4 + 0] = colour.r;
        image.rgba[p * 4 + 1] = colour.g;
        image.rgba[p * 4 + 2] = colour.b;
        image.rgba[p * 4 + 3] = static_cast<std::uint8_t>(alpha < 0.0f ? 0.0f : alpha > 255.0f ? 255.0f : alpha);
    }
    return image;
}

}  // namespace norvexia_recorder_lib::tray
