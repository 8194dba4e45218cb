#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace recorder_core::api {

// Parses one JSON value the strict way the server's answers are read: invalid UTF-8, a member given twice
// in one object, or anything but white space after the value makes it fail.
std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// Reads members of a JSON object by type. Unknown members are ignored; a required member that is missing,
// null or of another type, or an optional one of another type, marks the reader failed.
class JsonFields {
public:
    explicit JsonFields(const nlohmann::json& value) : object_(value), ok_(value.is_object()) {}

    std::string required_string(const char* key);
    std::optional<std::string> optional_string(const char* key);
    std::int64_t required_int(const char* key);
    std::optional<std::int64_t> optional_int(const char* key);
    // The member when it is an object; nothing when absent or null; failed for any other type.
    const nlohmann::json* optional_object(const char* key);

    bool ok() const { return ok_; }

private:
    const nlohmann::json* member(const char* key) const;

    const nlohmann::json& object_;
    bool ok_;
};

}  // namespace recorder_core::api
