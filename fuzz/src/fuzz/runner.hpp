#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "fuzz/target.hpp"

namespace norvexia_fuzz {

struct RunOptions {
    std::filesystem::path corpus;
    // The run ends after this many seconds or this many inputs, whichever comes first.
    std::optional<double> seconds;
    std::optional<std::uint64_t> runs;
    std::uint64_t seed = 1;
    // Where an input that faults is saved, as crash-<target>-<hash>.
    std::filesystem::path crashes = ".";
    // An input still running after this long is a hang, saved and reported like a crash.
    double hang_seconds = 30;
};

struct RunSummary {
    std::uint64_t runs = 0;
    double seconds = 0;
    std::size_t seeds = 0;
    std::size_t kept = 0;
};

// Runs every seed of the corpus, then changed inputs until a bound is reached. A fault ends the process
// after saving the input (sanitizer report, abort, uncaught exception, hang); returning means none came.
RunSummary fuzz(const Target& target, const RunOptions& options);

// Runs the given inputs once each, as a regression check of saved crashes.
void replay(const Target& target, const std::vector<std::filesystem::path>& files, const RunOptions& options);

}  // namespace norvexia_fuzz
