#include "api/api_target.hpp"

#include <mutex>

#include "api/text.hpp"

namespace recorder_core::api {

ApiTarget::Snapshot ApiTarget::snapshot() const {
    std::shared_lock lock(mutex_);
    return Snapshot{base_url_, token_, generation_};
}

std::string ApiTarget::base_url() const {
    std::shared_lock lock(mutex_);
    return base_url_;
}

std::optional<std::string> ApiTarget::token() const {
    std::shared_lock lock(mutex_);
    return token_;
}

std::uint64_t ApiTarget::generation() const {
    std::shared_lock lock(mutex_);
    return generation_;
}

std::uint64_t ApiTarget::set_token(std::optional<std::string> token) {
    std::unique_lock lock(mutex_);
    token_ = std::move(token);
    return ++generation_;
}

bool ApiTarget::clear_token_if(std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    if (generation_ != generation) return false;
    token_.reset();
    ++generation_;
    return true;
}

bool ApiTarget::set_base_url(const std::string& base_url) {
    std::string trimmed = trim_trailing_slashes(base_url);
    std::unique_lock lock(mutex_);
    if (trimmed == base_url_) return false;
    base_url_ = std::move(trimmed);
    if (!token_) return false;
    token_.reset();
    ++generation_;
    return true;
}

}  // namespace recorder_core::api
