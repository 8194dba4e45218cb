#pragma once

#include "recorder/recorder_event.hpp"
#include "shell/app.hpp"

namespace norvexia_recorder_lib::events {

// Makes an engine or uploader event visible: the window status, notifications, the window event
// "recorder-event" and the tray. Runs on the reporting thread; never takes the recorder mutex.
void handle_recorder_event(shell::App& app, recorder_core::recorder::RecorderEvent event);

// The event sink handed to the recorder and the uploader. `app` outlives every thread of the program.
recorder_core::recorder::RecorderListener make_event_sink(shell::App& app);

}  // namespace norvexia_recorder_lib::events
