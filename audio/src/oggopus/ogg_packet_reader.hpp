#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "error/api_error.hpp"

namespace recorder_audio::oggopus {

// Reads the packets of an Ogg file one by one. A torn or truncated page is reported as a read error after
// the packets before it, so that a file cut short by a crash still yields what it holds.
class OggPacketReader {
public:
    static std::expected<OggPacketReader, recorder_core::IoError> open(const std::filesystem::path& path);
    OggPacketReader(OggPacketReader&&) noexcept;
    OggPacketReader& operator=(OggPacketReader&&) noexcept;
    ~OggPacketReader();

    // The next packet (valid until the next call), none at the end of the file, or the read error's text.
    std::expected<std::optional<std::span<const unsigned char>>, std::string> next();

private:
    struct State;
    explicit OggPacketReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace recorder_audio::oggopus
