#include "recorder/segments.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace recorder_core::recorder {

namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The part after the last dot; none for a name whose only dot is its first character.
std::optional<std::string> extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// The N of "seg-N.ext", when the stem is exactly that.
std::optional<std::uint64_t> segment_number(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    constexpr std::string_view prefix = "seg-";
    if (stem.size() <= prefix.size() || stem.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::uint64_t n = 0;
    const char* begin = stem.data() + prefix.size();
    const char* end = stem.data() + stem.size();
    auto [ptr, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return n;
}

// The entries whose lower-cased extension `keep` accepts. A folder that does not exist holds nothing; one
// that cannot be read, or whose reading fails part way, is an error and never a shorter list.
template <typename Keep>
std::expected<std::vector<std::filesystem::path>, IoError> entries(const std::filesystem::path& folder, Keep keep) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec == std::errc::no_such_file_or_directory) return out;
    if (ec) return std::unexpected(IoError{ec});
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto ext = extension_of(it->path().filename().string());
        if (ext && keep(lower_ascii(*ext))) out.push_back(it->path());
    }
    if (ec) return std::unexpected(IoError{ec});
    return out;
}

}  // namespace

std::filesystem::path segment_folder(const std::filesystem::path& data_dir, std::string_view rec_id) {
    return data_dir / "segments" / std::string(rec_id);
}

std::filesystem::path segment_path(const std::filesystem::path& data_dir, std::string_view rec_id,
                                   std::uint32_t index, std::string_view extension) {
    return segment_folder(data_dir, rec_id) / fmt::format("seg-{:03}.{}", index, extension);
}

std::expected<std::vector<std::filesystem::path>, IoError> list_segments(const std::filesystem::path& folder,
                                                                          std::string_view extension) {
    const std::string wanted = lower_ascii(extension);
    auto out = entries(folder, [&](const std::string& ext) { return ext == wanted; });
    if (!out) return out;
    std::stable_sort(out->begin(), out->end(), [](const auto& a, const auto& b) {
        const auto na = segment_number(a);
        const auto nb = segment_number(b);
        if (na && nb) return *na != *nb ? *na < *nb : a.filename() < b.filename();
        if (na || nb) return na.has_value();
        return a.filename() < b.filename();
    });
    return out;
}

std::expected<bool, IoError> has_foreign_segments(const std::filesystem::path& folder) {
    static constexpr std::array<std::string_view, 9> audio = {"aac", "caf", "flac", "m4a", "mp3",
                                                              "mp4", "ogg", "opus", "wav"};
    auto found = entries(folder, [](const std::string& ext) {
        return std::find(audio.begin(), audio.end(), ext) != audio.end();
    });
    if (!found) return std::unexpected(found.error());
    return !found->empty();
}

}  // namespace recorder_core::recorder
