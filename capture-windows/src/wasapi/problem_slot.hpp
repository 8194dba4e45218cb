#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace recorder_capture_windows::wasapi {

// A text for the user that one thread leaves and others read, under its own lock.
class ProblemSlot {
public:
    std::optional<std::string> get() const {
        std::lock_guard guard(lock_);
        return text_;
    }
    void set(std::optional<std::string> text) {
        std::lock_guard guard(lock_);
        text_ = std::move(text);
    }
    // Keeps the first text: later ones only repeat what already went wrong.
    void set_if_empty(std::string text) {
        std::lock_guard guard(lock_);
        if (!text_) text_ = std::move(text);
    }

private:
    mutable std::mutex lock_;
    std::optional<std::string> text_;
};

}  // namespace recorder_capture_windows::wasapi
