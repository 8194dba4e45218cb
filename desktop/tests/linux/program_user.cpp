#include "program_user.hpp"

#include <signal.h>

#include <regex>
#include <sstream>
#include <stdexcept>

#include "token/device_token_store.hpp"
#include "token/sodium_token_protector.hpp"

namespace program_support {

namespace fs = std::filesystem;

ProgramUser::ProgramUser(std::string display) : display_(std::move(display)) {}

std::map<std::string, std::string> ProgramUser::environment() const {
    auto env = dirs_.environment(display_);
    for (const auto& [name, value] : extra_) env[name] = value;
    return env;
}

std::unique_ptr<Child> ProgramUser::start(const std::string& name, const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& extra) const {
    return start_program(NORVEXIA_PROGRAM, name, args, extra);
}

std::unique_ptr<Child> ProgramUser::start_program(const std::string& program, const std::string& name,
                                                  const std::vector<std::string>& args,
                                                  const std::map<std::string, std::string>& extra) const {
    auto env = environment();
    for (const auto& [key, value] : extra) env[key] = value;
    return std::make_unique<Child>(program, args, env, root(), name);
}

std::vector<pid_t> ProgramUser::running(const fs::path& program) const {
    const std::string home = "HOME=" + (root() / "home").string();
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process whose file was since replaced runs "(deleted)" and does not count.
        std::error_code ec;
        const auto exe = fs::read_symlink(entry.path() / "exe", ec);
        if (ec || exe != program) continue;
        std::istringstream environ(read_file(entry.path() / "environ"));
        for (std::string variable; std::getline(environ, variable, '\0');) {
            if (variable == home) pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

std::shared_ptr<recorder_core::queue::QueueDb> ProgramUser::queue() const {
    fs::create_directories(data());
    auto opened = recorder_core::queue::QueueDb::open(data() / "queue.sqlite3");
    if (!opened) throw std::runtime_error("the test cannot open the queue: " + opened.error().display());
    return *opened;
}

std::expected<void, std::string> ProgramUser::pair(recorder_core::queue::QueueDb& db, const std::string& server_url,
                                                   const std::string& token) const {
    auto protector = norvexia_recorder_lib::token::SodiumTokenProtector::open(root() / "config" / kIdentifier);
    if (!protector) return std::unexpected(protector.error());
    return norvexia_recorder_lib::token::store_device_token(db, **protector, token, server_url);
}

std::string ProgramUser::log() const { return read_file(log_path()); }

std::size_t ProgramUser::count_in_log(const std::string& text) const { return occurrences(log(), text); }

bool ProgramUser::wait_for_log(const std::string& text, std::chrono::milliseconds limit, std::size_t times) const {
    return wait_until([&] { return count_in_log(text) >= times; }, limit);
}

std::string ProgramUser::wait_for_started_recording(std::chrono::milliseconds limit, std::size_t nth) const {
    return program_support::wait_for_started_recording([this] { return log(); }, limit, nth);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<std::string> started_recordings(const std::string& log) {
    static const std::regex started("nahrávání ([0-9a-f-]{36}) začalo");
    std::vector<std::string> ids;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), started); it != std::sregex_iterator(); ++it) {
        ids.push_back((*it)[1]);
    }
    return ids;
}

std::string wait_for_started_recording(const std::function<std::string()>& log, std::chrono::milliseconds limit,
                                       std::size_t nth) {
    std::string id;
    wait_until(
        [&] {
            const auto ids = started_recordings(log());
            if (ids.size() < nth) return false;
            id = ids[nth - 1];
            return true;
        },
        limit);
    return id;
}

bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid) + "/exe"); }

bool terminate(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0) return false;
    kill(pid, SIGTERM);
    return wait_until([&] { return gone(pid); }, limit);
}

}  // namespace program_support
