#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace testsupport {

struct LogRecord {
    std::string target;
    spdlog::level::level_enum level;
    std::string message;
};

// Captures every log record while it lives (all targets, down to trace), then restores standard output.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    std::vector<LogRecord> records() const;
    // Messages of one target and level, in order.
    std::vector<std::string> messages(const std::string& target, spdlog::level::level_enum level) const;
    // True when any record contains `text`.
    bool contains(const std::string& text) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace testsupport
