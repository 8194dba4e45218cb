#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace norvexia_recorder_lib::notify {

// The desktop's notification facility.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows one notification; title and body are plain text. Callable from any thread; the error is the
    // facility's own text.
    virtual std::expected<void, std::string> show(std::string_view title, std::string_view body) = 0;
};

}  // namespace norvexia_recorder_lib::notify
