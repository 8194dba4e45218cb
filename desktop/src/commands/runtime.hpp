#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace norvexia_recorder_lib::commands {

struct RuntimeSize {
    std::size_t task_threads = 2;
    std::size_t blocking_threads = 8;
};

// The two thread pools the commands run on. The task runtime reads a call's arguments, makes the quick
// checks and runs the commands that never wait for long; the blocking pool takes every work that may wait
// on the recorder, the database, files, devices or the network. Being separate, a `get_state` is answered
// while every blocking thread waits.
class CommandRuntime {
public:
    explicit CommandRuntime(RuntimeSize size = {});
    ~CommandRuntime();
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    // Runs `task` on the task runtime. It must not throw.
    void spawn(std::move_only_function<void()> task);
    // Runs `work` on the blocking pool. It must not throw.
    void spawn_blocking(std::move_only_function<void()> work);
    // Waits until both pools have run dry and ends their threads. Spawns after that are destroyed unrun.
    void stop();

private:
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

}  // namespace norvexia_recorder_lib::commands
