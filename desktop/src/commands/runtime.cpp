#include "commands/runtime.hpp"

#include <algorithm>
#include <mutex>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace norvexia_recorder_lib::commands {

struct CommandRuntime::Pools {
    Pools(RuntimeSize size)
        : tasks(std::max<std::size_t>(1, size.task_threads)), blocking(std::max<std::size_t>(1, size.blocking_threads)) {}

    asio::thread_pool tasks;
    asio::thread_pool blocking;
    std::mutex mutex;
    bool stopped = false;
};

CommandRuntime::CommandRuntime(RuntimeSize size) : pools_(std::make_unique<Pools>(size)) {}

CommandRuntime::~CommandRuntime() { stop(); }

void CommandRuntime::spawn(std::move_only_function<void()> task) {
    std::lock_guard lock(pools_->mutex);
    if (pools_->stopped) return;
    asio::post(pools_->tasks, std::move(task));
}

void CommandRuntime::spawn_blocking(std::move_only_function<void()> work) {
    std::lock_guard lock(pools_->mutex);
    if (pools_->stopped) return;
    asio::post(pools_->blocking, std::move(work));
}

void CommandRuntime::stop() {
    // Tasks hand works to the blocking pool: the task runtime runs dry first, then the blocking pool, so
    // that every call under way is answered.
    pools_->tasks.join();
    pools_->blocking.join();
    std::lock_guard lock(pools_->mutex);
    pools_->stopped = true;
}

}  // namespace norvexia_recorder_lib::commands
