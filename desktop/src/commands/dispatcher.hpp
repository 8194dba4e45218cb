#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "commands/command.hpp"
#include "commands/command_table.hpp"
#include "commands/runtime.hpp"
#include "entry/run.hpp"
#include "shell/app.hpp"

namespace norvexia_recorder_lib::commands {

struct DispatcherOptions {
    RuntimeSize runtime;
    // Time of the test recording's loop.
    std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock();
    // Where the test recording takes its capture from.
    CaptureBackendFactory new_capture_backend = platform_capture_backend;
};

// The one invoke handler of the program's own commands. Runs each command its way (inline, task or
// blocking) and answers with its reply text or its rejection. It logs command names only: a reply can
// hold a pairing code or the user's voice.
//
// Calls that would run on the runtime are held until the set-up has ended, so that a page that asks
// before the application state exists is answered once it does instead of being refused for good.
class Dispatcher {
public:
    explicit Dispatcher(DispatcherOptions options = {});
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // True when `message` names a command: the call is then answered now or later. False, with the call
    // untouched, for any other name.
    bool invoke(shell::App& app, shell::InvokeMessage& message);

    // The set-up has ended, successfully or not: held calls run now, later ones at once.
    void setup_done();

    // Waits until every call under way has been answered and ends the runtime's threads. Main thread,
    // before the shell goes away.
    void stop();

    // Hands `work` to the blocking pool and answers `responder` with its result. A work that ends by an
    // exception, or is dropped unrun, is answered with "Operace se nedokončila: {}".
    void run_blocking(Work work, shell::Responder responder);

    // The handler for the shell; the dispatcher must outlive the shell's use of it.
    static shell::InvokeHandler handler(std::shared_ptr<Dispatcher> dispatcher);

    // `setup` followed by `setup_done`, whatever the set-up gave.
    static entry::SetupHook hold_calls_until(std::shared_ptr<Dispatcher> dispatcher, entry::SetupHook setup);

private:
    struct Held {
        shell::App* app;
        const CommandSpec* spec;
        nlohmann::json args;
        shell::Responder responder;
    };

    void start_task(shell::App& app, const CommandSpec& spec, nlohmann::json args, shell::Responder responder);

    std::shared_ptr<CommandContext> context_ = std::make_shared<CommandContext>();
    CommandRuntime runtime_;
    std::mutex mutex_;
    bool setup_done_ = false;
    std::vector<Held> held_;
};

}  // namespace norvexia_recorder_lib::commands
