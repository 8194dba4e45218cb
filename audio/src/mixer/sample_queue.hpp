#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace recorder_audio::mixer {

// A first-in first-out queue of samples with a fixed limit, allocated once so that the audio threads never
// allocate: appending beyond the limit throws away the oldest samples.
class SampleQueue {
public:
    explicit SampleQueue(std::size_t limit) : ring_(limit) {}

    std::size_t size() const { return size_; }
    std::size_t limit() const { return ring_.size(); }

    // Appends `samples`; gives how many of the oldest samples were thrown away to stay within the limit.
    std::size_t push(std::span<const float> samples) {
        const std::size_t cap = ring_.size();
        std::size_t dropped = 0;
        if (samples.size() >= cap) {
            dropped = size_ + samples.size() - cap;
            samples = samples.subspan(samples.size() - cap);
            head_ = 0;
            size_ = 0;
        } else if (size_ + samples.size() > cap) {
            dropped = size_ + samples.size() - cap;
            head_ = (head_ + dropped) % cap;
            size_ -= dropped;
        }
        std::size_t tail = (head_ + size_) % cap;
        std::size_t first = std::min(samples.size(), cap - tail);
        std::copy_n(samples.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(tail));
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), ring_.begin());
        size_ += samples.size();
        return dropped;
    }

    // Moves up to `out.size()` samples from the front into `out`; gives how many were moved.
    std::size_t pop(std::span<float> out) {
        const std::size_t cap = ring_.size();
        const std::size_t n = std::min(out.size(), size_);
        const std::size_t first = std::min(n, cap - head_);
        std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(head_), first, out.begin());
        std::copy_n(ring_.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
        head_ = (head_ + n) % cap;
        size_ -= n;
        return n;
    }

private:
    std::vector<float> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace recorder_audio::mixer
