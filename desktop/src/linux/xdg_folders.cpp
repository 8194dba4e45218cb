#include "linux/xdg_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace norvexia_recorder_lib::linux {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::expected<fs::path, std::string> home() {
    if (auto h = absolute_env("HOME")) return *h;
    return std::unexpected(std::string("domovská složka není známa (HOME není nastaveno)"));
}

std::expected<fs::path, std::string> base(const char* variable, const char* fallback_under_home) {
    if (auto v = absolute_env(variable)) return *v;
    auto h = home();
    if (!h) return std::unexpected(h.error());
    return *h / fallback_under_home;
}

}  // namespace

std::expected<void, std::string> ensure_private_folder(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    // lstat: a symbolic link planted in place of the folder is not followed.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("není to složka"));
    if (st.st_uid != ::geteuid()) return std::unexpected(std::string("patří jinému uživateli"));
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        return std::unexpected(fmt::format("nelze ji zabezpečit: {}", std::strerror(errno)));
    }
    return {};
}

std::expected<shell::Folders, std::string> xdg_folders(std::string_view identifier) {
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." || identifier == "..") {
        return std::unexpected(fmt::format("neplatný identifikátor aplikace {}", identifier));
    }
    auto data = base("XDG_DATA_HOME", ".local/share");
    if (!data) return std::unexpected(data.error());
    auto state = base("XDG_STATE_HOME", ".local/state");
    if (!state) return std::unexpected(state.error());

    shell::Folders folders;
    folders.data = *data / identifier;
    folders.logs = *state / identifier / "logs";
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) {
        folders.runtime = *runtime / identifier;
    } else {
        // Without a runtime folder the temporary folder stands in; the checks below keep it private.
        folders.runtime = fs::path("/tmp") / fmt::format("{}-{}", identifier, ::geteuid());
    }
    // The single-instance guard lives in the runtime folder: without it the program cannot run.
    if (auto made = ensure_private_folder(folders.runtime); !made) {
        return std::unexpected(fmt::format("složku {} nelze připravit: {}", folders.runtime.string(), made.error()));
    }
    // A log folder that cannot be made leaves the program logging to standard output only; the data folder
    // is made by the set-up, which reports it to the user when it cannot.
    for (const auto& path : {*state / identifier, folders.logs}) (void)ensure_private_folder(path);
    return folders;
}

}  // namespace norvexia_recorder_lib::linux
