#include "shell/responder.hpp"

#include <utility>

namespace norvexia_recorder_lib::shell {

namespace {
constexpr const char* kLostReply = "Operace skončila bez odpovědi.";
}

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (state_ && !state_->answered.load()) answer(ReplyKind::Rejected, kLostReply);
        state_ = std::move(other.state_);
    }
    return *this;
}

Responder::~Responder() {
    if (state_ && !state_->answered.load()) answer(ReplyKind::Rejected, kLostReply);
}

void Responder::resolve(nlohmann::json value) { answer(ReplyKind::Resolved, std::move(value)); }

void Responder::reject(nlohmann::json value) { answer(ReplyKind::Rejected, std::move(value)); }

bool Responder::answered() const { return !state_ || state_->answered.load(); }

void Responder::answer(ReplyKind kind, nlohmann::json value) {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(kind, std::move(value));
}

}  // namespace norvexia_recorder_lib::shell
