#pragma once

#include <string_view>

namespace recorder_core {

// Gives the calling thread a name of its own, so that `top -H`, `perf` and a crash report say which thread
// woke. The system keeps at most 15 bytes; a longer name is cut there, never in the middle of a character.
void name_this_thread(std::string_view name);

}  // namespace recorder_core
