#include "commands/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "threads/thread_name.hpp"

namespace norvexia_recorder_lib::commands {

namespace {

// A fixed set of threads that run what is posted to them, each named after its pool and number so that a
// thread list tells the command pools apart. Idle threads sleep in the kernel until work comes.
class NamedPool {
public:
    NamedPool(std::size_t threads, const char* name) {
        for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) {
            threads_.emplace_back([this, thread_name = std::string(name) + "-" + std::to_string(i + 1)] {
                recorder_core::name_this_thread(thread_name);
                io_.run();
            });
        }
    }
    ~NamedPool() { join(); }

    void post(std::move_only_function<void()> work) {
        asio::post(io_, std::move(work));
    }
    // Lets the threads end once everything posted has run, and waits for them.
    void join() {
        work_.reset();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace

struct CommandRuntime::Pools {
    Pools(RuntimeSize size) : tasks(size.task_threads, "command-task"), blocking(size.blocking_threads, "command-block") {}

    NamedPool tasks;
    NamedPool blocking;
    std::mutex mutex;
    bool stopped = false;
};

CommandRuntime::CommandRuntime(RuntimeSize size) : pools_(std::make_unique<Pools>(size)) {}

CommandRuntime::~CommandRuntime() { stop(); }

void CommandRuntime::spawn(std::move_only_function<void()> task) {
    std::lock_guard lock(pools_->mutex);
    if (pools_->stopped) return;
    pools_->tasks.post(std::move(task));
}

void CommandRuntime::spawn_blocking(std::move_only_function<void()> work) {
    std::lock_guard lock(pools_->mutex);
    if (pools_->stopped) return;
    pools_->blocking.post(std::move(work));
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
