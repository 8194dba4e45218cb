#include "entry/logging_setup.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>

#include "logging/log.hpp"

namespace norvexia_recorder_lib::entry {

namespace {

class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view text;
        switch (msg.level) {
            case spdlog::level::trace: text = "TRACE"; break;
            case spdlog::level::debug: text = "DEBUG"; break;
            case spdlog::level::info: text = "INFO"; break;
            case spdlog::level::warn: text = "WARN"; break;
            default: text = "ERROR"; break;
        }
        dest.append(text.data(), text.data() + text.size());
    }

    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

std::mutex configured_mutex;
std::vector<spdlog::sink_ptr> configured_sinks;

}  // namespace

void flush_logs() {
    std::lock_guard lock(configured_mutex);
    for (auto& sink : configured_sinks) sink->flush();
}

std::unique_ptr<spdlog::formatter> record_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

std::expected<void, std::string> configure_logging(const LogSettings& settings) {
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    std::string failure;
    for (const auto& name : {settings.product_name, std::string("norvexia-recorder")}) {
        auto path = settings.folder / (name + ".log");
        try {
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                path.string(), settings.max_file_bytes, settings.files_kept));
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    for (auto& sink : sinks) sink->set_formatter(record_formatter());
    {
        std::lock_guard lock(configured_mutex);
        configured_sinks = sinks;
    }
    recorder_core::logging::configure(std::move(sinks), settings.level);
    recorder_core::logging::set_target_level(kHttpClientTarget, spdlog::level::warn);
    recorder_core::logging::set_target_level(kTlsTarget, spdlog::level::warn);
    if (!failure.empty()) return std::unexpected(failure);
    return {};
}

}  // namespace norvexia_recorder_lib::entry
