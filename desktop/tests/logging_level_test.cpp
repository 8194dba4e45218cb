#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "entry/log_level.hpp"

namespace entry = norvexia_recorder_lib::entry;

namespace {

struct Outcome {
    spdlog::level::level_enum level;
    std::string err;
};

Outcome parse(const char* raw) {
    std::FILE* err = std::tmpfile();
    auto level = entry::log_level_from(raw, err);
    std::fflush(err);
    std::rewind(err);
    std::string text;
    char buf[256];
    while (auto n = std::fread(buf, 1, sizeof buf, err)) text.append(buf, n);
    std::fclose(err);
    return {level, text};
}

}  // namespace

TEST(LogLevel, FromTheVariable) {
    struct Case {
        const char* raw;
        spdlog::level::level_enum level;
        const char* err;
    };
    const Case cases[] = {
        {nullptr, spdlog::level::info, ""},
        {"info", spdlog::level::info, ""},
        {" Debug ", spdlog::level::debug, ""},
        {"TRACE", spdlog::level::trace, ""},
        {"warn", spdlog::level::warn, ""},
        {"eRRoR", spdlog::level::err, ""},
        {"off", spdlog::level::off, ""},
        {"\t\noff\r\n", spdlog::level::off, ""},
        // Unicode white space is trimmed too (no-break space, em space, ideographic space).
        {"\xc2\xa0trace\xe2\x80\x83", spdlog::level::trace, ""},
        {"\xe3\x80\x80" "debug", spdlog::level::debug, ""},
        // Not valid Unicode: info, silently.
        {"\xff" "debug", spdlog::level::info, ""},
        {"", spdlog::level::info, "NORVEXIA_LOG= nerozumím, používám výchozí úroveň\n"},
        {"  ", spdlog::level::info, "NORVEXIA_LOG=   nerozumím, používám výchozí úroveň\n"},
        {" verbose ", spdlog::level::info, "NORVEXIA_LOG= verbose  nerozumím, používám výchozí úroveň\n"},
        {"warning", spdlog::level::info, "NORVEXIA_LOG=warning nerozumím, používám výchozí úroveň\n"},
        {"info,http=debug", spdlog::level::info,
         "NORVEXIA_LOG=info,http=debug nerozumím, používám výchozí úroveň\n"},
        {"ınfo", spdlog::level::info, "NORVEXIA_LOG=ınfo nerozumím, používám výchozí úroveň\n"},
    };
    for (const auto& c : cases) {
        auto outcome = parse(c.raw);
        const char* name = c.raw ? c.raw : "(unset)";
        EXPECT_EQ(outcome.level, c.level) << name;
        EXPECT_EQ(outcome.err, c.err) << name;
    }
}
