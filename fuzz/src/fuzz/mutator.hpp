#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace norvexia_fuzz {

using Bytes = std::vector<std::uint8_t>;

// A small deterministic generator (splitmix64): one seed, one sequence of inputs, on every machine.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // A number in [0, n); 0 when n is 0.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

// Applies a short random stack of byte-level changes to `data`: flipped bits, interesting values, inserted,
// deleted, copied or cut-off ranges, splices with one of `others`, and words of `dictionary`. The result is
// at most `max_size` bytes long.
void mutate(Bytes& data, Rng& rng, const std::vector<std::string>& dictionary, std::span<const Bytes> others,
            std::size_t max_size);

// Recomputes the checksum of every whole Ogg page in `data`, so that a change inside a page reaches the
// packet reader instead of stopping at the page check.
void seal_ogg_pages(Bytes& data);

}  // namespace norvexia_fuzz
