#include "commands/dispatcher.hpp"

#include <exception>
#include <utility>

#include "commands/commands_log.hpp"
#include "logging/log.hpp"
#include "shell/json_text.hpp"

namespace norvexia_recorder_lib::commands {

namespace {

void answer(shell::Responder& responder, const Reply& reply) {
    if (reply) {
        responder.resolve_text(*reply);
    } else {
        responder.reject_text(shell::json_text(nlohmann::json(reply.error())));
    }
}

// Runs a command's code; an exception that escapes it becomes the rejection of an unfinished work.
template <class F> auto guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        return std::unexpected(unfinished(e.what()));
    } catch (...) {
        return std::unexpected(unfinished("neznámá chyba"));
    }
}

// Owns a call handed to the blocking pool: a work that is dropped unrun still answers its call.
class BlockingCall {
public:
    BlockingCall(Work work, shell::Responder responder) : work_(std::move(work)), responder_(std::move(responder)) {}
    BlockingCall(BlockingCall&&) noexcept = default;
    BlockingCall& operator=(BlockingCall&&) noexcept = default;
    ~BlockingCall() {
        if (!responder_.answered()) responder_.reject_text(shell::json_text(nlohmann::json(unfinished("práce byla zrušena"))));
    }

    void operator()() {
        Reply reply = guarded([this] { return work_(); });
        work_ = nullptr;
        answer(responder_, reply);
    }

private:
    Work work_;
    shell::Responder responder_;
};

}  // namespace

Dispatcher::Dispatcher(DispatcherOptions options) : runtime_(options.runtime) {
    context_->clock = std::move(options.clock);
    context_->new_capture_backend = std::move(options.new_capture_backend);
}

Dispatcher::~Dispatcher() { stop(); }

bool Dispatcher::invoke(shell::App& app, shell::InvokeMessage& message) {
    const CommandSpec* spec = find_command(message.command);
    if (!spec) return false;
    try {
        log()->debug("příkaz {}", spec->name);
        if (spec->way == Way::Inline) {
            Call call{app, spec->name, message.args, context_};
            answer(message.responder, guarded([&] { return spec->run(call); }));
            return true;
        }
        {
            std::lock_guard lock(mutex_);
            if (!setup_done_) {
                held_.push_back(Held{&app, spec, std::move(message.args), std::move(message.responder)});
                return true;
            }
        }
        start_task(app, *spec, std::move(message.args), std::move(message.responder));
    } catch (...) {
        // Nothing escapes into the shell's loop; the call is answered by its responder's end at worst.
        message.responder.reject_text(shell::json_text(nlohmann::json(unfinished("příkaz nelze spustit"))));
    }
    return true;
}

void Dispatcher::setup_done() {
    std::vector<Held> held;
    {
        std::lock_guard lock(mutex_);
        setup_done_ = true;
        held.swap(held_);
    }
    for (auto& call : held) start_task(*call.app, *call.spec, std::move(call.args), std::move(call.responder));
}

void Dispatcher::stop() {
    runtime_.stop();
    std::lock_guard lock(mutex_);
    held_.clear();
}

void Dispatcher::start_task(shell::App& app, const CommandSpec& spec, nlohmann::json args,
                            shell::Responder responder) {
    runtime_.spawn([this, app = &app, spec = &spec, args = std::move(args), responder = std::move(responder)]() mutable {
        Call call{*app, spec->name, args, context_};
        if (spec->way == Way::Task) {
            answer(responder, guarded([&] { return spec->run(call); }));
            return;
        }
        auto work = guarded([&]() -> std::expected<Work, std::string> { return spec->prepare(call); });
        if (!work) {
            answer(responder, std::unexpected(work.error()));
            return;
        }
        run_blocking(std::move(*work), std::move(responder));
    });
}

void Dispatcher::run_blocking(Work work, shell::Responder responder) {
    runtime_.spawn_blocking(BlockingCall(std::move(work), std::move(responder)));
}

shell::InvokeHandler Dispatcher::handler(std::shared_ptr<Dispatcher> dispatcher) {
    return [dispatcher = std::move(dispatcher)](shell::App& app, shell::InvokeMessage& message) {
        return dispatcher->invoke(app, message);
    };
}

entry::SetupHook Dispatcher::hold_calls_until(std::shared_ptr<Dispatcher> dispatcher, entry::SetupHook setup) {
    return [dispatcher = std::move(dispatcher), setup = std::move(setup)](
               shell::App& app, const entry::LaunchOptions& launch) -> std::expected<void, std::string> {
        auto done = setup ? setup(app, launch) : std::expected<void, std::string>();
        dispatcher->setup_done();
        return done;
    };
}

}  // namespace norvexia_recorder_lib::commands
