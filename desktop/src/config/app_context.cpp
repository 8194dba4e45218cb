#include "config/app_context.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace norvexia_recorder_lib::config {

namespace {

bool parse_part(std::string_view& text, std::uint64_t& out, bool last) {
    auto end = last ? text.size() : text.find('.');
    if (end == std::string_view::npos || end == 0) return false;
    auto part = text.substr(0, end);
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    if (ec != std::errc() || ptr != part.data() + part.size()) return false;
    text.remove_prefix(last ? end : end + 1);
    return true;
}

struct Rgba {
    std::uint8_t r, g, b, a;
};

void put(WindowIcon& icon, int x, int y, Rgba c) {
    auto* p = &icon[static_cast<std::size_t>((y * kIconSize + x) * 4)];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

}  // namespace

bool parse_semver(std::string_view text, SemVer& out) {
    SemVer v;
    if (!parse_part(text, v.major, false) || !parse_part(text, v.minor, false) || !parse_part(text, v.patch, true)) {
        return false;
    }
    out = v;
    return true;
}

WindowIcon draw_window_icon() {
    WindowIcon icon{};
    constexpr Rgba background{24, 29, 36, 255};
    constexpr Rgba ring{128, 128, 128, 255};
    constexpr Rgba disc{229, 72, 77, 255};
    constexpr double corner = 6.0;
    constexpr double centre = kIconSize / 2.0;
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            double px = x + 0.5, py = y + 0.5;
            // Distance outside the rounded square's inner rectangle decides the transparent corners.
            double dx = std::max({corner - px, px - (kIconSize - corner), 0.0});
            double dy = std::max({corner - py, py - (kIconSize - corner), 0.0});
            if (dx * dx + dy * dy > corner * corner) continue;
            double r = std::hypot(px - centre, py - centre);
            if (r <= 7.5) {
                put(icon, x, y, disc);
            } else if (r >= 10.5 && r <= 12.0) {
                put(icon, x, y, ring);
            } else {
                put(icon, x, y, background);
            }
        }
    }
    return icon;
}

std::expected<AppContext, std::string> generate_context(PageTable pages, std::string_view version) {
    AppContext context;
    context.config = app_config();
    context.package.name = context.config.product_name;
    context.package.version_text = std::string(version);
    if (!parse_semver(context.package.version_text, context.package.version)) {
        return std::unexpected(fmt::format("verze sestavení „{}“ nemá tvar major.minor.patch", version));
    }
    context.package.description = "Aplikace v oznamovací oblasti kolem jádra nahrávání schůzek";
    context.package.package_name = "norvexia-recorder";
    context.access = build_access_table();
    context.icon = draw_window_icon();
    context.pages = std::move(pages);
    return context;
}

}  // namespace norvexia_recorder_lib::config
