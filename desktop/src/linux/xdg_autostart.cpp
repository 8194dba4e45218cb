#include "linux/xdg_autostart.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace norvexia_recorder_lib::linux {

namespace fs = std::filesystem;

namespace {

// A quoted argument of Exec: inside double quotes, a backslash goes before '"', '`', '$' and '\'.
std::string quote_exec_argument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

// Exec reserves '%' for field codes.
std::string escape_field_codes(std::string_view exec) {
    std::string out;
    for (char c : exec) {
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

// The escapes of a string value in a desktop entry file, applied after the Exec rules.
std::string escape_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

}  // namespace

std::string autostart_entry_text(const std::string& app_name, const fs::path& program) {
    const std::string exec = escape_field_codes(quote_exec_argument(program.string())) + " --minimized";
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        escape_value(app_name), escape_value(exec));
}

XdgAutostart::XdgAutostart(fs::path config_home, std::string file_name, std::string app_name, fs::path program)
    : entry_(std::move(config_home) / "autostart" / std::move(file_name)),
      app_name_(std::move(app_name)),
      program_(std::move(program)) {}

std::expected<fs::path, std::string> XdgAutostart::user_config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && fs::path(xdg).is_absolute()) {
        return fs::path(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::unexpected(std::string("HOME is not set"));
    }
    return fs::path(home) / ".config";
}

std::expected<fs::path, std::string> XdgAutostart::current_program() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    return self;
}

std::expected<void, std::string> XdgAutostart::enable() {
    std::error_code ec;
    fs::create_directories(entry_.parent_path(), ec);
    if (ec) {
        return std::unexpected(fmt::format("{}: {}", entry_.parent_path().string(), ec.message()));
    }
    // Written aside and renamed, so the session never reads half an entry. Each call has a name of its own:
    // two quick clicks on the menu item switch it on from two threads at once.
    static std::atomic<unsigned> calls{0};
    fs::path temporary = entry_;
    temporary += fmt::format(".tmp-{}-{}", getpid(), calls.fetch_add(1));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << autostart_entry_text(app_name_, program_);
        out.flush();
        if (!out) {
            const int err = errno;
            fs::remove(temporary, ec);
            return std::unexpected(fmt::format("{}: {}", temporary.string(), std::strerror(err)));
        }
    }
    fs::rename(temporary, entry_, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(fmt::format("{}: {}", entry_.string(), ec.message()));
    }
    return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
    std::error_code ec;
    fs::remove(entry_, ec);  // no entry is already off
    if (ec) {
        return std::unexpected(fmt::format("{}: {}", entry_.string(), ec.message()));
    }
    return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() const {
    std::ifstream in(entry_, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!fs::exists(entry_, ec) && !ec) {
            return false;
        }
        return std::unexpected(fmt::format("{}: {}", entry_.string(), std::strerror(errno)));
    }
    bool in_entry_group = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.starts_with('[')) {
            in_entry_group = t == "[Desktop Entry]";
            continue;
        }
        if (!in_entry_group) continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(std::string_view(t).substr(0, eq));
        const std::string value = trim(std::string_view(t).substr(eq + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    return true;
}

}  // namespace norvexia_recorder_lib::linux
