#include "linux/xdg_link_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "logging/log.hpp"

extern char** environ;

namespace norvexia_recorder_lib::linux {

namespace {

std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib::links"); }

void reap(pid_t pid) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        log()->warn("xdg-open skončil s kódem {}", WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        log()->warn("xdg-open ukončen signálem {}", WTERMSIG(status));
    }
}

}  // namespace

std::expected<void, std::string> XdgLinkOpener::open(std::string_view address) {
    std::string program = "xdg-open";
    std::string argument(address);
    char* argv[] = {program.data(), argument.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser must not inherit the program's sockets and files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::unexpected(fmt::format("xdg-open nelze spustit: {}", std::strerror(spawned)));
    }
    try {
        std::thread(reap, pid).detach();
    } catch (const std::system_error& e) {
        // Without the thread the child is reaped by nobody; that costs one zombie, not the link.
        log()->warn("na xdg-open nelze čekat: {}", e.what());
    }
    return {};
}

}  // namespace norvexia_recorder_lib::linux
