#include "uploader/uploader_handle.hpp"

#include <exception>
#include <system_error>

#include "logging/log.hpp"
#include "threads/thread_name.hpp"

namespace recorder_core::uploader {

namespace {

// Sets `done` however the loop ends, so the handle never waits for a thread that has died.
struct DoneGuard {
    std::shared_ptr<std::atomic<bool>> done;
    ~DoneGuard() { done->store(true); }
};

}  // namespace

UploaderHandle::UploaderHandle(std::shared_ptr<StopSignal> stop, std::shared_ptr<std::atomic<bool>> done,
                               std::thread thread, std::shared_ptr<const Clock> clock)
    : stop_(std::move(stop)), done_(std::move(done)), thread_(std::move(thread)), clock_(std::move(clock)) {}

UploaderHandle::~UploaderHandle() {
    if (!stop_) return;  // moved from
    stop_->raise();
    const auto deadline = clock_->now() + std::chrono::seconds(2);
    while (!done_->load() && clock_->now() < deadline) clock_->sleep_for(std::chrono::milliseconds(10));
    if (done_->load()) {
        if (thread_.joinable()) thread_.join();
        return;
    }
    logging::logger("recorder_core::uploader")->info("uploader ještě pracuje, odpojuji ho a nečekám");
    if (thread_.joinable()) thread_.detach();
}

std::expected<UploaderHandle, CoreError> start_uploader(UploaderConfig config, std::shared_ptr<queue::QueueDb> db,
                                                        std::shared_ptr<api::ApiClient> api,
                                                        recorder::RecorderListener events,
                                                        std::shared_ptr<const Clock> clock) {
    auto stop = std::make_shared<StopSignal>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto uploader = std::make_unique<Uploader>(std::move(config), std::move(db), std::move(api), std::move(events),
                                               stop, done, clock);
    auto body = [uploader = std::move(uploader), done]() mutable {
        name_this_thread("uploader");
        {
            DoneGuard guard{done};
            try {
                uploader->run();
            } catch (const std::exception& e) {
                logging::logger("recorder_core::uploader")->error("uploader skončil chybou: {}", e.what());
            } catch (...) {
                logging::logger("recorder_core::uploader")->error("uploader skončil neznámou chybou");
            }
        }
        uploader.reset();
    };
    std::thread thread;
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        return std::unexpected(CoreError(IoError{e.code()}));
    }
    return UploaderHandle(std::move(stop), std::move(done), std::move(thread), std::move(clock));
}

}  // namespace recorder_core::uploader
