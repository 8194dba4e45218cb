#pragma once

#include <exception>
#include <string_view>
#include <utility>

namespace norvexia_recorder_lib::shell {

// Logs, as one error record, that an exception reached `where`; never throws.
void report_escaped_exception(std::string_view where, std::string_view what) noexcept;

// Runs `body` where no exception may pass: a GLib or C callback, a thread body. An exception thrown by the
// body ends here as one error record instead of ending the program, and `fallback` is given instead.
template <class R, class Body>
R guarded(std::string_view where, R fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        report_escaped_exception(where, e.what());
    } catch (...) {
        report_escaped_exception(where, "neznámá výjimka");
    }
    return fallback;
}

template <class Body>
void guarded(std::string_view where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        report_escaped_exception(where, e.what());
    } catch (...) {
        report_escaped_exception(where, "neznámá výjimka");
    }
}

}  // namespace norvexia_recorder_lib::shell
