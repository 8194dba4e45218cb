#include "threads/thread_name.hpp"

#include <pthread.h>

#include <algorithm>

#include <string>

namespace recorder_core {

void name_this_thread(std::string_view name) {
    constexpr std::size_t kMaxNameBytes = 15;
    std::size_t length = std::min(name.size(), kMaxNameBytes);
    // Back off to the start of a UTF-8 sequence that would be cut.
    if (length < name.size()) {
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    }
    const std::string kept(name.substr(0, length));
    // Only a name that is too long fails, and that cannot happen here; a nameless thread works all the same.
    (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace recorder_core
