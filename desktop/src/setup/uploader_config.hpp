#pragma once

#include "uploader/uploader.hpp"

namespace norvexia_recorder_lib::setup {

// The uploader's timing. A test build started with NORVEXIA_TEST_UPLOADER_PACE=fast retries after 1 to 3 s
// and asks for the minutes every 2 s, so that tests of the real program against a failing server end in
// seconds; other builds ignore the variable.
recorder_core::uploader::UploaderConfig uploader_config();

}  // namespace norvexia_recorder_lib::setup
