#include "shell/responder.hpp"

#include <utility>

#include "shell/json_text.hpp"

namespace norvexia_recorder_lib::shell {

namespace {
constexpr const char* kLostReply = "Operace skončila bez odpovědi.";
}

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (state_ && !state_->answered.load()) reject(kLostReply);
        state_ = std::move(other.state_);
    }
    return *this;
}

Responder::~Responder() {
    if (state_ && !state_->answered.load()) reject(kLostReply);
}

void Responder::resolve(const nlohmann::json& value) { answer(ReplyKind::Resolved, json_text(value)); }

void Responder::reject(const nlohmann::json& value) { answer(ReplyKind::Rejected, json_text(value)); }

void Responder::resolve_text(std::string json) { answer(ReplyKind::Resolved, std::move(json)); }

void Responder::reject_text(std::string json) { answer(ReplyKind::Rejected, std::move(json)); }

bool Responder::answered() const { return !state_ || state_->answered.load(); }

void Responder::answer(ReplyKind kind, std::string json) {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(kind, std::move(json));
}

}  // namespace norvexia_recorder_lib::shell
