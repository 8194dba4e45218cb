#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/access_table.hpp"
#include "config/app_config.hpp"
#include "config/page_table.hpp"

namespace norvexia_recorder_lib::config {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
};

struct PackageInfo {
    std::string name;
    std::string version_text;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

constexpr int kIconSize = 32;
// RGBA, row by row from the top, alpha not premultiplied.
using WindowIcon = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

// Everything the shell is handed before it starts; built once and never changed.
struct AppContext {
    AppConfig config;
    PackageInfo package;
    AccessTable access;
    WindowIcon icon{};
    PageTable pages;
};

// "major.minor.patch" with decimal parts and nothing else.
bool parse_semver(std::string_view text, SemVer& out);

// The default window icon: a dark rounded square with a grey ring and a red disc in the middle.
WindowIcon draw_window_icon();

// Assembles the context from constants and the page table; reads nothing from disk. Fails only when the
// build's version is not "major.minor.patch", which is a broken build.
std::expected<AppContext, std::string> generate_context(PageTable pages, std::string_view version = package_version());

}  // namespace norvexia_recorder_lib::config
