#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "commands/dispatcher.hpp"
#include "links/link_opener.hpp"

namespace command_fixture {

namespace lib = norvexia_recorder_lib;
using namespace std::chrono_literals;

// A page's call as it came back.
struct Answer {
    lib::shell::ReplyKind kind = lib::shell::ReplyKind::Rejected;
    std::string text;  // the bytes the page gets
    std::thread::id thread;

    bool resolved() const { return kind == lib::shell::ReplyKind::Resolved; }
    nlohmann::ordered_json value() const { return nlohmann::ordered_json::parse(text); }
    // The rejection's text (empty when the call was resolved).
    std::string error() const { return resolved() ? std::string() : value().get<std::string>(); }
};

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.resolved() ? "resolved " : "rejected ") << a.text;
}

// A call in flight.
class Pending {
public:
    explicit Pending(std::future<Answer> future, lib::shell::FakeShell& shell) : future_(std::move(future)), shell_(&shell) {}

    bool ready() {
        shell_->drain();
        return future_.wait_for(0s) == std::future_status::ready;
    }
    // Waits for the answer, running the shell's main-thread tasks meanwhile; fails the test after `limit`.
    Answer get(std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (future_.wait_for(2ms) != std::future_status::ready) {
            shell_->drain();
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no answer within the limit";
                return Answer{};
            }
        }
        shell_->drain();
        return future_.get();
    }

private:
    std::future<Answer> future_;
    lib::shell::FakeShell* shell_;
};

// The real dispatcher behind a fake shell with a hand-built application state (real queue database,
// recorder over the tone sink, API client aimed at a loopback server). Calls are made the way the shell
// makes them: a message with a responder, answered now or later from any thread.
struct CommandFixture {
    std::shared_ptr<lib::commands::Dispatcher> dispatcher;
    app_fixture::AppFixture app;

    explicit CommandFixture(lib::commands::DispatcherOptions options = {}, bool register_state = true,
                            lib::config::AppContext context = lib::config::generate_context({}).value())
        : dispatcher(std::make_shared<lib::commands::Dispatcher>(std::move(options))),
          app(register_state, std::move(context), lib::commands::Dispatcher::handler(dispatcher)) {
        if (register_state) dispatcher->setup_done();
    }
    ~CommandFixture() { dispatcher->stop(); }

    lib::state::AppState& state() { return *app.state; }
    lib::shell::FakeShell& shell() { return *app.shell; }

    // Sends the call; false as the second value when the dispatcher did not take the name.
    std::pair<Pending, bool> send(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                                  const std::string& window = "main") {
        auto promise = std::make_shared<std::promise<Answer>>();
        Pending pending(promise->get_future(), *app.shell);
        lib::shell::Responder responder([promise](lib::shell::ReplyKind kind, std::string text) {
            promise->set_value(Answer{kind, std::move(text), std::this_thread::get_id()});
        });
        lib::shell::InvokeMessage message{command, std::move(args), window, std::move(responder)};
        const bool handled = dispatcher->invoke(*app.shell, message);
        return {std::move(pending), handled};
    }

    Pending start(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto [pending, handled] = send(command, std::move(args));
        EXPECT_TRUE(handled) << command;
        return std::move(pending);
    }

    Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        return start(command, std::move(args)).get();
    }
};

// The link opener, remembering every address it was given; fails with `failure` when set.
class RecordingOpener final : public lib::links::LinkOpener {
public:
    std::expected<void, std::string> open(std::string_view address) override {
        std::lock_guard lock(mutex_);
        opened.emplace_back(address);
        if (failure) return std::unexpected(*failure);
        return {};
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return opened;
    }
    std::optional<std::string> failure;

private:
    std::mutex mutex_;
    std::vector<std::string> opened;
};

// Makes the shell's link opener one that remembers.
inline std::shared_ptr<RecordingOpener> install_opener(CommandFixture& f) {
    auto opener = std::make_shared<RecordingOpener>();
    f.shell().state().manage(std::shared_ptr<lib::links::LinkOpener>(opener));
    return opener;
}

}  // namespace command_fixture
