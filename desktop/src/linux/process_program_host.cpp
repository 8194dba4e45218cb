#include "linux/process_program_host.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "linux/web_engine_environment.hpp"

extern char** environ;

namespace norvexia_recorder_lib::linux {

std::expected<std::shared_ptr<ProcessProgramHost>, std::string> ProcessProgramHost::current() {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("/proc/self/exe: " + ec.message());
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return std::unexpected(std::string("/proc/self/cmdline cannot be read"));
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < cmdline.size()) {
        const auto end = cmdline.find('\0', start);
        args.push_back(cmdline.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return std::shared_ptr<ProcessProgramHost>(new ProcessProgramHost(std::move(program), std::move(args)));
}

std::expected<void, std::string> ProcessProgramHost::start_program() {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program_.c_str()));
    for (auto& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Descriptors this process forgot to mark close-on-exec (log files among them) stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The environment the user gave this process, without the web engine settings it added for itself: the
    // new version adds its own.
    const auto added = added_web_engine_environment();
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (std::find(added.begin(), added.end(), name) == added.end()) env.push_back(*entry);
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::unexpected(program_.string() + ": " + std::strerror(failed));
    return {};
}

void ProcessProgramHost::end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace norvexia_recorder_lib::linux
