#pragma once

#include <memory>

#include "clock/clock.hpp"
#include "shell/app.hpp"
#include "watchdog/watchdog_logic.hpp"

namespace norvexia_recorder_lib::watchdog {

// Thread body: twice a second copies the recorder's state into the window status, sends "recorder-tick",
// continues a recording in a new segment after sleep or a lost segment, and stops an armed recording after
// 30 s of silence. Returns when the program quits.
void run_recorder_watchdog(shell::App& app, std::shared_ptr<const recorder_core::Clock> clock);

// Shows the outcome of a resumption to the user; false when it must be retried. `had_problem`: a problem
// text was shown before the resumption was tried (the resumption's own state events clear it).
bool report_resume_outcome(shell::App& app, const ResumeOutcome& outcome, ResumeReason reason, bool had_problem);

// Body of the silence-stop thread.
void stop_after_silence(shell::App& app);

}  // namespace norvexia_recorder_lib::watchdog
