#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Checks `condition` every few milliseconds until it holds (true) or `timeout` has passed (false).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace testsupport
