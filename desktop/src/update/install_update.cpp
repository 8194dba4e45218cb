#include "update/install_update.hpp"

#include <fmt/format.h>

#include <future>
#include <optional>

#include "logging/log.hpp"
#include "state/app_handle.hpp"
#include "update/package_signature.hpp"
#include "update/program_file.hpp"
#include "update/program_host.hpp"
#include "update/progress_counter.hpp"
#include "update/restart.hpp"
#include "update/update_info.hpp"
#include "update/update_log.hpp"

namespace norvexia_recorder_lib::update {

namespace {

std::string failure_text(const UpdateError& error, const std::filesystem::path& program) {
    switch (error.kind) {
    case UpdateErrorKind::PermissionDenied:
        return fmt::format("Aplikaci nelze přepsat — na to jsou potřeba práva správce. Stáhni novou verzi ručně a "
                           "jako správce jí nahraď soubor {}.",
                           program.string());
    case UpdateErrorKind::Transfer:
        return fmt::format("Aktualizaci se nepodařilo stáhnout: {}", error.description);
    case UpdateErrorKind::Signature:
        return "Podpis stažené aktualizace neplatí — nic jsem neinstaloval. Zkus to později; pokud to bude znovu, "
               "ozvi se, může jít o podvržený soubor.";
    case UpdateErrorKind::Other:
        break;
    }
    return fmt::format("Aktualizaci se nepodařilo nainstalovat: {}", error.description);
}

// Downloads, verifies and installs; the program file is known before anything is fetched.
std::expected<PreviousProgram, UpdateError> download_verify_install(shell::App& app, const Update& update,
                                                                    const std::filesystem::path& program,
                                                                    const DownloadLimits& limits) {
    ProgressCounter progress;
    auto on_chunk = [&app, &progress](std::size_t length, std::optional<std::uint64_t> total) {
        if (auto due = progress.chunk(length, total)) app.emit("update-progress", update_progress_json(*due));
    };
    auto package = download_package(
        update, on_chunk,
        [&update] { log()->info("aktualizace {} stažena — ověřuji podpis", update.version); }, limits);
    if (!package) return std::unexpected(package.error());
    if (auto verified = verify_package(update, *package); !verified) return std::unexpected(verified.error());
    return replace_program(*package, program);
}

}  // namespace

std::expected<void, std::string> install_update(shell::App& app, const DownloadLimits& limits) {
    auto state = try_app_state(app);
    if (!state) return std::unexpected(std::string("Aktualizaci se nepodařilo nainstalovat: aplikace ještě není připravená"));
    if (state->update_installing.exchange(true)) return std::unexpected(std::string("Aktualizace se právě instaluje."));
    auto refuse = [&state](const char* text) {
        state->update_installing.store(false);
        return std::unexpected(std::string(text));
    };
    if (state->quitting.load()) return refuse("Aplikace se ukončuje.");
    {
        std::unique_lock recorder(state->recorder_mutex, std::try_to_lock);
        if (!recorder.owns_lock() || state->recorder->snapshot().state != "idle") {
            return refuse("Nahrávání běží — aktualizace by ho přerušila. Zastav nahrávání a zkus to znovu.");
        }
    }
    std::optional<Update> update;
    {
        std::lock_guard lock(state->pending_update_mutex);
        update = state->pending_update;
    }
    if (!update) return refuse("Není co instalovat — nejdřív zkontroluj aktualizace.");

    const std::string running = app.context().package.version_text;
    log()->info("instaluji aktualizaci {} z {} (verze teď: {})", update->version, update->url, running);

    auto host = app.state().try_get<ProgramHost>();
    std::expected<std::filesystem::path, std::string> program = std::unexpected(std::string("the program's file is not known"));
    if (host) program = host->program_file();
    auto installed = program ? download_verify_install(app, *update, *program, limits)
                             : std::expected<PreviousProgram, UpdateError>(
                                   std::unexpected(UpdateError{UpdateErrorKind::Other, program.error()}));
    if (!installed) {
        state->update_installing.store(false);
        log()->error("aktualizaci {} nelze nainstalovat: {}", update->version, installed.error().description);
        return std::unexpected(failure_text(installed.error(), program.value_or(std::filesystem::path())));
    }
    // Kept until the new program has started, and put back if it cannot be; dropped unused when the restart
    // is not tried, so that the next start runs the installed version.
    auto previous = std::make_shared<PreviousProgram>(std::move(*installed));

    log()->info("aktualizace {} nainstalována — restartuji do nové verze", update->version);
    {
        std::lock_guard lock(state->uploader_mutex);
        if (state->uploader) state->uploader->stop_flag()->raise();
    }
    // Once the shutdown has begun the event loop takes no more work: the next start runs the new version.
    if (state->quitting.load()) {
        log()->error("restart po aktualizaci selhal: {}", "aplikace se ukončuje");
        return std::unexpected(std::string(RESTART_FAILED_TEXT));
    }
    // Here rather than in the restart, so that the main thread serves the program (a quit among other things)
    // while the uploader ends its request.
    wait_for_stopped_uploader(*state);
    // A restart that happens ends this process before the answer; one that fails is the page's to show.
    auto restarted = std::make_shared<std::promise<std::expected<void, NotRestarted>>>();
    auto outcome = restarted->get_future();
    app.run_on_main([&app, host, previous, restarted] {
        restarted->set_value(restart_into_new_version(app, *host, *previous));
    });
    std::expected<void, NotRestarted> result;
    try {
        result = outcome.get();
    } catch (const std::future_error& e) {
        // The loop dropped the task unrun: it is ending, and the next start runs the new version.
        log()->error("restart po aktualizaci selhal: {}", e.what());
        return std::unexpected(std::string(RESTART_FAILED_TEXT));
    }
    if (result) return {};
    if (result.error() == NotRestarted::Quitting) return std::unexpected(std::string(RESTART_FAILED_TEXT));
    resume_uploader(*state);
    return std::unexpected(std::string(NEW_VERSION_NOT_STARTED_TEXT));
}

}  // namespace norvexia_recorder_lib::update
