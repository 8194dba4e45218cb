#include "winwindows/window_lister.hpp"

#include <unordered_map>

#include "logging/log.hpp"
#include "registry/exe_name.hpp"
#include "titles/browser_titles.hpp"

namespace recorder_capture_windows::winwindows {

WindowLister::WindowLister(std::uint32_t own_pid, std::shared_ptr<WindowEnumerator> windows,
                           std::shared_ptr<const process::ProcessImages> processes)
    : own_pid_(own_pid), windows_(std::move(windows)), processes_(std::move(processes)) {}

WindowScan WindowLister::scan() {
    WindowEnumeration listed = windows_->enumerate();
    WindowScan scan;
    // Failed look-ups are kept too (as the empty name), so no process is looked at twice in one scan.
    std::unordered_map<std::uint32_t, std::string> process_names;
    for (const auto& window : listed.windows) {
        if (window.title.empty()) continue;
        if (window.process_id == 0 || window.process_id == own_pid_) continue;
        auto known = process_names.find(window.process_id);
        if (known == process_names.end()) {
            const auto path = processes_->image_path(window.process_id);
            const auto name = path ? registry::exe_name_from_path(*path) : std::nullopt;
            known = process_names.emplace(window.process_id, name.value_or("")).first;
        }
        if (!titles::is_browser_exe(known->second)) continue;
        auto name = titles::clean_browser_title(window.title);
        if (!name) continue;
        scan.windows.push_back(MeetWindow{"Meet \u2013 " + *name, titles::meeting_code(*name), known->second,
                                          window.visible});
    }
    if (listed.failure) {
        recorder_core::logging::logger("recorder_capture_windows::winwindows")
            ->warn("okna nelze projít: {}", *listed.failure);
    }
    return scan;
}

}  // namespace recorder_capture_windows::winwindows
