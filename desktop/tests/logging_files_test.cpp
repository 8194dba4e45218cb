#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "entry/logging_setup.hpp"
#include "logging/log.hpp"
#include "testsupport/temp_dir.hpp"

namespace entry = norvexia_recorder_lib::entry;
namespace fs = std::filesystem;
using recorder_core::logging::logger;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

entry::LogSettings settings(const testsupport::TempDir& dir, spdlog::level::level_enum level) {
    entry::LogSettings s;
    s.folder = dir.path();
    s.product_name = "Norvexia Recorder";
    s.level = level;
    return s;
}

}  // namespace

TEST(LogFiles, BothFilesGetEveryRecordInTheRecordFormat) {
    testsupport::TempDir dir;
    ASSERT_TRUE(entry::configure_logging(settings(dir, spdlog::level::info)));
    logger("norvexia_recorder_lib")->info("Norvexia Recorder {} startuje", "0.1.5");
    logger("recorder_core::recorder")->warn("segment ztracen");
    logger("recorder_core::recorder")->debug("not at info");
    for (const char* name : {"Norvexia Recorder.log", "norvexia-recorder.log"}) {
        auto text = read(dir / name);
        std::regex line1(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[norvexia_recorder_lib\]\[INFO\] )"
                         R"(Norvexia Recorder 0\.1\.5 startuje\n)"
                         R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[recorder_core::recorder\]\[WARN\] segment ztracen\n$)");
        EXPECT_TRUE(std::regex_match(text, line1)) << name << ":\n" << text;
    }
}

TEST(LogFiles, TimeStampsAreUtc) {
    testsupport::TempDir dir;
    setenv("TZ", "Asia/Kathmandu", 1);  // +05:45: no whole-hour coincidence with UTC
    tzset();
    ASSERT_TRUE(entry::configure_logging(settings(dir, spdlog::level::info)));
    auto before = std::chrono::system_clock::now();
    logger("norvexia_recorder_lib")->info("čas");
    auto after = std::chrono::system_clock::now();
    auto text = read(dir / "norvexia-recorder.log");
    // The line may fall on either side of a minute's turn.
    auto utc_minute = [](std::chrono::system_clock::time_point when) {
        auto t = std::chrono::system_clock::to_time_t(when);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char hour_minute[16];
        std::strftime(hour_minute, sizeof hour_minute, "][%H:%M:", &utc);
        return std::string(hour_minute);
    };
    EXPECT_TRUE(text.find(utc_minute(before)) != std::string::npos ||
                text.find(utc_minute(after)) != std::string::npos)
        << text;
}

TEST(LogFiles, RotateAtTheSizeAndKeepThree) {
    testsupport::TempDir dir;
    ASSERT_TRUE(entry::configure_logging(settings(dir, spdlog::level::info)));
    auto log = logger("recorder_core::uploader");
    const std::string payload(1000, 'x');
    // A little over five full files' worth: the rotation has to drop the oldest.
    const std::size_t records = 5 * entry::kLogFileMaxBytes / 1000 + 100;
    for (std::size_t i = 0; i < records; ++i) log->info("{} {}", i, payload);
    log->flush();
    for (const char* stem : {"Norvexia Recorder", "norvexia-recorder"}) {
        for (const char* suffix : {".log", ".1.log", ".2.log", ".3.log"}) {
            auto path = dir / (std::string(stem) + suffix);
            ASSERT_TRUE(fs::exists(path)) << path;
            EXPECT_LE(fs::file_size(path), entry::kLogFileMaxBytes) << path;
        }
        EXPECT_GT(fs::file_size(dir / (std::string(stem) + ".1.log")), entry::kLogFileMaxBytes - 2000);
        EXPECT_FALSE(fs::exists(dir / (std::string(stem) + ".4.log")));
    }
    // The newest record is in the current file, older ones moved along.
    auto current = read(dir / "norvexia-recorder.log");
    EXPECT_NE(current.find(std::to_string(records - 1) + " x"), std::string::npos);
}

TEST(LogFiles, OffWritesNothingOfTheProgram) {
    testsupport::TempDir dir;
    ASSERT_TRUE(entry::configure_logging(settings(dir, spdlog::level::off)));
    logger("norvexia_recorder_lib")->error("chyba");
    logger("recorder_core::recorder")->warn("varování");
    EXPECT_EQ(read(dir / "norvexia-recorder.log"), "");
}

TEST(LogFiles, NetworkLibrariesStayAtWarnUnderTrace) {
    testsupport::TempDir dir;
    ASSERT_TRUE(entry::configure_logging(settings(dir, spdlog::level::trace)));
    for (const char* target : {entry::kHttpClientTarget, entry::kTlsTarget}) {
        logger(target)->debug("detail of {}", target);
        logger(target)->trace("trace of {}", target);
        logger(target)->warn("warning of {}", target);
    }
    logger("norvexia_recorder_lib")->trace("own trace");
    logger("norvexia_recorder_lib")->flush();  // records below info are not flushed by themselves
    auto text = read(dir / "norvexia-recorder.log");
    EXPECT_EQ(text.find("detail of"), std::string::npos) << text;
    EXPECT_EQ(text.find("trace of"), std::string::npos) << text;
    EXPECT_NE(text.find("warning of http_client"), std::string::npos);
    EXPECT_NE(text.find("warning of tls"), std::string::npos);
    EXPECT_NE(text.find("[TRACE] own trace"), std::string::npos);
}

TEST(LogFiles, UnwritableFolderStillLogsToStandardOutput) {
    testsupport::TempDir dir;
    auto s = settings(dir, spdlog::level::info);
    s.folder = dir / "missing" / "deeper";
    std::ofstream(dir / "missing") << "a file where the folder should be";
    auto result = entry::configure_logging(s);
    EXPECT_FALSE(result);
    testing::internal::CaptureStdout();
    logger("norvexia_recorder_lib")->info("pořád běžím");
    logger("norvexia_recorder_lib")->flush();
    auto out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[INFO] pořád běžím"), std::string::npos) << out;
}
