#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <thread>

#include "uploader/uploader.hpp"

namespace recorder_core::uploader {

// What the application keeps of the uploader thread. Dropping it stops the thread, waiting at most 2 s;
// a thread still busy (an upload request under way) is left to end by itself.
class UploaderHandle {
public:
    UploaderHandle(std::shared_ptr<StopSignal> stop, std::shared_ptr<std::atomic<bool>> done,
                   std::thread thread, std::shared_ptr<const Clock> clock);
    UploaderHandle(UploaderHandle&&) = default;
    UploaderHandle& operator=(UploaderHandle&&) = delete;
    ~UploaderHandle();

    // The signal that the shutdown raises to ask the thread to stop.
    const std::shared_ptr<StopSignal>& stop_flag() const { return stop_; }
    // Set by the thread when its loop has ended; lasts beyond the handle.
    const std::shared_ptr<std::atomic<bool>>& done_flag() const { return done_; }

private:
    std::shared_ptr<StopSignal> stop_;
    std::shared_ptr<std::atomic<bool>> done_;
    std::thread thread_;
    std::shared_ptr<const Clock> clock_;
};

// Starts the uploader thread: one pass, the due jobs and the idle wait, until the stop flag is set. Fails
// only when the system refuses a new thread.
std::expected<UploaderHandle, CoreError> start_uploader(UploaderConfig config, std::shared_ptr<queue::QueueDb> db,
                              std::shared_ptr<api::ApiClient> api, recorder::RecorderListener events,
                              std::shared_ptr<const Clock> clock = system_clock());

}  // namespace recorder_core::uploader
