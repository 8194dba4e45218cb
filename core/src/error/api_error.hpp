#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace recorder_core {

// The operating system's error of a local file or folder operation.
struct IoError {
    std::error_code code;

    static IoError from_errno(int err) { return IoError{std::error_code(err, std::generic_category())}; }
    std::string text() const { return code.message(); }
};

enum class Alternate : bool { No, Yes };

// The one error of every operation on the user's meeting-notes server.
class ApiError {
public:
    // `token_generation`: the generation of the target's token (or of its absence) that the request used,
    // so that only that token is forgotten (see `api::ApiTarget`).
    struct Unauthorized {
        std::uint64_t token_generation = 0;
    };
    struct PairingGone {};
    struct Server {
        std::uint16_t status = 0;
        std::string code;
        bool permanent = false;
        std::optional<std::int64_t> retry_after_s;
    };
    // The HTTP client's description, e.g. "error sending request for url (...)" or "builder error", and the
    // library's own text of what went wrong (refused, name not resolved, certificate rejected, timed out).
    struct Network {
        std::string description;
        std::string cause{};
    };
    struct Decode {
        std::string text;
    };
    using Kind = std::variant<Unauthorized, PairingGone, Server, Network, Decode, IoError>;

    ApiError(Kind kind) : kind_(std::move(kind)) {}

    const Kind& kind() const { return kind_; }
    template <typename T> bool is() const { return std::holds_alternative<T>(kind_); }
    template <typename T> const T* get() const { return std::get_if<T>(&kind_); }

    std::string display() const;
    std::string debug(Alternate alternate = Alternate::No) const;
    // Display text of the underlying library or system error, where there is one.
    std::optional<std::string> cause() const;

private:
    Kind kind_;
};

}  // namespace recorder_core
