#pragma once

#include <string>
#include <vector>

namespace norvexia_recorder_lib::linux {

// Settings for the window's web engine that travel in the environment: they must be in place before the
// first thread starts and before the web processes are spawned, which inherit them. A value the user set is
// kept. Call once at the very start of the process, before any other thread exists.
void apply_web_engine_environment();

// The names of the variables `apply_web_engine_environment` added (none the user had set). Applications the
// program starts for the user, such as the browser, get the environment without them: they are settings for
// this program's pages, not for another program that may use the same engine.
std::vector<std::string> added_web_engine_environment();

}  // namespace norvexia_recorder_lib::linux
