#include "oggopus/ogg_packet_reader.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <ogg/ogg.h>
#include <unistd.h>

#include <fmt/format.h>

namespace recorder_audio::oggopus {

namespace {
// Large reads: a join reads whole recordings, and fewer system calls make it markedly faster.
constexpr long READ_SIZE = 65536;
}  // namespace

struct OggPacketReader::State {
    int fd = -1;
    ogg_sync_state sync{};
    ogg_stream_state stream{};
    bool stream_ready = false;
    int serial = 0;
    bool ended = false;

    ~State() {
        if (stream_ready) ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
        if (fd >= 0) ::close(fd);
    }
};

OggPacketReader::OggPacketReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
OggPacketReader::OggPacketReader(OggPacketReader&&) noexcept = default;
OggPacketReader& OggPacketReader::operator=(OggPacketReader&&) noexcept = default;
OggPacketReader::~OggPacketReader() = default;

std::expected<OggPacketReader, recorder_core::IoError> OggPacketReader::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(recorder_core::IoError::from_errno(errno));
    auto state = std::make_unique<State>();
    state->fd = fd;
    ogg_sync_init(&state->sync);
    return OggPacketReader(std::move(state));
}

std::expected<std::optional<std::span<const unsigned char>>, std::string> OggPacketReader::next() {
    State& s = *state_;
    if (s.ended) return std::nullopt;
    for (;;) {
        if (s.stream_ready) {
            ogg_packet packet{};
            const int got = ogg_stream_packetout(&s.stream, &packet);
            if (got == 1) {
                return std::span<const unsigned char>(packet.packet, static_cast<std::size_t>(packet.bytes));
            }
            if (got < 0) {
                s.ended = true;
                return std::unexpected(std::string("ve streamu chybí stránka"));
            }
        }
        ogg_page page{};
        const int paged = ogg_sync_pageout(&s.sync, &page);
        if (paged == 1) {
            const int serial = ogg_page_serialno(&page);
            if (!s.stream_ready || (ogg_page_bos(&page) != 0 && serial != s.serial)) {
                if (s.stream_ready) ogg_stream_clear(&s.stream);
                ogg_stream_init(&s.stream, serial);
                s.stream_ready = true;
                s.serial = serial;
            }
            // Pages of another logical stream interleaved in the file are not ours.
            if (serial == s.serial) ogg_stream_pagein(&s.stream, &page);
            continue;
        }
        if (paged < 0) {
            s.ended = true;
            return std::unexpected(std::string("poškozená stránka"));
        }
        char* buffer = ogg_sync_buffer(&s.sync, READ_SIZE);
        ssize_t n = 0;
        do {
            n = ::read(s.fd, buffer, READ_SIZE);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            s.ended = true;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        if (n == 0) {
            s.ended = true;
            const long left = s.sync.fill - s.sync.returned;
            if (left > 0) return std::unexpected(fmt::format("poslední stránka je nedopsaná ({} B)", left));
            return std::nullopt;
        }
        ogg_sync_wrote(&s.sync, static_cast<long>(n));
    }
}

}  // namespace recorder_audio::oggopus
