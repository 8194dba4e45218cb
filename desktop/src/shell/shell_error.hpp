#pragma once

#include <string>

namespace norvexia_recorder_lib::shell {

// A failure of the desktop shell or one of its windows; the message is for the log.
struct ShellError {
    std::string message;
};

}  // namespace norvexia_recorder_lib::shell
