// Runs one fuzz target over its seed corpus under the sanitizers. See usage() below.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/runner.hpp"
#include "fuzz/target.hpp"
#include "logging/log.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: norvexia-fuzz --list\n"
                 "       norvexia-fuzz TARGET --corpus DIR [--seconds S] [--runs N] [--seed N] [--crashes DIR]\n"
                 "       norvexia-fuzz TARGET --replay FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace norvexia_fuzz;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--list") {
        for (const auto& t : targets()) std::printf("%.*s\n", static_cast<int>(t.name.size()), t.name.data());
        return 0;
    }
    if (args.empty()) return usage();
    const Target* target = nullptr;
    for (const auto& t : targets()) {
        if (t.name == args[0]) target = &t;
    }
    if (!target) {
        std::fprintf(stderr, "unknown target %.*s\n", static_cast<int>(args[0].size()), args[0].data());
        return usage();
    }

    RunOptions options;
    std::vector<std::filesystem::path> replayed;
    bool replaying = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const bool has_value = i + 1 < args.size();
        const std::string value = has_value ? std::string(args[i + 1]) : std::string();
        if (replaying) {
            replayed.emplace_back(a);
        } else if (a == "--replay") {
            replaying = true;
        } else if (a == "--corpus" && has_value) {
            options.corpus = value, ++i;
        } else if (a == "--seconds" && has_value) {
            options.seconds = std::strtod(value.c_str(), nullptr), ++i;
        } else if (a == "--runs" && has_value) {
            options.runs = std::strtoull(value.c_str(), nullptr, 10), ++i;
        } else if (a == "--seed" && has_value) {
            options.seed = std::strtoull(value.c_str(), nullptr, 10), ++i;
        } else if (a == "--crashes" && has_value) {
            options.crashes = value, ++i;
        } else {
            return usage();
        }
    }
    // The readers log what they skip; a million inputs would only fill the terminal.
    recorder_core::logging::configure({}, spdlog::level::off);

    if (replaying) {
        replay(*target, replayed, options);
        return 0;
    }
    if (options.corpus.empty()) return usage();
    if (!options.seconds && !options.runs) options.seconds = 10;
    const auto summary = fuzz(*target, options);
    std::printf("%.*s: %llu inputs in %.1f s (%zu seeds, %zu taken whole), seed %llu, no crash\n",
                static_cast<int>(target->name.size()), target->name.data(),
                static_cast<unsigned long long>(summary.runs), summary.seconds, summary.seeds, summary.kept,
                static_cast<unsigned long long>(options.seed));
    return 0;
}
