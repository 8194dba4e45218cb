#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

namespace recorder_core::api {

// Where requests go and with which device token; shared by every client made for it and by the application
// state, guarded by one read-write lock.
//
// Every change of the token bumps `generation`. A request remembers the generation it used, so a refusal
// that arrives late can be told apart from one about the token held now.
class ApiTarget {
public:
    struct Snapshot {
        std::string base_url;
        std::optional<std::string> token;
        std::uint64_t generation = 0;
    };

    // `base_url` is taken as given; callers pass a `trim_trailing_slashes` result.
    explicit ApiTarget(std::string base_url) : base_url_(std::move(base_url)) {}

    // Address and token in one step, so a request never pairs one server's address with another's token.
    Snapshot snapshot() const;
    std::string base_url() const;
    std::optional<std::string> token() const;
    std::uint64_t generation() const;

    // Replaces the token (none clears it); gives the new generation.
    std::uint64_t set_token(std::optional<std::string> token);
    // Clears the token only when it is still the one of `generation`; true when it was cleared.
    bool clear_token_if(std::uint64_t generation);
    // Points the target at `base_url` (trimmed of white space and trailing "/"). A token belongs to the
    // server that issued it: when the address changes, the token is dropped in the same step. True when a
    // token was dropped.
    bool set_base_url(const std::string& base_url);

private:
    mutable std::shared_mutex mutex_;
    std::string base_url_;
    std::optional<std::string> token_;
    std::uint64_t generation_ = 0;
};

}  // namespace recorder_core::api
