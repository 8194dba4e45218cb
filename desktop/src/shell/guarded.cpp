#include "shell/guarded.hpp"

#include <cstdio>

#include "logging/log.hpp"

namespace norvexia_recorder_lib::shell {

void report_escaped_exception(std::string_view where, std::string_view what) noexcept {
    try {
        recorder_core::logging::logger("norvexia_recorder_lib::shell")->error("{}: výjimka {}", where, what);
    } catch (...) {
        // The logger itself failed (out of memory): standard error is all that is left.
        std::fprintf(stderr, "%.*s: výjimka\n", static_cast<int>(where.size()), where.data());
    }
}

}  // namespace norvexia_recorder_lib::shell
