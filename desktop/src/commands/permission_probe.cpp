#include "commands/permission_probe.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "api/text.hpp"
#include "commands/json_null.hpp"
#include "registry/consent_store.hpp"
#include "registry/exe_name.hpp"
#include "registry/registry_string.hpp"
#include "wasapi/wasapi_capture.hpp"

namespace norvexia_recorder_lib::commands {

namespace {

namespace registry = recorder_capture_windows::registry;
namespace wasapi = recorder_capture_windows::wasapi;

struct ConsentSource {
    registry::RegistryRoot root;
    std::string path;
};

std::array<ConsentSource, 3> consent_sources() {
    const std::string store(registry::CONSENT_STORE_KEY);
    return {ConsentSource{registry::RegistryRoot::CurrentUser, store},
            ConsentSource{registry::RegistryRoot::LocalMachine, store},
            ConsentSource{registry::RegistryRoot::CurrentUser, store + "\\NonPackaged"}};
}

std::optional<std::string> consent_value(const registry::RegistryReader& reader, const ConsentSource& source) {
    auto key = reader.open_key(source.root, source.path);
    if (!key) return std::nullopt;
    return registry::read_registry_string(*key, "Value");
}

// The default input's name; none when there is no input device.
std::optional<std::string> default_input_name(wasapi::AudioHost* audio) {
    if (!audio) return std::nullopt;
    auto device = audio->default_input_device();
    if (!device || !*device) return std::nullopt;
    std::string name = wasapi::device_name(**device);
    wasapi::drop_audio_device(std::move(*device));
    return name;
}

// The default output's name, "—" when there is none.
std::string default_output_name(wasapi::AudioHost* audio) {
    if (!audio) return "—";
    auto device = audio->default_output_device();
    if (!device || !*device) return "—";
    std::string name = wasapi::device_name(**device);
    wasapi::drop_audio_device(std::move(*device));
    return name;
}

constexpr const char* kNoInputDetail =
    "Žádný vstupní zvukový přístroj — připoj mikrofon nebo headset, bez něj nahrávat nelze.";

// At log-in the program often asks before the desktop's sound server accepts clients: the devices are then
// not missing, the server is, and recording finds it once it runs.
constexpr const char* kServerDownMicrophoneDetail =
    "Zvukový server zatím neběží — až se spustí, bude se nahrávat z výchozího vstupu.";
constexpr const char* kServerDownSystemDetail =
    "Zvukový server zatím neběží — až se spustí, bude se nahrávat z monitoru výchozího výstupu; k tomu není "
    "potřeba žádné oprávnění.";

// Asked only when no input was found, so that a running server costs no further connection.
bool sound_server_down(wasapi::AudioHost* audio) { return audio && !audio->sound_server(); }

std::optional<std::string> microphone_detail(ConsentState consent, bool input_present) {
    if (!input_present && consent != ConsentState::Denied) return kNoInputDetail;
    switch (consent) {
        case ConsentState::Denied:
            return "Mikrofon je zakázaný v Nastavení → Soukromí a zabezpečení → Mikrofon. Zapni „Přístup k mikrofonu“ "
                   "i „Povolit klasickým aplikacím přístup k mikrofonu“.";
        case ConsentState::Unknown:
            return "Stav mikrofonu nelze z Windows vyčíst — pokud nahrávání selže, zkontroluj Nastavení → Soukromí a "
                   "zabezpečení → Mikrofon.";
        case ConsentState::Granted:
            break;
    }
    return std::nullopt;
}

}  // namespace

const char* consent_text(ConsentState state) {
    switch (state) {
        case ConsentState::Granted:
            return "granted";
        case ConsentState::Denied:
            return "denied";
        case ConsentState::Unknown:
            break;
    }
    return "unknown";
}

ConsentState read_microphone_consent(const registry::RegistryReader& reader) {
    bool allowed = false;
    for (const auto& source : consent_sources()) {
        const auto value = consent_value(reader, source);
        if (!value) continue;
        const std::string trimmed = recorder_core::api::trim_whitespace(*value);
        if (registry::ascii_iequals(trimmed, "Deny")) return ConsentState::Denied;
        if (registry::ascii_iequals(trimmed, "Allow")) allowed = true;
    }
    return allowed ? ConsentState::Granted : ConsentState::Unknown;
}

PermissionsStatus probe_permissions(const PermissionPorts& ports) {
    const bool sound_server = ports.privacy == recorder_capture_windows::PrivacyModel::SoundServer;
    const registry::WindowsVersion version =
        ports.version ? ports.version->read_windows_version() : registry::WindowsVersion{};
    // A sound server keeps no consent: nothing stands between the user's programs and the default input.
    const ConsentState consent = sound_server    ? ConsentState::Granted
                                 : ports.registry ? read_microphone_consent(*ports.registry)
                                                  : ConsentState::Unknown;
    const std::optional<std::string> input_name = default_input_name(ports.audio.get());
    const std::string output_name = default_output_name(ports.audio.get());

    PermissionsStatus status;
    status.os_version = version.display_version.empty()
                            ? fmt::format("build {}", version.build)
                            : fmt::format("{} (build {})", version.display_version, version.build);
    if (auto refusal = registry::unsupported_build_refusal(version.build)) {
        status.os_supported = false;
        status.message = std::move(refusal);
        status.ready = false;
        return status;
    }

    if (sound_server) {
        std::string microphone;
        std::string system;
        if (!input_name && sound_server_down(ports.audio.get())) {
            microphone = kServerDownMicrophoneDetail;
            system = kServerDownSystemDetail;
        } else {
            microphone = input_name ? fmt::format("Tento systém nevede souhlas s mikrofonem pro jednotlivé aplikace — "
                                                  "nahrává se z výchozího vstupu „{}“.",
                                                  *input_name)
                                    : kNoInputDetail;
            system = fmt::format("Nahrává se z monitoru výchozího výstupu „{}“ — k tomu není potřeba žádné oprávnění.",
                                 output_name);
        }
        status.items.push_back(
            PermissionItem{"microphone", "Mikrofon", consent_text(consent), std::move(microphone), false, false, false});
        status.items.push_back(PermissionItem{"system_audio", "Zvuk systému (ostatní účastníci)", "granted",
                                              std::move(system), false, false, true});
    } else {
        status.items.push_back(PermissionItem{"microphone", "Mikrofon", consent_text(consent),
                                              microphone_detail(consent, input_name.has_value()), false,
                                              consent != ConsentState::Granted, false});
        status.items.push_back(PermissionItem{
            "system_audio", "Zvuk systému (ostatní účastníci)", "granted",
            fmt::format("Nahrává se z výchozího výstupu „{}“ — Windows na to nepotřebuje žádné oprávnění.",
                        output_name),
            false, false, true});
    }
    if (!version.consent_store && version.build != 0) {
        status.items.push_back(PermissionItem{"detection", "Detekce schůzky", "degraded",
                                              std::string(registry::NO_CONSENT_STORE_WARNING), false, false, true});
    }
    status.ready = consent != ConsentState::Denied;
    return status;
}

nlohmann::ordered_json permissions_json(const PermissionsStatus& status) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : status.items) {
        nlohmann::ordered_json row;
        row["key"] = item.key;
        row["label"] = item.label;
        row["state"] = item.state;
        row["detail"] = or_null(item.detail);
        row["can_request"] = item.can_request;
        row["can_open_settings"] = item.can_open_settings;
        row["optional"] = item.optional;
        items.push_back(std::move(row));
    }
    nlohmann::ordered_json reply;
    reply["os_supported"] = status.os_supported;
    reply["os_version"] = status.os_version;
    reply["items"] = std::move(items);
    reply["message"] = or_null(status.message);
    reply["ready"] = status.ready;
    reply["mic_peak_db"] = status.mic_peak_db;
    reply["sys_peak_db"] = status.sys_peak_db;
    return reply;
}

}  // namespace norvexia_recorder_lib::commands
