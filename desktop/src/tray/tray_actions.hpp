#pragma once

#include <expected>
#include <string>

#include "tray/tray_view.hpp"

namespace norvexia_recorder_lib::tray {

// What the tray needs of the application core. Errors are Czech texts for the user. Every member may be
// called from any thread; the recording and start-at-login members may block and are only called on the
// tray's own short-lived threads.
class TrayActions {
public:
    virtual ~TrayActions() = default;

    // A copy of the status block and the paired and start-at-login flags.
    virtual TrayInputs tray_inputs() = 0;

    // Start with no meeting title.
    virtual std::expected<void, std::string> start_recording() = 0;
    virtual std::expected<void, std::string> stop_recording() = 0;
    virtual std::expected<void, std::string> pause_recording() = 0;
    virtual std::expected<void, std::string> resume_recording() = 0;
    // Switches start at login and stores the resulting flag that `tray_inputs` reports.
    virtual std::expected<void, std::string> apply_autostart(bool enable) = 0;

    // Starts the orderly shutdown; false when one is already under way.
    virtual bool begin_shutdown() = 0;
    // Asks the event loop to end at once with this exit code.
    virtual void exit_now(int code) = 0;
    virtual void show_main_window() = 0;
    virtual std::string current_server_url() = 0;
};

}  // namespace norvexia_recorder_lib::tray
