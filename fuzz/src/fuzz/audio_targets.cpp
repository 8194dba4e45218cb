// The readers of recorded segments: a crash, a full disk or a damaged file leaves them torn or changed, and
// every recovery and join reads them again.
#include <algorithm>
#include <array>
#include <cstring>

#include "capture/wav_file.hpp"
#include "capture/wav_format.hpp"
#include "clock/clock.hpp"
#include "fuzz/target.hpp"
#include "oggopus/join.hpp"
#include "oggopus/ogg_packet_reader.hpp"
#include "oggopus/opus_headers.hpp"
#include "oggopus/packet_duration.hpp"
#include "oggopus/segment_probe.hpp"

namespace norvexia_fuzz {

namespace {

namespace oggopus = recorder_audio::oggopus;
namespace capture = recorder_core::capture;
using Input = std::span<const std::uint8_t>;

// Where a crash could have cut the file: a place that depends on the bytes only, so a saved input replays.
std::size_t tear_point(Input input) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const auto b : input) hash = (hash ^ b) * 0x100000001b3ull;
    return input.empty() ? 0 : hash % input.size();
}

// The input from its second page on: a segment whose header pages were lost.
Input from_second_page(Input input) {
    for (std::size_t at = 1; at + 4 <= input.size(); ++at) {
        if (std::memcmp(input.data() + at, "OggS", 4) == 0) return input.subspan(at);
    }
    return {};
}

struct PacketCount {
    std::uint64_t packets = 0;
    bool clean_end = false;  // read to its end without an error
};

// Reads every packet as the join and the recovery do, and checks that a reader that ended stays ended.
PacketCount read_packets(const std::filesystem::path& path, std::vector<std::vector<unsigned char>>* first_two) {
    auto reader = oggopus::OggPacketReader::open(path);
    if (!reader) fault("a segment just written cannot be opened");
    PacketCount count;
    for (;;) {
        auto packet = reader->next();
        if (!packet) break;
        if (!*packet) {
            count.clean_end = true;
            break;
        }
        const auto bytes = **packet;
        if (first_two && first_two->size() < 2) first_two->emplace_back(bytes.begin(), bytes.end());
        (void)oggopus::is_opus_head(bytes);
        (void)oggopus::read_opus_head(bytes);
        (void)oggopus::is_opus_tags(bytes);
        (void)oggopus::opus_packet_duration(bytes);
        ++count.packets;
    }
    auto after = reader->next();
    if (!after.has_value() || after->has_value()) fault("a packet reader that ended gave more");
    return count;
}

bool ogg_packets(Input input, const Workspace& ws) {
    const auto path = ws.write("segment.ogg", input);
    const auto count = read_packets(path, nullptr);
    if (auto inspected = oggopus::inspect_ogg_opus(path)) {
        if (inspected->packets > count.packets) fault("the segment probe counted packets the reader did not give");
        if (inspected->duration_ms < 0) fault("the segment probe gave a negative duration");
    }
    return count.clean_end && count.packets > 0;
}

// Joins a torn copy of the input, the input, the input without its header pages and a missing segment: the
// join either fails cleanly or writes a whole stream.
bool ogg_join(Input input, const Workspace& ws) {
    const std::vector<std::filesystem::path> segments = {
        ws.write("seg-000.ogg", input.first(tear_point(input))), ws.write("seg-001.ogg", input),
        ws.write("seg-002.ogg", from_second_page(input)), ws.root() / "seg-003.ogg"};
    const auto output = ws.root() / "joined.ogg";
    std::error_code ec;
    std::filesystem::remove(output, ec);
    auto report = oggopus::join_ogg_segments(segments, output, *recorder_core::system_clock());
    if (!report) return false;

    if (std::find(report->unopened.begin(), report->unopened.end(), segments[3]) == report->unopened.end()) {
        fault("a missing segment is not reported as unopened");
    }
    std::vector<std::vector<unsigned char>> headers;
    const auto joined = read_packets(output, &headers);
    if (!joined.clean_end) fault("the joined file cannot be read to its end");
    if (joined.packets < 3 || !oggopus::is_opus_head(headers[0]) || !oggopus::is_opus_tags(headers[1])) {
        fault("the joined file lacks its headers or its sound");
    }
    if (report->duration_ms < 0) fault("the join reported a negative duration");
    if (static_cast<std::uintmax_t>(report->bytes) != std::filesystem::file_size(output)) {
        fault("the join reported another size than it wrote");
    }
    return true;
}

struct WavRead {
    bool opened = false;
    bool whole = false;  // every sample of the data chunk read
    capture::WavSpec spec;
};

WavRead read_wav(const std::filesystem::path& path) {
    WavRead result;
    auto reader = capture::WavReader::open(path);
    if (!reader) return result;
    result.opened = true;
    result.spec = reader->spec();
    std::array<std::int16_t, 4096> buffer;
    std::uint64_t total = 0;
    for (;;) {
        auto got = reader->read(buffer);
        if (!got) return result;
        if (*got > buffer.size()) fault("the WAV reader wrote past the buffer it was given");
        if (*got == 0) break;
        total += *got;
        if (total > reader->sample_count()) fault("the WAV reader gave more samples than its data holds");
    }
    if (total != reader->sample_count()) fault("the WAV reader ended before the end of its data");
    result.whole = true;
    return result;
}

bool wav_reader(Input input, const Workspace& ws) { return read_wav(ws.write("segment.wav", input)).whole; }

// Joins the input, a torn copy of it and a missing segment: the join fails cleanly or writes a WAV file
// that reads back whole in the first segment's format.
bool wav_join(Input input, const Workspace& ws) {
    const std::vector<std::filesystem::path> segments = {ws.write("seg-000.wav", input),
                                                         ws.write("seg-001.wav", input.first(tear_point(input))),
                                                         ws.root() / "seg-002.wav"};
    const auto output = ws.root() / "joined.wav";
    std::error_code ec;
    std::filesystem::remove(output, ec);
    auto report = capture::WavFormat().join(segments, output);
    if (!report) return false;
    if (std::find(report->unopened.begin(), report->unopened.end(), segments[2]) == report->unopened.end()) {
        fault("a missing segment is not reported as unopened");
    }
    const auto joined = read_wav(output);
    if (!joined.whole) fault("the joined WAV file does not read back whole");
    const auto first = capture::WavReader::open(segments[0]);
    if (first && first->spec() != joined.spec) fault("the joined WAV file is not in the first segment's format");
    if (report->duration_ms < 0) fault("the join reported a negative duration");
    if (static_cast<std::uintmax_t>(report->bytes) != std::filesystem::file_size(output)) {
        fault("the join reported another size than it wrote");
    }
    return true;
}

}  // namespace

std::vector<Target> audio_targets() {
    const std::vector<std::string> ogg_words = {"OggS", std::string("OggS\0", 5), "OpusHead", "OpusTags",
                                                std::string("\x01\x02", 2), std::string("\xff\xff\xff\xff", 4)};
    const std::vector<std::string> wav_words = {"RIFF", "WAVE", "fmt ", "data", "LIST", std::string("\x01\x00", 2),
                                                std::string("\x03\x00", 2), std::string("\xfe\xff", 2),
                                                std::string("\x10\x00\x00\x00", 4)};
    return {
        Target{"ogg_packets", ogg_packets, ogg_words, true},
        Target{"ogg_join", ogg_join, ogg_words, true},
        Target{"wav_reader", wav_reader, wav_words, false},
        Target{"wav_join", wav_join, wav_words, false},
    };
}

}  // namespace norvexia_fuzz
