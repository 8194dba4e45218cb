#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace bench_support {

// What a thread (or the threads of one name) spent so far: CPU time (user and system, seconds) and how
// often it was switched out, that is woke up again (voluntary and forced context switches).
struct ThreadCost {
    double cpu = 0.0;
    long switches = 0;
};

// CPU time of a process so far, in total and by thread name, from /proc/<pid>/task: the scheduler's exact
// count where the kernel keeps it (schedstat), else the sampled user and system time. Only the threads that
// live at the reading count, so compare readings of a steady process.
struct ProcessCpu {
    double total = 0.0;
    std::map<std::string, ThreadCost> by_thread;

    // What was spent between `earlier` and this reading.
    ProcessCpu since(const ProcessCpu& earlier) const;
};

// Of process `pid`; all zero when it is gone.
ProcessCpu process_cpu(pid_t pid);

}  // namespace bench_support
