#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "commands/dispatcher.hpp"
#include "config/app_context.hpp"
#include "config/page_table.hpp"
#include "entry/launch.hpp"
#include "entry/run.hpp"
#include "linux/gtk_platform.hpp"
#include "linux/linux_services.hpp"
#include "linux/web_engine_environment.hpp"
#include "setup/setup.hpp"
#include "shutdown/shutdown.hpp"
#include "ui_pages/embedded_pages.hpp"

namespace {

norvexia_recorder_lib::config::PageTable program_pages() {
    norvexia_recorder_lib::config::PageTable table;
    for (const auto& page : ui_pages::embedded_pages()) {
        table.push_back({std::string(page.path), page.compressed, page.size});
    }
    return table;
}

// The application core plugged into the entry: its set-up on the Linux services and its shutdown.
norvexia_recorder_lib::entry::Hooks application_hooks() {
    namespace lib = norvexia_recorder_lib;
    lib::entry::Hooks hooks;
    // Lives as long as the process: the process ends without destroying it (see `end_process`).
    auto commands = std::make_shared<lib::commands::Dispatcher>();
    hooks.dispatcher = lib::commands::Dispatcher::handler(commands);
    hooks.setup = lib::commands::Dispatcher::hold_calls_until(
        commands, [](lib::shell::App& app, const lib::entry::LaunchOptions& launch) -> std::expected<void, std::string> {
            auto services = lib::linux::linux_services(app);
            if (!services) return std::unexpected(services.error());
            return lib::setup::setup(app, launch, std::move(*services));
        });
    hooks.on_run_event = lib::shutdown::on_run_event;
    hooks.end_process = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    return hooks;
}

}  // namespace

// Read by LeakSanitizer in sanitizer builds, ignored otherwise: GTK, fontconfig and the web engine keep
// process-lifetime caches that they never free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libjavascriptcoregtk\nleak:libwebkit2gtk\nleak:libgtk-3\nleak:libgdk-3\n"
           "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libpango\nleak:libcairo\n"
           "leak:libharfbuzz\nleak:libepoxy\nleak:libEGL\nleak:libGL\nleak:libX11\n";
}

// Memory settings that must be in place before the first thread starts and before the web processes are
// spawned. Each thread that allocates would otherwise get its own malloc arena, up to eight per core, each
// holding freed memory apart; two keep it together at a small cost in lock waits.
static void limit_memory() {
    norvexia_recorder_lib::linux::apply_web_engine_environment();
    ::mallopt(M_ARENA_MAX, 2);
}

int main(int argc, char** argv) {
    limit_memory();
    norvexia_recorder_lib::linux::GtkPlatform platform;
    return norvexia_recorder_lib::entry::run(
        platform, application_hooks(),
        [pages = program_pages()]() mutable { return norvexia_recorder_lib::config::generate_context(std::move(pages)); },
        norvexia_recorder_lib::entry::parse_launch(argc, argv));
}
