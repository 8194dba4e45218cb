#include "logging/log.hpp"

#include <map>
#include <mutex>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace recorder_core::logging {

namespace {

struct Registry {
    std::mutex mutex;
    // Every logger writes to this one sink, which hands each line to the destinations of the moment. Threads
    // may be logging while the destinations are replaced: the swap happens under the sink's own lock, never
    // inside a logger's list of sinks.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> destinations = std::make_shared<spdlog::sinks::dist_sink_mt>(
        std::vector<spdlog::sink_ptr>{std::make_shared<spdlog::sinks::stdout_sink_mt>()});
    spdlog::level::level_enum level = spdlog::level::info;
    std::map<std::string, spdlog::level::level_enum, std::less<>> target_levels;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    spdlog::level::level_enum level_of(const std::string& target) const {
        auto it = target_levels.find(target);
        return it == target_levels.end() ? level : it->second;
    }
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: loggers may be used by threads until exit
    return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto created = std::make_shared<spdlog::logger>(target, r.destinations);
    created->set_level(r.level_of(target));
    created->flush_on(spdlog::level::info);
    r.loggers.emplace(target, created);
    return created;
}

void configure(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.destinations->set_sinks(std::move(sinks));
    r.level = level;
    for (auto& [target, log] : r.loggers) log->set_level(r.level_of(target));
}

void set_target_level(const std::string& target, spdlog::level::level_enum level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.target_levels[target] = level;
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) it->second->set_level(level);
}

}  // namespace recorder_core::logging
