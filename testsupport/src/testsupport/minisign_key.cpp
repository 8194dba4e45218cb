#include "testsupport/minisign_key.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testsupport/temp_dir.hpp"

extern char** environ;

namespace testsupport {

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::string run_program(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
    return text;
}

MinisignKey MinisignKey::generate(const std::filesystem::path& folder, const std::string& name) {
    const auto secret = folder / (name + ".key");
    const auto pub = folder / (name + ".pub");
    run_program({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", secret.string()});
    return MinisignKey(secret, pub);
}

MinisignKey::MinisignKey(std::filesystem::path secret_key, std::filesystem::path public_key)
    : secret_key_(std::move(secret_key)), public_key_(std::move(public_key)) {}

std::string MinisignKey::public_key_setting() const {
    std::string text = run_program({"base64", "-w0", public_key_.string()});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string MinisignKey::sign(const std::string& bytes, const std::string& trusted_comment, bool legacy) const {
    TempDir dir;
    const auto file = dir / "package";
    std::ofstream(file, std::ios::binary) << bytes;
    std::vector<std::string> argv{"minisign", "-S", "-s", secret_key_.string(), "-m", file.string(), "-x",
                                  (dir / "package.minisig").string(), "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    run_program(argv);
    return read_all(dir / "package.minisig");
}

}  // namespace testsupport
