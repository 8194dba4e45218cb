#include "entry/launch.hpp"

#include <filesystem>
#include <system_error>

namespace norvexia_recorder_lib::entry {

LaunchOptions parse_launch(int argc, char** argv) {
    LaunchOptions options;
    for (int i = 1; i < argc; ++i) {
        options.args.emplace_back(argv[i]);
        if (options.args.back() == kMinimizedArg) options.minimized = true;
    }
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) options.cwd = cwd.string();
    return options;
}

}  // namespace norvexia_recorder_lib::entry
