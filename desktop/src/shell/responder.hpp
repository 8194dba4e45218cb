#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

namespace norvexia_recorder_lib::shell {

enum class ReplyKind { Resolved, Rejected };

// The one-shot answer to a page's invoke. May be moved to and used from any thread; the shell carries the
// answer to its page on the main thread. Only the first answer counts. A responder dropped without an
// answer rejects the call, so that a page never waits forever on a lost reply.
class Responder {
public:
    using Sink = std::function<void(ReplyKind, nlohmann::json)>;

    explicit Responder(Sink sink);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(nlohmann::json value);
    // `value` is what the page's promise rejects with: for the program's own errors a plain Czech text.
    void reject(nlohmann::json value);
    bool answered() const;

private:
    struct State {
        Sink sink;
        std::atomic<bool> answered{false};
    };
    void answer(ReplyKind kind, nlohmann::json value);
    std::shared_ptr<State> state_;
};

}  // namespace norvexia_recorder_lib::shell
