#include "testsupport/log_capture.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include "logging/log.hpp"

namespace testsupport {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogRecord> snapshot() {
        std::lock_guard lock(mutex_);
        return records_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        records_.push_back(LogRecord{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                                     std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    recorder_core::logging::configure({sink_}, spdlog::level::trace);
}

LogCapture::~LogCapture() {
    recorder_core::logging::configure({std::make_shared<spdlog::sinks::stdout_sink_mt>()}, spdlog::level::info);
}

std::vector<LogRecord> LogCapture::records() const { return sink_->snapshot(); }

std::vector<std::string> LogCapture::messages(const std::string& target, spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (const auto& r : sink_->snapshot()) {
        if (r.target == target && r.level == level) out.push_back(r.message);
    }
    return out;
}

bool LogCapture::contains(const std::string& text) const {
    for (const auto& r : sink_->snapshot()) {
        if (r.message.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace testsupport
