#include "registry/windows_version.hpp"

#include <limits>

#include <fmt/format.h>

#include "api/text.hpp"
#include "logging/log.hpp"
#include "registry/registry_string.hpp"

namespace recorder_capture_windows::registry {

namespace {
constexpr std::string_view VERSION_KEY = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
}  // namespace

WindowsVersion windows_version(std::string display_version, std::uint32_t build) {
    return WindowsVersion{std::move(display_version), build, build >= CONSENT_STORE_MIN_BUILD};
}

std::optional<std::string> unsupported_build_refusal(std::uint32_t build) {
    if (build == 0 || build >= MIN_WINDOWS_BUILD) return std::nullopt;
    return fmt::format(
        "Tato verze Windows (build {}) není podporovaná — Norvexia Recorder potřebuje Windows 10 nebo novější.", build);
}

std::uint32_t parse_build_number(std::string_view text) {
    const std::string trimmed = recorder_core::api::trim_whitespace(text);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (const char c : trimmed) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
        ++digits;
    }
    return digits == 0 ? 0 : static_cast<std::uint32_t>(value);
}

RegistryVersionReader::RegistryVersionReader(std::shared_ptr<const RegistryReader> registry)
    : registry_(std::move(registry)) {}

WindowsVersion RegistryVersionReader::read_windows_version() const {
    auto key = registry_->open_key(RegistryRoot::LocalMachine, VERSION_KEY);
    if (!key) {
        recorder_core::logging::logger("recorder_capture_windows::registry")
            ->warn("verzi Windows nelze z registru vyčíst");
        return windows_version("", 0);
    }
    const auto build_text = read_registry_string(*key, "CurrentBuildNumber");
    const std::uint32_t build = build_text ? parse_build_number(*build_text) : 0;
    auto display = read_registry_string(*key, "DisplayVersion");
    if (!display) display = read_registry_string(*key, "ReleaseId");
    return windows_version(display.value_or(""), build);
}

}  // namespace recorder_capture_windows::registry
