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

struct StatLine {
    std::string name;
    double cpu = 0.0;
};

// A /proc stat line: the name between the parentheses, then utime and stime (fields 14 and 15 of
// stat(5)), in seconds.
std::optional<StatLine> read_stat(const std::filesystem::path& path) {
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
    return StatLine{line.substr(open + 1, close - open - 1), (std::stod(fields[11]) + std::stod(fields[12])) / tick};
}

}  // namespace

// The context switches of a thread, from its status file.
long switches_of(const std::filesystem::path& status_path) {
    std::ifstream status(status_path);
    long switches = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
            switches += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return switches;
}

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
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    if (auto whole = read_stat(proc / "stat")) cpu.total = whole->cpu;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
        if (auto thread = read_stat(task.path() / "stat")) {
            ThreadCost& cost = cpu.by_thread[thread->name];
            cost.cpu += thread->cpu;
            cost.switches += switches_of(task.path() / "status");
        }
    }
    return cpu;
}

}  // namespace bench_support
