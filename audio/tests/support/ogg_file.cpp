#include "support/ogg_file.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <opus/opusfile.h>
#include <sys/wait.h>

#include "testsupport/tone.hpp"

namespace audio_test {

std::vector<Page> read_pages(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Page> pages;
    std::vector<unsigned char> partial;
    std::size_t pos = 0;
    auto le = [&](std::size_t at, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<std::size_t>(i)];
        return v;
    };
    while (pos + 27 <= bytes.size()) {
        if (!(bytes[pos] == 'O' && bytes[pos + 1] == 'g' && bytes[pos + 2] == 'g' && bytes[pos + 3] == 'S')) break;
        const std::size_t segments = bytes[pos + 26];
        if (pos + 27 + segments > bytes.size()) break;
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) body += bytes[pos + 27 + i];
        if (pos + 27 + segments + body > bytes.size()) break;
        Page page;
        page.flags = bytes[pos + 5];
        page.granule = static_cast<std::int64_t>(le(pos + 6, 8));
        page.serial = static_cast<std::uint32_t>(le(pos + 14, 4));
        page.sequence = static_cast<std::uint32_t>(le(pos + 18, 4));
        std::size_t at = pos + 27 + segments;
        for (std::size_t i = 0; i < segments; ++i) {
            const std::size_t len = bytes[pos + 27 + i];
            partial.insert(partial.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
            at += len;
            if (len < 255) {
                page.packets.push_back(std::move(partial));
                partial.clear();
            }
        }
        pages.push_back(std::move(page));
        pos += 27 + segments + body;
    }
    return pages;
}

std::vector<std::vector<unsigned char>> audio_packets(const std::vector<Page>& pages) {
    std::vector<std::vector<unsigned char>> out;
    std::size_t index = 0;
    for (const auto& page : pages) {
        for (const auto& packet : page.packets) {
            if (index++ >= 2) out.push_back(packet);
        }
    }
    return out;
}

std::optional<Decoded> decode(const std::filesystem::path& path) {
    int error = 0;
    OggOpusFile* file = op_open_file(path.c_str(), &error);
    if (file == nullptr) return std::nullopt;
    Decoded d;
    const OpusHead* head = op_head(file, 0);
    d.channels = head->channel_count;
    d.pre_skip = static_cast<std::uint16_t>(head->pre_skip);
    const OpusTags* tags = op_tags(file, 0);
    d.vendor = tags->vendor;
    for (int i = 0; i < tags->comments; ++i) d.comments.emplace_back(tags->user_comments[i], tags->comment_lengths[i]);
    std::vector<float> buffer(5760 * 2);
    for (;;) {
        const int n = op_read_float_stereo(file, buffer.data(), static_cast<int>(buffer.size()));
        if (n < 0) {
            op_free(file);
            return std::nullopt;
        }
        if (n == 0) break;
        for (int i = 0; i < n; ++i) {
            d.left.push_back(buffer[static_cast<std::size_t>(2 * i)]);
            d.right.push_back(buffer[static_cast<std::size_t>(2 * i + 1)]);
        }
    }
    op_free(file);
    return d;
}

namespace {

double goertzel(std::span<const float> samples, double frequency) {
    return testsupport::tone_amplitude(samples, 48000.0, frequency);
}

}  // namespace

double tone_amplitude(std::span<const float> samples, double frequency) {
    // Drift correction moves a tone's pitch by a fraction of a per cent; over seconds that is enough to
    // smear a single long analysis, so long stretches are measured in 100 ms blocks and averaged.
    constexpr std::size_t block = 4800;
    if (samples.size() < 2 * block) return goertzel(samples, frequency);
    double sum = 0.0;
    std::size_t blocks = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block, ++blocks) {
        sum += goertzel(samples.subspan(at, block), frequency);
    }
    return sum / static_cast<double>(blocks);
}

double tone_level(std::span<const float> samples, double frequency) {
    constexpr std::size_t block = 4800;
    double sum = 0.0;
    std::size_t blocks = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block, ++blocks) {
        double best = 0.0;
        for (int k = -10; k <= 10; ++k) {
            best = std::max(best, goertzel(samples.subspan(at, block), frequency * (1.0 + 0.002 * k)));
        }
        sum += best;
    }
    return blocks == 0 ? 0.0 : sum / static_cast<double>(blocks);
}

ToolResult run_opusinfo(const std::filesystem::path& path) {
    ToolResult result;
    const std::string command = "opusinfo '" + path.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<unsigned char> expected_opus_head(std::uint16_t pre_skip) {
    return {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, static_cast<unsigned char>(pre_skip & 0xFF),
            static_cast<unsigned char>(pre_skip >> 8), 0x80, 0xBB, 0, 0, 0, 0, 0};
}

std::vector<unsigned char> expected_opus_tags() {
    const std::string vendor = "norvexia-recorder";
    const std::string comment = "ENCODER=norvexia-recorder 0.1.5";
    std::vector<unsigned char> out;
    for (char c : std::string("OpusTags")) out.push_back(static_cast<unsigned char>(c));
    for (unsigned char b : {17, 0, 0, 0}) out.push_back(b);
    for (char c : vendor) out.push_back(static_cast<unsigned char>(c));
    for (unsigned char b : {1, 0, 0, 0, 31, 0, 0, 0}) out.push_back(b);
    for (char c : comment) out.push_back(static_cast<unsigned char>(c));
    return out;
}

}  // namespace audio_test
