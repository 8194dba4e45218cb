#pragma once

#include <filesystem>
#include <memory>

#include "capture/tone_sink.hpp"

namespace recorder_core::testing {

// A tone sink that can be told to fail its next start or finish. A failed finish loses the segment's file,
// as a full disk would, and leaves no segment open.
class FlakySink final : public capture::SegmentSink {
public:
    struct Switches {
        bool fail_start = false;
        bool fail_finish = false;
        int starts = 0;
        int finishes = 0;
    };

    FlakySink(std::shared_ptr<const Clock> clock, std::shared_ptr<Switches> switches)
        : tone_(std::move(clock)), switches_(std::move(switches)) {}

    std::expected<void, PlatformError> start_segment(const std::filesystem::path& path) override {
        ++switches_->starts;
        if (switches_->fail_start) return std::unexpected(PlatformError::state("zařízení nelze otevřít"));
        path_ = path;
        return tone_.start_segment(path);
    }
    std::expected<void, PlatformError> finish_segment() override {
        ++switches_->finishes;
        auto done = tone_.finish_segment();
        if (switches_->fail_finish) {
            std::filesystem::remove(path_);
            return std::unexpected(PlatformError::state("disk je plný"));
        }
        return done;
    }
    capture::Levels levels() const override { return tone_.levels(); }
    std::shared_ptr<const capture::SegmentFormat> format() const override { return tone_.format(); }
    std::optional<std::string> problem() const override { return std::nullopt; }
    bool writer_failed() const override { return false; }

private:
    capture::ToneSink tone_;
    std::shared_ptr<Switches> switches_;
    std::filesystem::path path_;
};

}  // namespace recorder_core::testing
