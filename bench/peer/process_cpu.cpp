#include "peer/process_cpu.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace bench_support {

namespace {

struct TaskLine {
    std::string name;
    // utime + stime, in seconds: counted in whole clock ticks by sampling.
    double sampled_cpu = 0.0;
};

// A /proc stat line: the name between the parentheses, then utime and stime (fields 14 and 15 of stat(5)).
std::optional<TaskLine> read_stat(const std::filesystem::path& path) {
    std::ifstream stat(path);
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
    // After the name: state is field 3, utime 14 and stime 15.
    if (fields.size() < 13) return std::nullopt;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return TaskLine{line.substr(open + 1, close - open - 1), (std::stod(fields[11]) + std::stod(fields[12])) / tick};
}

// The scheduler's own count of a thread's time on a processor, in seconds (the first field of schedstat, in
// nanoseconds). Unlike utime and stime it is exact, which matters for threads that wake often and briefly.
std::optional<double> scheduled_cpu(const std::filesystem::path& path) {
    std::ifstream schedstat(path);
    unsigned long long nanoseconds = 0;
    if (!(schedstat >> nanoseconds)) return std::nullopt;
    return static_cast<double>(nanoseconds) / 1e9;
}

// The context switches of a thread, from its status file.
long switches_of(const std::filesystem::path& path) {
    std::ifstream status(path);
    long switches = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
            switches += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return switches;
}

}  // namespace

ProcessCpu ProcessCpu::since(const ProcessCpu& earlier) const {
    ProcessCpu spent;
    spent.total = total - earlier.total;
    for (const auto& [name, cost] : by_thread) {
        const auto before = earlier.by_thread.find(name);
        const ThreadCost was = before == earlier.by_thread.end() ? ThreadCost{} : before->second;
        spent.by_thread[name] = {cost.cpu - was.cpu, cost.switches - was.switches};
    }
    return spent;
}

ProcessCpu process_cpu(pid_t pid) {
    ProcessCpu cpu;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const auto line = read_stat(task.path() / "stat");
        if (!line) continue;
        const double seconds = scheduled_cpu(task.path() / "schedstat").value_or(line->sampled_cpu);
        ThreadCost& cost = cpu.by_thread[line->name];
        cost.cpu += seconds;
        cost.switches += switches_of(task.path() / "status");
        cpu.total += seconds;
    }
    return cpu;
}

}  // namespace bench_support
