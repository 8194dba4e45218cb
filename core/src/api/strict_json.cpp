#include "api/strict_json.hpp"

#include <limits>
#include <set>
#include <vector>

namespace recorder_core::api {

std::optional<nlohmann::json> parse_strict_json(std::string_view text) {
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    auto check = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            keys.emplace_back();
        } else if (event == E::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == E::key && !keys.empty()) {
            if (!keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    auto value = nlohmann::json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
}

const nlohmann::json* JsonFields::member(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string JsonFields::required_string(const char* key) {
    const auto* m = member(key);
    if (!m || !m->is_string()) {
        ok_ = false;
        return {};
    }
    return m->get<std::string>();
}

std::optional<std::string> JsonFields::optional_string(const char* key) {
    const auto* m = member(key);
    if (!m) return std::nullopt;
    if (!m->is_string()) {
        ok_ = false;
        return std::nullopt;
    }
    return m->get<std::string>();
}

namespace {

std::optional<std::int64_t> as_int64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

std::int64_t JsonFields::required_int(const char* key) {
    const auto* m = member(key);
    auto v = m ? as_int64(*m) : std::nullopt;
    if (!v) {
        ok_ = false;
        return 0;
    }
    return *v;
}

std::optional<std::int64_t> JsonFields::optional_int(const char* key) {
    const auto* m = member(key);
    if (!m) return std::nullopt;
    auto v = as_int64(*m);
    if (!v) ok_ = false;
    return v;
}

const nlohmann::json* JsonFields::optional_object(const char* key) {
    const auto* m = member(key);
    if (!m) return nullptr;
    if (!m->is_object()) {
        ok_ = false;
        return nullptr;
    }
    return m;
}

}  // namespace recorder_core::api
