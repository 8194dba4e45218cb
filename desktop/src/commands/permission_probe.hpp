#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/capture_platform.hpp"
#include "registry/registry_reader.hpp"
#include "registry/windows_version.hpp"
#include "wasapi/audio_host.hpp"

namespace norvexia_recorder_lib::commands {

// What the permission checklist reads the system through, and how that system guards a recording. A
// missing port reads as nothing found: no registry key, a version that is not known, no audio device.
struct PermissionPorts {
    recorder_capture_windows::PrivacyModel privacy = recorder_capture_windows::PrivacyModel::ConsentStore;
    std::shared_ptr<const recorder_capture_windows::registry::RegistryReader> registry;
    std::shared_ptr<const recorder_capture_windows::registry::VersionReader> version;
    std::shared_ptr<recorder_capture_windows::wasapi::AudioHost> audio;
};

// The microphone consent as the system's privacy store keeps it.
enum class ConsentState { Granted, Denied, Unknown };

// "granted", "denied", "unknown".
const char* consent_text(ConsentState state);

// One row of the checklist.
struct PermissionItem {
    std::string key;
    std::string label;
    std::string state;
    std::optional<std::string> detail;
    bool can_request = false;
    bool can_open_settings = false;
    bool optional = false;
};

// The checklist the permissions step shows.
struct PermissionsStatus {
    bool os_supported = true;
    std::string os_version;
    std::vector<PermissionItem> items;
    std::optional<std::string> message;
    bool ready = false;
    // Nothing is measured: both are always the silence level.
    float mic_peak_db = -120.0f;
    float sys_peak_db = -120.0f;
};

// The microphone consent of the current user, the machine and the classic applications, in that order:
// one "Deny" anywhere wins, else one "Allow" grants, else it is not known. Values are compared trimmed and
// without regard to ASCII case; anything else is ignored.
ConsentState read_microphone_consent(const recorder_capture_windows::registry::RegistryReader& registry);

// Reads the checklist afresh: the system's version, the microphone consent and the default devices. Opens no
// stream and never fails; it blocks on the registry and the sound system, so it runs on the blocking pool.
// On a sound server there is no consent to read: the microphone is the default input, which every program
// of the user may record, and no row offers a settings page; a server that cannot be reached is named as
// the cause, not the devices.
PermissionsStatus probe_permissions(const PermissionPorts& ports);

// The checklist as the reply: its keys and the rows' keys in their fixed order.
nlohmann::ordered_json permissions_json(const PermissionsStatus& status);

}  // namespace norvexia_recorder_lib::commands
