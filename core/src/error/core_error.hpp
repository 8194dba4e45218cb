#pragma once

#include <optional>
#include <string>
#include <variant>

#include "error/api_error.hpp"

namespace recorder_core {

// A failure of SQLite: its extended result code (0 for a failed column conversion) and message.
struct SqliteError {
    int code = 0;
    std::string message;
};

// A failure of the WAV reader or writer.
struct WavError {
    std::string message;
};

// A finished sentence, for the user or the log.
struct StateText {
    std::string text;
};

// The error of segment sinks, segment formats and the capture layer.
class PlatformError {
public:
    using Kind = std::variant<StateText, IoError>;

    PlatformError(Kind kind) : kind_(std::move(kind)) {}
    static PlatformError state(std::string text) { return PlatformError(StateText{std::move(text)}); }

    const Kind& kind() const { return kind_; }
    template <typename T> bool is() const { return std::holds_alternative<T>(kind_); }
    template <typename T> const T* get() const { return std::get_if<T>(&kind_); }

    std::string display() const;
    std::string debug(Alternate alternate = Alternate::No) const;
    std::optional<std::string> cause() const;

private:
    Kind kind_;
};

// The error of the recorder, the queue database and the WAV files.
class CoreError {
public:
    using Kind = std::variant<SqliteError, IoError, WavError, ApiError, PlatformError, StateText>;

    CoreError(Kind kind) : kind_(std::move(kind)) {}
    static CoreError state(std::string text) { return CoreError(StateText{std::move(text)}); }

    const Kind& kind() const { return kind_; }
    template <typename T> bool is() const { return std::holds_alternative<T>(kind_); }
    template <typename T> const T* get() const { return std::get_if<T>(&kind_); }

    std::string display() const;
    std::string debug(Alternate alternate = Alternate::No) const;
    std::optional<std::string> cause() const;

    // For code that runs core operations but reports through the sink interfaces: Io and Platform keep
    // their value, every other variant becomes State with this error's display text.
    PlatformError to_platform() const;

private:
    Kind kind_;
};

}  // namespace recorder_core
