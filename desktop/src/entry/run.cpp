#include "entry/run.hpp"

#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "config/app_context.hpp"
#include "entry/context_thread.hpp"
#include "entry/log_level.hpp"
#include "entry/logging_setup.hpp"
#include "instance/main_window.hpp"
#include "logging/log.hpp"

namespace norvexia_recorder_lib::entry {

int run(Platform& platform, Hooks hooks, ContextBuilder build_context, LaunchOptions launch, std::FILE* err) {
    // The identity is needed before the context exists: the folders and the instance are per identifier.
    const auto identity = config::app_config();
    auto folders = platform.folders(identity.identifier);
    if (!folders) {
        fmt::print(err, "{}\n", folders.error());
        return 1;
    }

    auto start_logging = [&] {
        LogSettings log_settings;
        log_settings.folder = folders->logs;
        log_settings.product_name = identity.product_name;
        log_settings.level = log_level_from(std::getenv(kLogLevelVariable), err);
        auto logged = configure_logging(log_settings);
        auto log = recorder_core::logging::logger(kLogTarget);
        if (!logged) log->warn("soubory logu nelze otevřít, loguji jen na standardní výstup: {}", logged.error());
        return log;
    };

    // The single-instance guard comes first: a second launch must not touch the logs or build anything.
    auto claim = platform.claim_instance(*folders, instance::Handover{launch.args, launch.cwd});
    if (!claim) {
        // Two instances on one queue would upload and recover the same recordings: the program does not run.
        start_logging()->error("jedinou instanci nelze zajistit: {}", claim.error());
        flush_logs();
        fmt::print(err, "{}\n", claim.error());
        return 1;
    }
    if (std::holds_alternative<instance::HandedOver>(*claim)) return 0;
    std::shared_ptr<instance::InstanceListener> listener =
        std::move(std::get<std::unique_ptr<instance::InstanceListener>>(*claim));
    auto log = start_logging();

    // Desktop notifications, start at login ("--minimized"), the link opener and the updater come next in
    // the start-up order; they need nothing from the shell until the set-up runs, so the application
    // core's set-up hook starts them.
    shell::Callbacks callbacks;
    callbacks.invoke = std::move(hooks.dispatcher);
    callbacks.window_event = instance::on_window_event;
    callbacks.setup = [setup = std::move(hooks.setup), launch](shell::App& app) -> std::expected<void, std::string> {
        if (!setup) return {};
        return setup(app, launch);
    };
    callbacks.run_event = std::move(hooks.on_run_event);
    auto end_process = std::move(hooks.end_process);

    auto context = build_context_on_own_thread(std::move(build_context));
    if (!context) {
        const auto message = context.error().kind == ContextFailure::Kind::ThreadNotCreated
                                 ? context.error().message
                                 : fmt::format("{}: sestavení kontextu aplikace selhalo: {}", platform.shell_name(),
                                               context.error().message);
        // A program started without a terminal (at login, or by an update's restart) has only its log to
        // say why it ended.
        log->error("{}", message);
        flush_logs();
        fmt::print(err, "{}\n", message);
        return 101;
    }

    auto host = platform.build_shell(std::move(*context), std::move(callbacks), *folders);
    if (!host) {
        auto message = fmt::format("{} aplikaci nelze inicializovat: {}", platform.shell_name(), host.error());
        log->error("{}", message);
        fmt::print(err, "{}\n", message);
        return 101;
    }
    auto& app = (*host)->app();
    listener->listen([&app](instance::Handover launch) {
        instance::on_second_instance(app, launch.args, launch.cwd, launch.tokens);
    });
    // A restart into a new version gives the instance up before the new program starts.
    app.state().manage(listener);
    int code = (*host)->run();
    listener->release();
    flush_logs();
    if (end_process) end_process(code);
    return code;
}

}  // namespace norvexia_recorder_lib::entry
