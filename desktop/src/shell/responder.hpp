#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace norvexia_recorder_lib::shell {

enum class ReplyKind { Resolved, Rejected };

// The one-shot answer to a page's invoke. May be moved to and used from any thread; the shell carries the
// answer to its page on the main thread. Only the first answer counts. A responder dropped without an
// answer rejects the call, so that a page never waits forever on a lost reply.
//
// The answer travels as JSON text: the page gets exactly these bytes, object keys in their order.
class Responder {
public:
    using Sink = std::function<void(ReplyKind, std::string json)>;

    explicit Responder(Sink sink);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(const nlohmann::json& value);
    // `value` is what the page's promise rejects with: for the program's own errors a plain Czech text.
    void reject(const nlohmann::json& value);
    // `json` is one JSON value already written as text (`json_text`).
    void resolve_text(std::string json);
    void reject_text(std::string json);
    bool answered() const;

private:
    struct State {
        Sink sink;
        std::atomic<bool> answered{false};
    };
    void answer(ReplyKind kind, std::string json);
    std::shared_ptr<State> state_;
};

}  // namespace norvexia_recorder_lib::shell
