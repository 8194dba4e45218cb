#include "fuzz/mutator.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <ogg/ogg.h>

namespace norvexia_fuzz {

std::uint64_t Rng::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

// Values at the edges of common field widths: sizes, counts and lengths go wrong there.
constexpr std::array<std::uint32_t, 14> interesting = {
    0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

void put(Bytes& data, std::size_t at, std::uint32_t value, std::size_t width, bool big_endian) {
    for (std::size_t i = 0; i < width && at + i < data.size(); ++i) {
        const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
        data[at + i] = static_cast<std::uint8_t>(value >> shift);
    }
}

void mutate_once(Bytes& data, Rng& rng, const std::vector<std::string>& dictionary, std::span<const Bytes> others,
                 std::size_t max_size) {
    const std::size_t n = data.size();
    switch (rng.below(12)) {
        case 0:
            if (n) data[rng.below(n)] ^= static_cast<std::uint8_t>(1u << rng.below(8));
            break;
        case 1:
            if (n) data[rng.below(n)] = static_cast<std::uint8_t>(rng.next());
            break;
        case 2:
            if (n) {
                const std::size_t width = std::size_t{1} << rng.below(3);
                put(data, rng.below(n), interesting[rng.below(interesting.size())], width, rng.chance(50));
            }
            break;
        case 3:
            if (n) data[rng.below(n)] += static_cast<std::uint8_t>(rng.below(33) - 16);
            break;
        case 4: {
            const std::size_t count = 1 + rng.below(16);
            Bytes inserted(count);
            for (auto& b : inserted) b = static_cast<std::uint8_t>(rng.next());
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(rng.below(n + 1)), inserted.begin(), inserted.end());
            break;
        }
        case 5:
            if (n) {
                const std::size_t at = rng.below(n);
                const std::size_t count = 1 + rng.below(std::min<std::size_t>(n - at, n / 4 + 1));
                data.erase(data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + count));
            }
            break;
        case 6:
            if (n > 1) {
                const std::size_t from = rng.below(n), to = rng.below(n);
                const std::size_t count = 1 + rng.below(std::min(n - from, n - to));
                std::memmove(data.data() + to, data.data() + from, count);
            }
            break;
        case 7:
            if (n) {
                const std::size_t from = rng.below(n);
                const std::size_t count = 1 + rng.below(std::min<std::size_t>(n - from, 256));
                const Bytes copy(data.begin() + static_cast<std::ptrdiff_t>(from),
                                 data.begin() + static_cast<std::ptrdiff_t>(from + count));
                data.insert(data.begin() + static_cast<std::ptrdiff_t>(rng.below(n + 1)), copy.begin(), copy.end());
            }
            break;
        case 8:
            // A write torn by a crash or a full disk.
            if (n) data.resize(rng.below(n));
            break;
        case 9:
            if (!others.empty()) {
                const Bytes& other = others[rng.below(others.size())];
                const std::size_t keep = rng.below(n + 1);
                const std::size_t from = rng.below(other.size() + 1);
                data.resize(keep);
                data.insert(data.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            }
            break;
        case 10:
        case 11:
            if (!dictionary.empty()) {
                const std::string& word = dictionary[rng.below(dictionary.size())];
                const std::size_t at = rng.below(n + 1);
                if (rng.chance(50) || at + word.size() > n) {
                    data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), word.begin(), word.end());
                } else {
                    std::memcpy(data.data() + at, word.data(), word.size());
                }
            }
            break;
    }
    if (data.size() > max_size) data.resize(max_size);
}

}  // namespace

void mutate(Bytes& data, Rng& rng, const std::vector<std::string>& dictionary, std::span<const Bytes> others,
            std::size_t max_size) {
    const std::uint64_t steps = std::uint64_t{1} << rng.below(4);
    for (std::uint64_t i = 0; i < steps; ++i) mutate_once(data, rng, dictionary, others, max_size);
}

void seal_ogg_pages(Bytes& data) {
    constexpr std::size_t fixed_header = 27;
    for (std::size_t at = 0; at + fixed_header <= data.size(); ++at) {
        if (std::memcmp(data.data() + at, "OggS", 4) != 0) continue;
        const std::size_t lacing_count = data[at + 26];
        const std::size_t header = fixed_header + lacing_count;
        if (at + header > data.size()) break;
        std::size_t body = 0;
        for (std::size_t i = 0; i < lacing_count; ++i) body += data[at + fixed_header + i];
        if (at + header + body > data.size()) break;
        ogg_page page{};
        page.header = data.data() + at;
        page.header_len = static_cast<long>(header);
        page.body = data.data() + at + header;
        page.body_len = static_cast<long>(body);
        ogg_page_checksum_set(&page);
        at += header + body - 1;
    }
}

}  // namespace norvexia_fuzz
