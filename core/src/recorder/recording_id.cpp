#include "recorder/recording_id.hpp"

#include <uuid/uuid.h>

namespace recorder_core::recorder {

std::string new_recording_id() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text);
}

}  // namespace recorder_core::recorder
