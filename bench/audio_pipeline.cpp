// Speed and memory of the audio pipeline, printed in one run:
//  1. the whole pipeline (capture callbacks, drift-corrected resampling, mixer, Opus, Ogg pages to a file)
//     against raw libopus encoding of the same 20 ms frames, at device rates of 48 and 44.1 kHz;
//  2. the sample-rate converter alone, in nanoseconds per input sample;
//  3. joining the segments of a one-hour recording against copying the same bytes;
//  4. resident memory while a long recording grows.
// Build without sanitizers for meaningful figures (-DCMAKE_BUILD_TYPE=Release -DNORVEXIA_SANITIZE=OFF).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <unistd.h>

#include "drift/cubic_converter.hpp"
#include "mixer/capture_callbacks.hpp"
#include "mixer/mixer.hpp"
#include "oggopus/join.hpp"
#include "oggopus/ogg_opus_writer.hpp"
#include "oggopus/ogg_packet_writer.hpp"
#include "oggopus/opus_headers.hpp"
#include "oggopus/stream_serial.hpp"
#include "opus/opus_encoder.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace recorder_audio;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// Processor time of the calling thread: the encoding and converting figures are pure computation, and on a
// machine shared with other work the wall clock would count the time others ran.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<float> tone(double frequency, double rate, std::size_t count, std::size_t channels) {
    std::vector<float> out(count * channels);
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
        for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return out;
}

// Raw libopus: the same encoder settings, frames already interleaved at 48 kHz.
double raw_opus_seconds(std::size_t frames) {
    auto encoder = opus::OpusEncoder::create();
    const auto left = tone(1000.0, 48000.0, frames * 960, 1);
    const auto right = tone(440.0, 48000.0, frames * 960, 1);
    std::vector<float> interleaved(frames * 1920);
    for (std::size_t i = 0; i < frames * 960; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    std::vector<unsigned char> packet(4000);
    const double start = thread_seconds();
    for (std::size_t f = 0; f < frames; ++f) {
        const opus_int32 n = opus_encode_float(encoder->state(), interleaved.data() + f * 1920, 960, packet.data(), 4000);
        if (n < 0) std::abort();
    }
    return thread_seconds() - start;
}

// The pipeline as a recording runs it: each 20 ms, two 10 ms device buffers per source through the capture
// callbacks (microphone mono 16-bit, system stereo float), one frame from the mixer, one Opus packet into
// the segment file. The clock advances 20 ms per frame so the drift control runs as in real time.
double pipeline_seconds(std::uint32_t rate, std::size_t frames, const fs::path& file) {
    auto clock = std::make_shared<testsupport::FakeClock>();
    auto mixer = std::make_shared<mixer::Mixer>(*mixer::new_drift_resampler(rate, *clock),
                                                std::optional<mixer::MixerInput>(*mixer::new_drift_resampler(rate, *clock)),
                                                clock);
    const std::size_t per_buffer = rate / 100;
    const std::size_t buffers = frames * 2 + 2;
    const auto mic_float = tone(1000.0, rate, per_buffer * buffers, 1);
    std::vector<std::int16_t> mic(mic_float.size());
    std::transform(mic_float.begin(), mic_float.end(), mic.begin(), [](float x) { return static_cast<std::int16_t>(x * 32767.0f); });
    const auto system = tone(440.0, rate, per_buffer * buffers, 2);
    auto encoder = opus::OpusEncoder::create();
    const auto skip = encoder->pre_skip();
    auto writer = oggopus::create_ogg_segment(file, oggopus::new_stream_serial(*clock), std::move(*encoder), skip);
    std::vector<float> frame(mixer::FRAME_FLOATS);
    const double start = thread_seconds();
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t b = 2 * f; b < 2 * f + 2; ++b) {
            clock->advance(std::chrono::milliseconds(10));
            mixer::on_microphone_i16(*mixer, std::span<const std::int16_t>(mic).subspan(b * per_buffer, per_buffer), 1);
            mixer::on_system_f32(*mixer, std::span<const float>(system).subspan(b * per_buffer * 2, per_buffer * 2), 2);
        }
        mixer::next_frame(*mixer, frame);
        if (!writer->write_frame(frame)) std::abort();
    }
    if (!writer->finish_segment_file()) std::abort();
    return thread_seconds() - start;
}

void report_pipeline() {
    constexpr std::size_t frames = 3000;  // one minute
    std::printf("== pipeline against raw libopus (%zu frames, best of 3, processor time)\n", frames);
    testsupport::TempDir dir;
    for (std::uint32_t rate : {48000u, 44100u}) {
        double raw = 1e9;
        double pipe = 1e9;
        for (int run = 0; run < 3; ++run) {
            raw = std::min(raw, raw_opus_seconds(frames));
            pipe = std::min(pipe, pipeline_seconds(rate, frames, dir / "pipeline.ogg"));
        }
        std::printf("device %5u Hz: raw libopus %.3f s (%.1f us/frame), pipeline %.3f s (%.1f us/frame), "
                    "pipeline speed / raw speed = %.3f\n",
                    rate, raw, raw * 1e6 / frames, pipe, pipe * 1e6 / frames, raw / pipe);
    }
}

// The converter as the drift-corrected resampling drives it: one source of 60 s in 10 ms chunks, the ratio
// changed on every chunk. Nanoseconds per input sample.
double converter_ns(double rate) {
    const double nominal = 48000.0 / rate;
    const std::size_t chunk = static_cast<std::size_t>(rate) / 100;
    auto converter = drift::CubicConverter::create(nominal, chunk);
    if (!converter) std::abort();
    const auto in = tone(1000.0, rate, static_cast<std::size_t>(rate) * 60, 1);
    std::vector<float> out((*converter)->max_output(chunk));
    std::size_t produced = 0;
    const double start = thread_seconds();
    for (std::size_t p = 0; p + chunk <= in.size(); p += chunk) {
        const double ratio = nominal * (1.0 + 0.001 * std::sin(static_cast<double>(p) * 1e-5));
        auto made = (*converter)->process(std::span<const float>(in).subspan(p, chunk), ratio, out);
        if (!made) std::abort();
        produced += *made;
    }
    const double seconds = thread_seconds() - start;
    if (produced < in.size()) std::abort();
    return seconds * 1e9 / static_cast<double>(in.size());
}

void report_converter() {
    std::printf("== converter: 60 s of one source in 10 ms chunks, ratio changed every chunk (best of 3, processor "
                "time)\n");
    for (double rate : {48000.0, 44100.0}) {
        double best = 1e9;
        for (int run = 0; run < 3; ++run) best = std::min(best, converter_ns(rate));
        std::printf("device %5.0f Hz: %.1f ns per input sample\n", rate, best);
    }
}

// Segments of one hour (180000 packets of 20 ms) in three files, made by repeating real packets so that
// building them does not take an hour of encoding.
std::vector<fs::path> hour_of_segments(const fs::path& folder) {
    auto encoder = opus::OpusEncoder::create();
    const auto left = tone(1000.0, 48000.0, 500 * 960, 1);
    std::vector<std::vector<unsigned char>> packets;
    std::vector<float> frame(1920);
    std::vector<unsigned char> packet(4000);
    for (std::size_t f = 0; f < 500; ++f) {
        for (std::size_t i = 0; i < 960; ++i) frame[2 * i] = frame[2 * i + 1] = left[f * 960 + i];
        const opus_int32 n = opus_encode_float(encoder->state(), frame.data(), 960, packet.data(), 4000);
        packets.emplace_back(packet.begin(), packet.begin() + n);
    }
    std::vector<fs::path> paths;
    std::size_t k = 0;
    for (int s = 0; s < 3; ++s) {
        const auto path = folder / ("seg-00" + std::to_string(s) + ".ogg");
        oggopus::OggPacketWriter w(std::move(*oggopus::BufferedFile::create(path)), 1001 + 2 * static_cast<std::uint32_t>(s));
        (void)w.write_packet(oggopus::opus_head(2, s == 0 ? encoder->pre_skip() : 0), 0, oggopus::PacketEnd::EndOfPage);
        (void)w.write_packet(oggopus::opus_tags(), 0, oggopus::PacketEnd::EndOfPage);
        for (std::size_t i = 0; i < 60000; ++i, ++k) {
            const auto end = i + 1 == 60000 ? oggopus::PacketEnd::EndOfStream
                             : (i + 1) % 12 == 0 ? oggopus::PacketEnd::EndOfPage
                                                 : oggopus::PacketEnd::Normal;
            (void)w.write_packet(packets[k % packets.size()], (i + 1) * 960, end);
            if (end != oggopus::PacketEnd::Normal) (void)w.flush();
        }
        paths.push_back(path);
    }
    return paths;
}

// Copying the same bytes the way a program without a codec would: read and write in 8 KiB blocks.
double copy_seconds(const std::vector<fs::path>& inputs, const fs::path& output) {
    const auto start = Steady::now();
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(8192);
    for (const auto& input : inputs) {
        const int in = ::open(input.c_str(), O_RDONLY);
        ssize_t n = 0;
        while ((n = ::read(in, buffer.data(), buffer.size())) > 0) {
            if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
        }
        ::close(in);
    }
    ::close(out);
    return seconds_since(start);
}

// The checksum work no join through libogg can avoid: every page's CRC is verified when a segment is read
// and computed again when the joined page is written. Timed on pages already in memory, so it is pure
// computation over the same bytes.
double checksum_seconds(const fs::path& joined) {
    std::ifstream in(joined, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ogg_sync_state sync{};
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    std::vector<std::vector<unsigned char>> headers;
    std::vector<std::vector<unsigned char>> bodies;
    ogg_page page{};
    while (ogg_sync_pageout(&sync, &page) == 1) {
        headers.emplace_back(page.header, page.header + page.header_len);
        bodies.emplace_back(page.body, page.body + page.body_len);
    }
    ogg_sync_clear(&sync);
    const auto start = Steady::now();
    for (std::size_t i = 0; i < headers.size(); ++i) {
        ogg_page p{headers[i].data(), static_cast<long>(headers[i].size()), bodies[i].data(),
                   static_cast<long>(bodies[i].size())};
        ogg_page_checksum_set(&p);
    }
    return seconds_since(start);
}

void report_join() {
    testsupport::TempDir dir;
    const auto segments = hour_of_segments(dir.path());
    std::uint64_t bytes = 0;
    for (const auto& s : segments) bytes += fs::file_size(s);
    testsupport::FakeClock clock;
    double join = 1e9;
    double copy = 1e9;
    std::int64_t duration = 0;
    for (int run = 0; run < 5; ++run) {
        copy = std::min(copy, copy_seconds(segments, dir / "copy.ogg"));
        const auto start = Steady::now();
        auto report = oggopus::join_ogg_segments(segments, dir / "joined.ogg", clock);
        join = std::min(join, seconds_since(start));
        if (!report) std::abort();
        duration = report->duration_ms;
    }
    std::printf("== join of a one-hour recording (%.1f MB in 3 segments, %lld ms, best of 5)\n",
                static_cast<double>(bytes) / 1e6, static_cast<long long>(duration));
    std::printf("join %.3f s, copy in 8 KiB blocks %.3f s, join speed / copy speed = %.3f\n", join, copy, copy / join);
    double checksum = 1e9;
    for (int run = 0; run < 5; ++run) checksum = std::min(checksum, checksum_seconds(dir / "joined.ogg"));
    std::printf("libogg page checksums over the same bytes %.3f s; a join through libogg does them twice (reading "
                "and writing), so its best ratio here is copy / (copy + 2 x checksums) = %.3f\n",
                checksum, copy / (copy + 2 * checksum));
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

void report_memory() {
    std::printf("== memory while recording (44.1 kHz devices, one segment)\n");
    testsupport::TempDir dir;
    auto clock = std::make_shared<testsupport::FakeClock>();
    auto mixer = std::make_shared<mixer::Mixer>(*mixer::new_drift_resampler(44100, *clock),
                                                std::optional<mixer::MixerInput>(*mixer::new_drift_resampler(44100, *clock)),
                                                clock);
    const auto mic = tone(1000.0, 44100.0, 441 * 100, 1);
    const auto system = tone(440.0, 44100.0, 441 * 100, 2);
    auto encoder = opus::OpusEncoder::create();
    const auto skip = encoder->pre_skip();
    auto writer = oggopus::create_ogg_segment(dir / "seg-000.ogg", 1, std::move(*encoder), skip);
    std::vector<float> frame(mixer::FRAME_FLOATS);
    std::size_t b = 0;
    const std::size_t minutes = 20;
    for (std::size_t f = 1; f <= minutes * 3000; ++f) {
        for (int i = 0; i < 2; ++i, ++b) {
            clock->advance(std::chrono::milliseconds(10));
            const std::size_t at = (b % 100) * 441;
            mixer::on_microphone_f32(*mixer, std::span<const float>(mic).subspan(at, 441), 1);
            mixer::on_system_f32(*mixer, std::span<const float>(system).subspan(at * 2, 882), 2);
        }
        mixer::next_frame(*mixer, frame);
        if (!writer->write_frame(frame)) std::abort();
        if (f % 3000 == 0 && (f / 3000 == 1 || f / 3000 == 2 || f / 3000 == 5 || f / 3000 == 10 || f / 3000 == 20)) {
            std::printf("after %2zu min: resident %ld KiB, peak %ld KiB, file %.1f MB\n", f / 3000, resident_kib(),
                        peak_kib(), static_cast<double>(fs::file_size(dir / "seg-000.ogg")) / 1e6);
        }
    }
}

}  // namespace

// With an argument ("pipeline", "converter", "join" or "memory") only that part runs.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "pipeline") report_pipeline();
    if (only.empty() || only == "converter") report_converter();
    if (only.empty() || only == "join") report_join();
    if (only.empty() || only == "memory") report_memory();
    return 0;
}
