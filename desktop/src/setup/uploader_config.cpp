#include "setup/uploader_config.hpp"

#include <cstdlib>
#include <string_view>

namespace norvexia_recorder_lib::setup {

recorder_core::uploader::UploaderConfig uploader_config() {
    recorder_core::uploader::UploaderConfig config;
#ifdef NORVEXIA_UPLOADER_PACE_TESTING
    if (const char* pace = std::getenv("NORVEXIA_TEST_UPLOADER_PACE"); pace && std::string_view(pace) == "fast") {
        config.idle_wait = std::chrono::milliseconds(500);
        config.status_poll_interval = std::chrono::seconds(2);
        config.backoff_s = {1, 1, 2, 2, 3};
    }
#endif
    return config;
}

}  // namespace norvexia_recorder_lib::setup
